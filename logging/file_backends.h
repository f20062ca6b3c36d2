#ifndef LOGGING_FILE_BACKENDS_H
#define LOGGING_FILE_BACKENDS_H

// The back ends that write a channel into one log file with one backup: the file back end keeps its
// file open and locked, the shared-file back end opens it for every line so that several processes
// can write it.

#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/file_io.h"

namespace Logging {

extern const char DefaultExtension[];         // ".log"
extern const char PROP_NUM_LOG_FILES[];       // "number-of-logs"
extern const char PROP_GET_LOG_FILE_PREFIX[];  // "log-file-", followed by the file's index

// The home folder of a file-writing back end: `folder`, or the executable's folder when it is empty.
std::string HomeFolderOr(const std::string& folder);
// "log-file-N": true when `name` is that property with a decimal N that fits an int, which goes to
// `index`.
bool LogFileIndex(const char* name, long& index);

class FileBackend : public BaseBackend<FileConfig, 0>, public FileIo {
 public:
  // `homeFolder`: where relative file names are; the executable's folder when empty.
  explicit FileBackend(const std::string& homeFolder);

  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  unsigned int ReadLog(int lines, std::string& out, int index) override;
  unsigned int GetProperty(const char* name, std::string& value) override;
  // Closes the file, names it after the channel when no name is configured, and opens it again
  // when the channel is enabled.
  unsigned int ApplyConfig(const char* name) override;
  std::string GetPathName(int index) override;

 private:
  bool OpenLog(bool append);
  void Rotate();

  std::string home_;
  std::vector<char> line_;
  // The end of the open file: its length at the open plus what this back end wrote since. Nobody
  // else writes while the lock is held, so the size test needs no seek per line.
  unsigned long long size_ = 0;
};

class SharedFileBackend : public BaseBackend<SharedFileConfig, 0>, public FileIo {
 public:
  explicit SharedFileBackend(const std::string& homeFolder);

  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  unsigned int ReadLog(int lines, std::string& out, int index) override;
  unsigned int GetProperty(const char* name, std::string& value) override;
  // Names the file after the channel when no name is configured; opens nothing.
  unsigned int ApplyConfig(const char* name) override;
  std::string GetPathName(int index) override;

 private:
  std::string home_;
  std::vector<char> line_;
};

}  // namespace Logging

#endif
