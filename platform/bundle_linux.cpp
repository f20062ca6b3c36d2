#include "platform/bundle.h"

#include <dirent.h>
#include <strings.h>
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

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The file of `folder` named `name` without regard to ASCII case, as the default file system of the
// target system finds it; empty when there is none.
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  if (IsFile(folder + "/" + name)) return folder + "/" + name;
  DIR* listing = opendir(folder.c_str());
  if (!listing) return {};
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0 && IsFile(folder + "/" + entry->d_name)) {
      found = folder + "/" + entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

}  // namespace

std::string MainBundlePath() {
  const std::string macos = Parent(ExecutablePath());
  const std::string contents = Parent(macos);
  const std::string bundle = Parent(contents);
  const std::string bundleName = LastComponent(bundle);
  if (LastComponent(macos) != "MacOS" || LastComponent(contents) != "Contents" || bundleName.size() <= 4 ||
      bundleName.compare(bundleName.size() - 4, 4, ".app") != 0)
    return {};
  return bundle;
}

std::string MainBundleResourcePath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  const std::string bundle = MainBundlePath();
  if (bundle.empty()) return {};
  return FindIgnoringCase(bundle + "/Contents/Resources", name);
}

}  // namespace Platform
