#include "platform/system_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "core/common/no_destructor.h"
#include "platform/process_image.h"

namespace Platform {

namespace {

// The executable's name, as the system names the process in its log. Whoever copied the program
// chose it: escaped like any outside text, so that it starts no line of its own in any entry.
const std::string& ProcessName() {
  static const Common::NoDestructor<std::string> name([] {
    const std::string path = ExecutablePath();
    return path.empty() ? std::string("?") : Common::EscapeOutsideText(path.substr(path.rfind('/') + 1));
  }());
  return *name;
}

}  // namespace

std::string SystemLogEntry(const std::string& text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  std::string entry = stamp + ProcessName() + "[" + std::to_string(getpid()) + ":" +
                      std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] " + text;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

void SystemLog(const std::string& text) { SystemLog(Common::OwnText(Common::EscapeOutsideLine(text))); }

void SystemLog(const Common::OwnText& text) {
  const std::string entry = SystemLogEntry(text.Text());
  const char* data = entry.data();
  std::size_t left = entry.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

int OpenInstallLog(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)fchmod(fd, 0644);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat status;
  if (fd >= 0 && geteuid() == 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    (void)fchmod(fd, status.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
  return fd;
}

}  // namespace Platform
