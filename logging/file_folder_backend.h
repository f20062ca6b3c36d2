#ifndef LOGGING_FILE_FOLDER_BACKEND_H
#define LOGGING_FILE_FOLDER_BACKEND_H

// The back end that writes a channel into a folder of log files, one per hive (or one named file),
// and a worker thread that deletes the folder's old files and those beyond a count.

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/common/unix/event.h"
#include "logging/backend.h"
#include "logging/file_io.h"

namespace Logging {

// Called for each regular file of the folder that matches; false stops the enumeration.
using EnumerateFilesCallback = bool (*)(const std::string& fullPath, const char* name,
                                        unsigned long long modificationTime, void* context);

// The regular files of `folder` whose name begins with `prefix` and whose text after the last '.' is
// `extension` (null: any). Nothing when the folder cannot be read.
void EnumerateFiles(const char* folder, const char* prefix, const char* extension, EnumerateFilesCallback callback,
                    void* context);

class FileFolderBackend : public BaseBackend<FileFolderConfig, 0>, public FileIo {
 public:
  struct FileEntry {
    std::uint64_t modificationTime;
    std::string name;
    // Older first.
    static bool Compare(const FileEntry& a, const FileEntry& b);
  };

  explicit FileFolderBackend(const std::string& homeFolder);
  // Stops the worker, should the manager not have done so.
  ~FileFolderBackend() override;

  // Stops the worker before the new configuration is copied in, which the worker reads.
  unsigned int SetConfig(const char* name, const ChannelConfig& config) override;
  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  void StopChannel() override;
  unsigned int ReadLog(int lines, std::string& out, int index) override;
  unsigned int CreateSubchannel(const char* name, const char* sub, std::string& created) override;
  unsigned int ApplyConfig(const char* name) override;
  std::string GetPathName(int index) override;

  // The folder template resolved against the home folder, ending in '/'.
  std::string GetFolder() const;
  // Whether `hive` can name a file of the folder: not empty, no '/', '\' or "..".
  static bool IsValidHive(const std::string& hive);

 protected:
  // Called by the worker after each scan (for observers).
  virtual void ScanCompleted() {}
  // Whether a worker has been started and not yet stopped (for observers).
  bool WorkerRunning() const { return worker_ != nullptr; }

 private:
  // What one scan works with, copied from the configuration under the settings lock.
  struct Settings {
    std::string folderTemplate;
    std::string folder;
    std::string prefix;
    std::string extension;
    unsigned maxAge;
    unsigned maxFiles;
    unsigned scanPeriod;
  };
  struct ApplyContext {
    std::time_t now;
    std::vector<FileEntry> entries;
    FileFolderBackend* backend;
    const Settings* settings;
  };

  static unsigned int WorkerStub(void* self);
  unsigned int Worker();
  void StopWorker();
  Settings TakeSettings();
  void ApplyRetentionRules(const Settings& settings);
  static bool ProcessFileStub(const std::string& fullPath, const char* name, unsigned long long modificationTime,
                              void* context);
  bool ProcessFile(ApplyContext& context, const std::string& fullPath, const char* name,
                   unsigned long long modificationTime);
  void RemoveOldestFiles(ApplyContext& context);
  void OpenSingleFile();
  void CloseSingleFile();
  // Whether `path` is the single file this back end holds open; under the settings lock.
  bool IsOpenSingleFile(const std::string& path) const;
  void Remember(const std::string& path);
  bool Remembered(const std::string& path);
  static unsigned SettingProperty(Backend* backend, const char* name, void* value, bool get);
  static unsigned ComputedProperty(Backend* backend, const char* name, void* value, bool get);

  std::string home_;
  void* worker_ = nullptr;
  Event stop_{true, false};
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::time_t> activity_{0};
  std::vector<char> line_;
  // Guards the numbers the worker reads against property writes, and the remembered paths.
  std::mutex settingsLock_;
  // Files this back end wrote: with neither prefix nor extension, the only ones retention may delete.
  std::set<std::string> written_;
  // The single file this back end last opened: opening it again (a new configuration) keeps its lines.
  std::string singleFile_;
  // The file the single file's descriptor holds, while it is open: retention never deletes it. Under
  // the settings lock, which is taken after the handler lock and before nothing else.
  bool singleOpen_ = false;
  dev_t singleDevice_ = 0;
  ino_t singleInode_ = 0;
};

}  // namespace Logging

#endif
