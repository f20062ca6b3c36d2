#include "logging/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/common/assert.h"
#include "logging/hot_path.h"
#include "logging/log_event.h"
#include "logging/manager.h"
#include "logging/os_services.h"

namespace Logging {

namespace {

// Longest piece Read counts as one line.
constexpr std::size_t ReadPiece = 4095;
// How often Open starts again at once when the file it locked was renamed or removed meanwhile
// (another process rotated it).
constexpr int ReplacedRetries = 100;

// Keeps errno across a cleanup call.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

void CloseKeepingErrno(int fd) {
  ErrnoKeeper keeper;
  ::close(fd);
}

// Opens `path` following no link in its last component nor in its folder's last component, so that
// nothing swapped in after PreCheckFile is written through: the folder is opened first, the file
// relative to it.
int OpenNoFollow(const char* path, int flags, int mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ::open(path, flags, mode);
  const std::string folder = slash == path ? std::string("/") : std::string(path, slash);
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, slash + 1, flags, mode);
  CloseKeepingErrno(dir);
  return fd;
}

bool IsSymlink(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool TimeLeft(std::uint32_t start, unsigned timeoutMs) {
  const std::uint32_t now = GetTimeInMillisec();
  return now >= start && now - start < timeoutMs;
}

}  // namespace

FileIo::~FileIo() { Close(); }

bool FileIo::PreCheckFile(const char* path) {
  if (!path) return false;
  // A path without '/' has no folder of its own to check.
  if (const char* slash = std::strrchr(path, '/')) {
    const std::string folder(path, slash);
    if (!folder.empty() && IsSymlink(folder.c_str())) {
      Logger.PanicMessage("Symlink found %s", folder.c_str());
      if (::unlink(folder.c_str()) != 0) {
        Logger.PanicMessage("Cannot remove %s, %i", folder.c_str(), errno);
        return false;
      }
      if (::mkdir(folder.c_str(), 0700) != 0) {
        Logger.PanicMessage("Cannot create %s, %i", folder.c_str(), errno);
        return false;
      }
    }
  }
  if (IsSymlink(path)) {
    Logger.PanicMessage("Symlink found %s", path);
    if (::unlink(path) != 0) {
      Logger.PanicMessage("Cannot remove %s, %i", path, errno);
      return false;
    }
  }
  return true;
}

int FileIo::OpenFile(const char* path, int flags, int mode) {
  if (!PreCheckFile(path)) {
    errno = EACCES;
    return -1;
  }
  return OpenNoFollow(path, flags, mode & ~S_IWOTH);
}

int FileIo::DupHandle(int fd, const char* name) {
  const int copy = ::dup(fd);
  if (copy < 0) {
    Logger.PanicMessage("gzWriter(%s): failed to duplicate the file descriptor: %i", name, errno);
    return -1;
  }
  if (::fcntl(copy, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    Logger.PanicMessage("GzIo(%s): fcntl(F_SETFD, FD_CLOEXEC) on the duplicated fd failed: %i", name, error);
    ::close(copy);
    errno = error;
    return -1;
  }
  return copy;
}

std::time_t FileIo::GetLastWriteTime(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Logger.PanicMessage("fstat() failed: %i", errno);
    return std::time(nullptr);
  }
  return st.st_mtime;
}

void FileIo::DropWorldWrite(int fd, const struct stat& st) {
  if ((st.st_mode & S_IWOTH) && st.st_uid == ::geteuid()) (void)::fchmod(fd, st.st_mode & 07777 & ~S_IWOTH);
}

bool FileIo::Open(bool append, unsigned timeoutMs, const char* path) {
  if (File != -1) {
    AssertionFailed("File == -1", __FILE__, __LINE__);
    return false;
  }
  std::string own;
  if (!path) {
    own = GetPathName(0);
    path = own.c_str();
  }
  const std::uint32_t start = GetTimeInMillisec();
  int replaced = 0;
  for (;;) {
    int fd = -1;
    if (!PreCheckFile(path)) {
      errno = EACCES;
    } else {
      // Never O_TRUNC here: the file is emptied only once its lock is held, else a process waiting
      // for the lock would empty a file that another one is writing.
      fd = OpenNoFollow(path, O_RDWR | O_CREAT | O_APPEND, LogFileMode);
    }
    if (fd < 0) {
      const int error = errno;
      if (!TimeLeft(start, timeoutMs)) {
        Logger.PanicMessage("FileIo(%s): open failed. Error %i", path, error);
        return false;
      }
      Sleep(1);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (!TimeLeft(start, timeoutMs)) {
        Logger.PanicMessage("FileIo(%s): flock(LOCK_EX) failed: %i", path, error);
        return false;
      }
      Sleep(1);
      continue;
    }
    struct stat opened;
    const bool known = ::fstat(fd, &opened) == 0;
    if (!known) Logger.PanicMessage("fstat() failed: %i", errno);
    // While this process waited for the lock, the holder may have rotated the file away: the lock
    // then guards a backup, and the line belongs in the file now at the path.
    struct stat current;
    if (known && replaced < ReplacedRetries &&
        (::lstat(path, &current) != 0 || current.st_dev != opened.st_dev || current.st_ino != opened.st_ino)) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
      ++replaced;
      continue;
    }
    if (!append && ::ftruncate(fd, 0) != 0) Logger.PanicMessage("FileIo(%s): ftruncate failed: %i", path, errno);
    if (known) DropWorldWrite(fd, opened);
    File = fd;
    NeedUnlock = true;
    OpenTime = known ? opened.st_mtime : std::time(nullptr);
    openPath_ = path;
    return true;
  }
}

