#include "platform/process_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace Platform {

namespace {

// An executable removed while it runs (an uninstaller removed by its own script) reads as its path
// followed by this; the path it started from is still its path.
constexpr std::string_view RemovedSuffix = " (deleted)";

bool IsRemovedExecutable(const std::string& path) {
  if (path.size() <= RemovedSuffix.size() || path.compare(path.size() - RemovedSuffix.size(), std::string::npos, RemovedSuffix) != 0)
    return false;
  // A file that really has that name and is this executable stays as it is.
  struct stat running {}, named {};
  if (stat("/proc/self/exe", &running) != 0) return false;
  return stat(path.c_str(), &named) != 0 || named.st_dev != running.st_dev || named.st_ino != running.st_ino;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(length));
      if (IsRemovedExecutable(path)) path.resize(path.size() - RemovedSuffix.size());
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace Platform
