/*
 * Writes a channel's events into a folder, either into one configured file that stays open or into
 * one file per hive, which is opened, written and closed for each event. A second thread, started
 * by ApplyConfig when an age or count limit is set, wakes at intervals, copies the settings and
 * scans the folder, deleting by age first and by count afterwards. Both sides share the numeric
 * limits, the set of written paths and the identity of the open single file, under settingsLock_.
 * The worker must be stopped before the configuration is replaced, because it also reads the
 * configured texts.
 */
#include "logging/file_folder_backend.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/common/unix/mutex.h"
#include "logging/file_backends.h"
#include "logging/manager.h"
#include "logging/os_services.h"

namespace Logging {

namespace {

// Turns off the maxSize, maxFiles or maxAge rule. Zero is a real limit: with maxFiles 0 all the
// files a scan has listed are in excess.
constexpr unsigned NoLimit = 0xFFFFFFFF;
// How often the worker looks whether a scan is due.
constexpr unsigned WorkerPollMs = 30000;

}  // namespace

void EnumerateFiles(const char* folder, const char* prefix, const char* extension, EnumerateFilesCallback callback,
                    void* context) {
  std::string dir = folder ? folder : "";
  if (dir.empty() || dir.back() != '/') dir += '/';
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return;
  const std::size_t prefixLength = prefix ? std::strlen(prefix) : 0;
  while (const dirent* entry = ::readdir(stream)) {
    const char* name = entry->d_name;
    const std::string fullPath = dir + name;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts. Folders, "." and "..", and
    // entries that vanished since readdir are passed over.
    if (::stat(fullPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (prefix && std::strncmp(name, prefix, prefixLength) != 0) continue;
    if (extension) {
      // The extension is given without its dot: "log" matches "db.log" and "a.b.log", but not
      // "log" or "db.log.1".
      const char* dot = std::strrchr(name, '.');
      if (!dot || std::strcmp(dot + 1, extension) != 0) continue;
    }
    if (!callback(fullPath, name, static_cast<unsigned long long>(st.st_mtime), context)) break;
  }
  ::closedir(stream);
}

// difftime gives a minus b in seconds: times 10 and 20 give -10, so a goes first. Equal times put
// neither first, as std::sort requires.
bool FileFolderBackend::FileEntry::Compare(const FileEntry& a, const FileEntry& b) {
  return std::difftime(static_cast<std::time_t>(a.modificationTime), static_cast<std::time_t>(b.modificationTime)) < 0;
}

FileFolderBackend::FileFolderBackend(const std::string& homeFolder)
    : BaseBackend(SerializeFlag), home_(HomeFolderOr(homeFolder)) {
  Config.enabled = true;
  Config.level = 2;
  Config.flags = DefaultOutputFlags;
}

// The worker uses this object's members, so it must have ended before they are destroyed.
FileFolderBackend::~FileFolderBackend() { StopWorker(); }

// A hive becomes part of a file name and must not lead out of the folder: "app.1" passes, while
// "a/b", "." and "a..b" do not. A NUL is refused because it would end the path early in the system
// calls.
bool FileFolderBackend::IsValidHive(const std::string& hive) {
  return !hive.empty() && hive != "." && hive.find_first_of("/\\") == std::string::npos &&
         hive.find("..") == std::string::npos && hive.find('\0') == std::string::npos;
}

// The template "logs" with the home folder "/srv/app" gives "/srv/app/logs/", while "/data" gives
// "/data/". An empty expansion gives the home folder itself. Takes no lock, so TakeSettings can
// call it while holding settingsLock_.
std::string FileFolderBackend::GetFolder() const {
  const std::string expanded =
      ProcessTemplate(Config.folder.c_str(), ProcessTemplateParam{TemplateAll, nullptr}, nullptr);
  std::string path;
  if (!expanded.empty() && (expanded[0] == '/' || expanded[0] == '\\')) {
    path = expanded;
  } else {
    path = home_;
    if (!path.empty() && path.back() != '/') path += '/';
    path += expanded;
  }
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string FileFolderBackend::GetPathName(int index) {
  if (index != 0) return std::string();
  return GetFolder() + ProcessTemplate(Config.file.c_str(), ProcessTemplateParam{TemplateAll, nullptr}, nullptr);
}

// ---- Properties

unsigned FileFolderBackend::SettingProperty(Backend* backend, const char* name, void* value, bool get) {
  auto& self = static_cast<FileFolderBackend&>(*backend);
  unsigned* field = nullptr;
  if (std::strcmp(name, "maxSize") == 0) field = &self.Config.maxSize;
  if (std::strcmp(name, "maxFiles") == 0) field = &self.Config.maxFiles;
  if (std::strcmp(name, "maxAge") == 0) field = &self.Config.maxAge;
  if (std::strcmp(name, "scanPeriod") == 0) field = &self.Config.scanPeriod;
  if (!field) return LOGGING_RC_NO_SUCH_PROPERTY;
  // Keeps a write apart from the copy made in TakeSettings. A running worker works with the new
  // value from its next poll on.
  MutexLocker locker(self.settingsLock_);
  if (get)
    *static_cast<unsigned*>(value) = *field;
  else
    *field = *static_cast<unsigned*>(value);
  return LOGGING_RC_NOERROR;
}

// `value` is untyped: each branch casts it to the type that BuildPropertyArray declares for that
// name, so the two must be changed together.
unsigned FileFolderBackend::ComputedProperty(Backend* backend, const char* name, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  auto& self = static_cast<FileFolderBackend&>(*backend);
  // Only the single file can be active. With hive files the answer is false, since no file stays
  // open between events.
  if (std::strcmp(name, "active") == 0) {
    *static_cast<bool*>(value) = !self.Config.file.empty() && self.IsOpen();
  } else if (std::strcmp(name, "file") == 0) {
    *static_cast<std::string*>(value) = self.GetPathName(0);
  } else if (std::strcmp(name, "homeDir") == 0) {
    *static_cast<std::string*>(value) = self.GetFolder();
  } else if (std::strcmp(name, "count") == 0) {
    *static_cast<unsigned*>(value) = self.count_.load();
  } else if (std::strcmp(name, "activity") == 0) {
    // Zero until the worker's first scan, which then shows as the start of the Unix epoch in local
    // time.
    const std::time_t when = self.activity_.load();
    char text[64] = {};
    if (!ctime_r(&when, text)) text[0] = '\0';
    std::string shown = text;
    // ctime_r ends its text with a line feed, which does not belong in a property value.
    const std::size_t feed = shown.find('\n');
    if (feed != std::string::npos) shown.erase(feed);
    *static_cast<std::string*>(value) = shown;
  } else {
    return LOGGING_RC_NO_SUCH_PROPERTY;
  }
  return LOGGING_RC_NOERROR;
}

void FileFolderBackend::BuildPropertyArray() {
  ClearProperties();
  AddProperty("active", true, PropertyBool, ComputedProperty);
  AddProperty("file", true, PropertyString, ComputedProperty);
  AddProperty("maxSize", false, PropertyDword, SettingProperty);
  AddProperty("maxFiles", false, PropertyDword, SettingProperty);
  AddProperty("maxAge", false, PropertyDword, SettingProperty);
  AddProperty("scanPeriod", false, PropertyDword, SettingProperty);
  AddProperty("folder", true, &Config.folder);
  AddProperty("prefix", true, &Config.prefix);
  AddProperty("extension", true, &Config.extension);
  AddProperty("homeDir", true, PropertyString, ComputedProperty);
  AddProperty("count", true, PropertyDword, ComputedProperty);
  AddProperty("activity", true, PropertyString, ComputedProperty);
}

// ---- Configuration and lifecycle

unsigned int FileFolderBackend::SetConfig(const char* name, const ChannelConfig& config) {
  StopWorker();
  return BaseBackend::SetConfig(name, config);
}

// The old worker and file go first, also when the channel is now disabled. An empty folder is
// refused only for an enabled channel.
unsigned int FileFolderBackend::ApplyConfig(const char*) {
  StopWorker();
  CloseSingleFile();
  // StopWorker leaves the event set. Without the reset a new worker would break off its first scan
  // and end at its first wait. It must follow StopWorker, or the old worker could miss the signal.
  stop_.Reset();
  if (!Config.enabled) return LOGGING_RC_NOERROR;
  if (Config.folder.empty()) return LOGGING_RC_INVALID_PARAM;
  // Opened before the worker starts, so that its first scan already knows the file is open.
  if (!Config.file.empty()) OpenSingleFile();
  if (Config.maxFiles != NoLimit || Config.maxAge != NoLimit) {
    worker_ = CreateThread(WorkerStub, this);
    if (!worker_)
      Logger.PanicMessage("FileFolderBackend(%s): unable to start the retention thread", Config.folder.c_str());
  }
  return LOGGING_RC_NOERROR;
}

void FileFolderBackend::StopChannel() {
  StopWorker();
  CloseSingleFile();
}

// Does nothing without a worker, so repeated calls are harmless. The event cuts the worker's wait
// short and breaks off a running scan. The caller must not hold settingsLock_: the worker may need
// it before it can end, and the wait here would then never return.
void FileFolderBackend::StopWorker() {
  if (!worker_) return;
  stop_.Set();
  (void)WaitForThreadTermination(worker_);  // our own handle: it is valid
  worker_ = nullptr;
}

// "files" and "db" give "files#db". The sub-name must pass the same test as a hive.
unsigned int FileFolderBackend::CreateSubchannel(const char* name, const char* sub, std::string& created) {
  if (!name || !sub || !IsValidHive(sub)) return LOGGING_RC_INVALID_PARAM;
  created = std::string(name) + "#" + sub;
  return LOGGING_RC_NOERROR;
}

unsigned int FileFolderBackend::ReadLog(int lines, std::string& out, int index) {
  MutexLocker locker(*GetLock());
  return Read(lines, out, index);
}

// ---- Writing

void FileFolderBackend::OpenSingleFile() {
  const std::string path = GetPathName(0);
  // Opened and noted in one step: a scan running meanwhile must not take the file for a closed one.
  MutexLocker locker(settingsLock_);
  // Emptied when this back end first opens it; a new configuration of the same file goes on with it.
  if (!Open(path == singleFile_, 0, path.c_str())) return;
  // Noted only after a successful open, so a failed first attempt does not turn the next one into
  // an append.
  singleFile_ = path;
  written_.insert(path);
  struct stat st;
  singleOpen_ = ::fstat(File, &st) == 0;
  singleDevice_ = st.st_dev;
  singleInode_ = st.st_ino;
}

// The descriptor and the flag change under one lock, so a scan cannot see the file as open after
// it was closed.
void FileFolderBackend::CloseSingleFile() {
  MutexLocker locker(settingsLock_);
  Close();
  singleOpen_ = false;
}

// Compares device and inode instead of paths, so the open file is recognised under another
// spelling or link, and another file that has taken over its path is not mistaken for it.
bool FileFolderBackend::IsOpenSingleFile(const std::string& path) const {
  if (!singleOpen_) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == singleDevice_ && st.st_ino == singleInode_;
}

// With a configured file name the hive is ignored and a failed open is tried again at the next
// event. Otherwise the folder "/srv/logs/", prefix "p-", hive "db" and extension "log" give
// "/srv/logs/p-db.log". An event without a hive is dropped silently, one with an invalid hive is
// reported.
void FileFolderBackend::HandleEvent(LogEvent& event) {
  if (!Config.file.empty()) {
    if (!IsOpen()) OpenSingleFile();
    if (!IsOpen()) return;
    const std::size_t length = event.GetOutputBuffer(GetFlags(), GetPrefix(), line_);
    if (length) (void)Write(line_.data(), length);  // a failure is reported
    return;
  }
  const std::string hive = event.GetHive();
  if (hive.empty()) return;
  if (!IsValidHive(hive)) {
    Logger.PanicMessage("FileFolderBackend(%s): refused hive name %s", Config.folder.c_str(), hive.c_str());
    return;
  }
  std::string path = GetFolder() + Config.prefix + hive;
  if (!Config.extension.empty()) path += "." + Config.extension;
  if (!Open(true, 0, path.c_str())) return;
  // The size is judged once the lock is held, so a file another process just started afresh is not
  // emptied again.
  if (Config.maxSize != NoLimit) {
    // Tested before the line is written, so a file can pass the limit by its last line: with
    // maxSize 1000, a file of 990 bytes takes a line of 50 and is emptied at the next event.
    struct stat st;
    if (::fstat(File, &st) == 0 && static_cast<unsigned long long>(st.st_size) >= Config.maxSize &&
        ::ftruncate(File, 0) != 0)
      Logger.PanicMessage("FileIo(%s): ftruncate failed: %i", path.c_str(), errno);
  }
  const std::size_t length = event.GetOutputBuffer(GetFlags(), GetPrefix(), line_);
  if (length) (void)Write(line_.data(), length);  // a failure is reported
  Close();
  Remember(path);
}

// The path must be spelled as EnumerateFiles builds it, folder with its final '/' plus name, or
// Remembered will not find it. The set lives in memory only, so files of an earlier run are
// unknown.
void FileFolderBackend::Remember(const std::string& path) {
  MutexLocker locker(settingsLock_);
  written_.insert(path);
}

bool FileFolderBackend::Remembered(const std::string& path) {
  MutexLocker locker(settingsLock_);
  return written_.count(path) != 0;
}

// ---- Retention

unsigned int FileFolderBackend::WorkerStub(void* self) { return static_cast<FileFolderBackend*>(self)->Worker(); }

FileFolderBackend::Settings FileFolderBackend::TakeSettings() {
  MutexLocker locker(settingsLock_);
  return Settings{Config.folder, GetFolder(),     Config.prefix,    Config.extension,
                  Config.maxAge, Config.maxFiles, Config.scanPeriod};
}

unsigned int FileFolderBackend::Worker() {
  std::uint32_t last = 0;
  // The first scan runs at once, also when the 32-bit clock has just wrapped.
  bool first = true;
  for (;;) {
    const Settings settings = TakeSettings();
    const std::uint32_t now = GetTimeInMillisec();
    // The millisecond clock went back to a small value: the period is counted afresh from now.
    if (now < last) last = now;
    // Due scans are noticed only at a poll: a scanPeriod of 45000 is not yet reached after 30
    // seconds, so the scan runs after about 60.
    if (first || now - last >= settings.scanPeriod) {
      first = false;
      activity_.store(std::time(nullptr));
      ApplyRetentionRules(settings);
      // Read again after the scan, so the time the scan took does not count towards the next
      // period.
      last = GetTimeInMillisec();
      ScanCompleted();
    }
    // Ends the thread as soon as the event is set, otherwise sleeps until the next poll.
    if (stop_.Wait(WorkerPollMs)) return 0;
  }
}

// One time stamp serves the whole scan. Files deleted for their age are not listed, so the count
// rule works on those left.
void FileFolderBackend::ApplyRetentionRules(const Settings& settings) {
  ApplyContext context{std::time(nullptr), {}, this, &settings};
  EnumerateFiles(settings.folder.c_str(), settings.prefix.empty() ? nullptr : settings.prefix.c_str(),
                 settings.extension.empty() ? nullptr : settings.extension.c_str(), ProcessFileStub, &context);
  if (settings.maxFiles != NoLimit) RemoveOldestFiles(context);
}

bool FileFolderBackend::ProcessFileStub(const std::string& fullPath, const char* name,
                                        unsigned long long modificationTime, void* context) {
  auto& apply = *static_cast<ApplyContext*>(context);
  return apply.backend->ProcessFile(apply, fullPath, name, modificationTime);
}

bool FileFolderBackend::ProcessFile(ApplyContext& context, const std::string& fullPath, const char* name,
                                    unsigned long long modificationTime) {
  // Polls without blocking. False ends the enumeration, so StopWorker need not wait for the rest
  // of a large folder.
  if (stop_.Wait(0)) return false;
  const Settings& settings = *context.settings;
  // Without prefix and extension every file of the folder would match: then only files this back
  // end wrote are its to delete.
  if (settings.prefix.empty() && settings.extension.empty() && !Remembered(fullPath)) return true;
  bool open = false;
  // maxAge is in hours and the comparison is strict: with 24, a file 86400 seconds old stays and
  // one of 86401 is due.
  if (settings.maxAge != NoLimit &&
      std::difftime(context.now, static_cast<std::time_t>(modificationTime)) / 3600.0 > settings.maxAge) {
    bool removed = false;
    {
      // The open single file is the back end's current log, however old its last line.
      MutexLocker locker(settingsLock_);
      open = IsOpenSingleFile(fullPath);
      if (!open && ::unlink(fullPath.c_str()) == 0) written_.erase(fullPath);
      removed = !open;
    }
    if (removed) {
      LogTraceAsync("FileFolderBackend(%s): remove %s (old)", settings.folderTemplate.c_str(), fullPath.c_str());
      return true;
    }
  }
  if (settings.maxFiles == NoLimit) return true;
  context.entries.push_back(FileEntry{modificationTime, name});
  // Grows during the scan, so the "count" property shows the files listed so far.
  count_.store(static_cast<std::uint32_t>(context.entries.size()));
  return true;
}

// With maxFiles 3 and times 10, 20, 30, 40 and 50 the excess is 2, and 10 and 20 go. If 10 is the
// open single file it is skipped without lowering the excess, and 20 and 30 go instead.
void FileFolderBackend::RemoveOldestFiles(ApplyContext& context) {
  const Settings& settings = *context.settings;
  std::vector<FileEntry>& entries = context.entries;
  if (entries.size() <= settings.maxFiles) return;
  std::sort(entries.begin(), entries.end(), FileEntry::Compare);
  // The open single file counts among the files kept but is never the one that goes.
  std::size_t excess = entries.size() - settings.maxFiles;
  for (std::size_t i = 0; i < entries.size() && excess > 0; ++i) {
    const std::string path = settings.folder + entries[i].name;
    int error = 0;
    {
      MutexLocker locker(settingsLock_);
      if (IsOpenSingleFile(path)) continue;
      error = ::unlink(path.c_str()) == 0 ? 0 : errno;
      if (!error) written_.erase(path);
    }
    // Lowered after a failed deletion too, so a file that cannot be removed does not cost a newer
    // one its place. count_ falls only when the file is gone.
    --excess;
    LogTraceAsync("FileFolderBackend(%s): remove %s (too many files)", settings.folderTemplate.c_str(), path.c_str());
    if (error) {
      LogTraceAsync("unable to delete %s. Error %i", path.c_str(), error);
    } else {
      count_.fetch_sub(1);
    }
  }
}

}  // namespace Logging