void FileIo::Close() {
  if (File == -1) return;
  if (NeedUnlock) {
    if (::flock(File, LOCK_UN) != 0) Logger.PanicMessage("FileIo: flock(LOCK_UN) failed: %i", errno);
    NeedUnlock = false;
  }
  ::close(File);
  File = -1;
}

LOGGING_HOT long long FileIo::Write(const void* data, std::size_t length) {
  if (File == -1) {
    AssertionFailed("File != -1", __FILE__, __LINE__);
    return -1;
  }
  // The file is open for appending: the write lands at its end without a seek.
  ssize_t written;
  do {
    written = ::write(File, data, length);
  } while (written < 0 && errno == EINTR);
  if (written < 0) Logger.PanicMessage("FileIo(%s): write() failed: %i", openPath_.c_str(), errno);
  return written;
}

unsigned int FileIo::Read(int lines, std::string& out, int index) {
  out.clear();
  const std::string path = GetPathName(index);
  std::FILE* stream = path.empty() ? nullptr : std::fopen(path.c_str(), "re");
  if (!stream) return LOGGING_RC_NO_ACCESS;
  std::string buffer;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) buffer.append(chunk, got);
  std::fclose(stream);

  // A piece ends after a line feed or after ReadPiece bytes, so a longer line counts as several.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < buffer.size();) {
    starts.push_back(at);
    const std::size_t limit = std::min(buffer.size(), at + ReadPiece);
    const void* feed = std::memchr(buffer.data() + at, '\n', limit - at);
    at = feed ? static_cast<const char*>(feed) - buffer.data() + 1 : limit;
  }
  const std::size_t count = starts.size();
  if (lines > 0 && static_cast<std::size_t>(lines) < count)
    out = buffer.substr(starts[count - static_cast<std::size_t>(lines) - 1]);
  else
    out = std::move(buffer);
  return LOGGING_RC_NOERROR;
}

std::string LogFilePath(const std::string& home, const std::string& name, int index) {
  const std::string expanded = ProcessTemplate(name.c_str(), ProcessTemplateParam{TemplateAll, nullptr}, nullptr);
  std::string path;
  if (!expanded.empty() && (expanded[0] == '/' || expanded[0] == '\\')) {
    path = expanded;
  } else {
    path = home;
    if (!path.empty() && path.back() != '/') path += '/';
    path += expanded;
  }
  if (index == 1) path += ".bak";
  return path;
}

bool DayChanged(std::time_t then) { return DayChanged(then, std::time(nullptr)); }

int DayOfMonth(std::time_t when) {
  struct tm local = {};
  localtime_r(&when, &local);
  return local.tm_mday;
}

bool DayChanged(std::time_t then, std::time_t now) {
  struct tm a = {}, b = {};
  localtime_r(&then, &a);
  localtime_r(&now, &b);
  return a.tm_year != b.tm_year || a.tm_mon != b.tm_mon || a.tm_mday != b.tm_mday;
}

}  // namespace Logging
