#include "platform/bundle.h"

#include <sys/stat.h>

#include "platform/process_image.h"

namespace Platform {

namespace {

// The folder part of `path` ("/a/b" -> "/a"); empty when there is none.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string MainBundleResourcePath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  const std::string macos = Parent(ExecutablePath());
  const std::string contents = Parent(macos);
  const std::string bundle = Parent(contents);
  const std::string bundleName = LastComponent(bundle);
  if (LastComponent(macos) != "MacOS" || LastComponent(contents) != "Contents" || bundleName.size() <= 4 ||
      bundleName.compare(bundleName.size() - 4, 4, ".app") != 0)
    return {};
  const std::string path = contents + "/Resources/" + name;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  return path;
}

}  // namespace Platform
