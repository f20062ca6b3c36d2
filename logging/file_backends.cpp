#include "logging/file_backends.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "logging/hot_path.h"
#include "logging/manager.h"
#include "logging/value_names.h"

namespace Logging {

const char DefaultExtension[] = ".log";
const char PROP_NUM_LOG_FILES[] = "number-of-logs";
const char PROP_GET_LOG_FILE_PREFIX[] = "log-file-";

namespace {

constexpr unsigned NoSizeLimit = 0xFFFFFFFF;

// Moves `path` to its backup, dropping the backup before. `who` starts the reports.
void MoveToBackup(const std::string& path, const char* who, bool removeWhenStuck) {
  const std::string backup = path + ".bak";
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT)
    Logger.PanicMessage("%s: unable to remove %s. error %i", who, backup.c_str(), errno);
  if (::rename(path.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
    Logger.PanicMessage("%s: unable to rename %s to %s. error %i", who, path.c_str(), backup.c_str(), errno);
    // An oversize file that cannot be moved must not stay.
    if (removeWhenStuck) (void)::unlink(path.c_str());  // already reported above
  }
}

unsigned ActiveProperty(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  *static_cast<bool*>(value) = dynamic_cast<FileIo&>(*backend).IsOpen();
  return LOGGING_RC_NOERROR;
}

}  // namespace

std::string HomeFolderOr(const std::string& folder) { return folder.empty() ? GetExeDirectory() : folder; }

bool LogFileIndex(const char* name, long& index) {
  const std::size_t prefix = sizeof PROP_GET_LOG_FILE_PREFIX - 1;
  if (std::strncmp(name, PROP_GET_LOG_FILE_PREFIX, prefix) != 0 || !name[prefix]) return false;
  index = 0;
  for (const char* digit = name + prefix; *digit; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    const int value = *digit - '0';
    if (index > (INT_MAX - value) / 10) return false;
    index = index * 10 + value;
  }
  return true;
}

// ---- File back end

FileBackend::FileBackend(const std::string& homeFolder) : OneFileBackend(homeFolder) {
  Config.enabled = true;
  Config.level = 2;
  Config.flags = DefaultOutputFlags;
  Config.append = true;
  Config.oneday = false;
  Config.maxSize = 0x100000;
  Config.file.clear();
}

void FileBackend::BuildPropertyArray() {
  ClearProperties();
  AddProperty("append", false, &Config.append);
  AddProperty("active", true, PropertyBool, ActiveProperty);
  AddProperty("oneday", true, &Config.oneday);
  AddProperty("maxSize", false, &Config.maxSize);
  AddProperty("file", true, &Config.file);
  AddProperty("homeDir", true, &home_);
  AddFixedProperty(PROP_NUM_LOG_FILES, 2);
}

unsigned int FileBackend::ApplyConfig(const char* name) {
  Close();
  NameAfterChannel(name);
  if (Config.enabled) (void)OpenLog(Config.append);  // a failure is reported; the next event tries again
  return LOGGING_RC_NOERROR;
}

bool FileBackend::OpenLog(bool append) {
  if (!Open(append, 0, nullptr)) return false;
  const off_t end = ::lseek(File, 0, SEEK_END);
  size_ = end > 0 ? static_cast<unsigned long long>(end) : 0;
  return true;
}

LOGGING_HOT void FileBackend::HandleEvent(LogEvent& event) {
  if (!IsOpen() && !OpenLog(Config.append)) return;
  const std::size_t length = event.GetOutputBuffer(GetFlags(), GetPrefix(), line_);
  if (length) {
    const long long written = Write(line_.data(), length);
    if (written > 0) size_ += static_cast<unsigned long long>(written);
  }
  bool oversize = false;
  if (Config.maxSize != NoSizeLimit && size_ > Config.maxSize) {
    // Confirm with the file itself: it may have been emptied from outside meanwhile.
    const off_t end = ::lseek(File, 0, SEEK_END);
    if (end >= 0) size_ = static_cast<unsigned long long>(end);
    oversize = size_ > Config.maxSize;
  }
  if (oversize || (Config.oneday && DayChanged(OpenTime))) Rotate();
}

void FileBackend::Rotate() {
  // Moved while still locked, so no other writer gets the old file in between.
  MoveToBackup(OpenPath(), "FileBackend", false);
  Close();
  (void)OpenLog(false);  // a failure is reported; the next event tries again
}

// ---- Shared-file back end

SharedFileBackend::SharedFileBackend(const std::string& homeFolder) : OneFileBackend(homeFolder) {
  Config.enabled = true;
  Config.level = 2;
  Config.flags = SharedFileOutputFlags;
  Config.maxSize = 0x2000000;
  Config.timeout = 3000;
  Config.file.clear();
  Config.oneday = false;
}

void SharedFileBackend::BuildPropertyArray() {
  ClearProperties();
  AddProperty("maxSize", false, &Config.maxSize);
  AddProperty("timeout", false, &Config.timeout);
  AddProperty("file", true, &Config.file);
  AddProperty("homeDir", true, &home_);
  AddProperty("oneday", true, &Config.oneday);
  AddFixedProperty(PROP_NUM_LOG_FILES, 2);
}

unsigned int SharedFileBackend::ApplyConfig(const char* name) {
  NameAfterChannel(name);
  return LOGGING_RC_NOERROR;
}

void SharedFileBackend::HandleEvent(LogEvent& event) {
  const std::size_t length = event.GetOutputBuffer(GetFlags(), GetPrefix(), line_);
  if (!length || !Open(true, Config.timeout, nullptr)) return;
  (void)Write(line_.data(), length);  // a failure is reported
  unsigned long long position = 0;
  if (Config.maxSize != NoSizeLimit) {
    const off_t end = ::lseek(File, 0, SEEK_END);
    if (end > 0) position = static_cast<unsigned long long>(end);
  }
  // Rotated while the lock is held: a process waiting for it finds the file moved and opens the
  // new one (FileIo::Open), so no line lands in a backup that is about to be removed.
  if (position > Config.maxSize || (Config.oneday && DayChanged(OpenTime)))
    MoveToBackup(OpenPath(), "SharedFileBackend", true);
  Close();
}

}  // namespace Logging
