/*
 * Turns each identifier into a folder name and reports those whose folder exists, keyed by the
 * identifier as the caller wrote it.
 */
#include "platform/kernel_extensions.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace Platform {

namespace {

std::string& ModuleFolder() {
  static std::string folder = "/sys/module";  // changed only by tests, before any call
  return folder;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::map<std::string, KernelExtensionInfo>> LoadedKernelExtensions(
    const std::vector<std::string>& identifiers, const std::vector<std::string>& infoKeys) {
  // Without the module folder the answer is none, since an empty map would say that no listed
  // extension is loaded.
  if (!IsFolder(ModuleFolder())) return std::nullopt;
  const bool wantVersion = std::find(infoKeys.begin(), infoKeys.end(), BundleVersionKey) != infoKeys.end();
  std::map<std::string, KernelExtensionInfo> loaded;
  for (const std::string& identifier : identifiers) {
    std::string name = identifier;
    // This also turns ".." into "__", so only a slash or an empty name is left for the check
    // below.
    std::replace(name.begin(), name.end(), '.', '_');
    // A name that could leave the folder names no module.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    const std::string module = ModuleFolder() + "/" + name;
    if (!IsFolder(module)) continue;
    // The entry is made before the version is read, so a loaded module without one is still
    // listed, with empty info.
    KernelExtensionInfo& info = loaded[identifier];
    std::ifstream version(module + "/version");
    std::string line;
    if (wantVersion && std::getline(version, line) && !line.empty()) info[BundleVersionKey] = line;
  }
  return loaded;
}

namespace Detail {
void SetModuleFolder(const std::string& path) { ModuleFolder() = path.empty() ? "/sys/module" : path; }
}  // namespace Detail

}  // namespace Platform
