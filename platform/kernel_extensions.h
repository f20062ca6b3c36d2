#ifndef PLATFORM_KERNEL_EXTENSIONS_H
#define PLATFORM_KERNEL_EXTENSIONS_H

// Which kernel extensions of a list are loaded now.
//
// Linux: kernel modules, found as "/sys/module/<identifier with every '.' as '_'>" (also where a
// kernel has no "/proc/modules"). A module's "version" file gives its bundle version.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// The info key of an extension's version.
constexpr char BundleVersionKey[] = "CFBundleVersion";

// Info of one loaded extension: the asked keys it has, with their values.
using KernelExtensionInfo = std::map<std::string, std::string>;

// The loaded extensions among `identifiers` ("com.orvelin.pyxolt"), each with those of `infoKeys` it
// has (BundleVersionKey only here); an extension that is not loaded is not listed. None when the
// system cannot say which extensions are loaded.
std::optional<std::map<std::string, KernelExtensionInfo>> LoadedKernelExtensions(
    const std::vector<std::string>& identifiers, const std::vector<std::string>& infoKeys);

namespace Detail {
// The folder read in place of "/sys/module" (tests); empty restores it.
void SetModuleFolder(const std::string& path);
}  // namespace Detail

}  // namespace Platform

#endif
