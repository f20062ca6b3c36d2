#ifndef LOGGING_FILE_BACKENDS_H
#define LOGGING_FILE_BACKENDS_H

// The back ends that write a channel into one log file with one backup: the file back end keeps its
// file open and locked, the shared-file back end opens it for every line so that several processes
// can write it.

#include <string>
#include <vector>

#include "core/common/unix/mutex.h"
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

// What the two back ends of one log file with one backup share: their home folder, the paths of the
// log (index 0) and its backup (1), the "log-file-N" properties and the reading of either file.
template <class ConfigType>
class OneFileBackend : public BaseBackend<ConfigType, 0>, public FileIo {
 public:
  // `homeFolder`: where relative file names are; the executable's folder when empty.
  explicit OneFileBackend(const std::string& homeFolder)
      : BaseBackend<ConfigType, 0>(SerializeFlag), home_(HomeFolderOr(homeFolder)) {}

  std::string GetPathName(int index) override {
    if (index != 0 && index != 1) return std::string();
    return LogFilePath(home_, this->Config.file, index);
  }
  unsigned int GetProperty(const char* name, std::string& value) override {
    long index = 0;
    if (!name || !LogFileIndex(name, index)) return BaseBackend<ConfigType, 0>::GetProperty(name, value);
    if (index > 1) return LOGGING_RC_NO_SUCH_PROPERTY;
    MutexLocker locker(*this->GetLock());
    value = GetPathName(static_cast<int>(index));
    return LOGGING_RC_NOERROR;
  }
  unsigned int ReadLog(int lines, std::string& out, int index) override {
    MutexLocker locker(*this->GetLock());
    return Read(lines, out, index);
  }

 protected:
  // An empty file name becomes the channel's name followed by DefaultExtension.
  void NameAfterChannel(const char* channel) {
    if (this->Config.file.empty()) this->Config.file = std::string(channel ? channel : "") + DefaultExtension;
  }

  std::string home_;
  std::vector<char> line_;
};

class FileBackend : public OneFileBackend<FileConfig> {
 public:
  explicit FileBackend(const std::string& homeFolder);

  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  // Closes the file, names it after the channel when no name is configured, and opens it again
  // when the channel is enabled.
  unsigned int ApplyConfig(const char* name) override;

 private:
  bool OpenLog(bool append);
  void Rotate();

  // The end of the open file: its length at the open plus what this back end wrote since. Nobody
  // else writes while the lock is held, so the size test needs no seek per line.
  unsigned long long size_ = 0;
};

class SharedFileBackend : public OneFileBackend<SharedFileConfig> {
 public:
  explicit SharedFileBackend(const std::string& homeFolder);

  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  // Names the file after the channel when no name is configured; opens nothing.
  unsigned int ApplyConfig(const char* name) override;
};

}  // namespace Logging

#endif
