#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_DOWNLOAD_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_DOWNLOAD_H

// The agent package's address on the download server and the check of a package's signer.

#include <string>

#include "core/common/error.h"

namespace Onramp {

// The package's URL for `build` ("26.10.43461"): the base (the option "download-base-url", joined as
// it is, else the server's "/u/baas/4.0/"), the build, "/multi/x64/osx/" and the package's name.
std::string GetInstallerURL(const std::string& build);

// Checks with the system package tool that the package at `path` is signed, and that the first entry
// of its signer chain is the maker's installer-signing identity. The file error "The file is
// corrupted." otherwise. Logs the tool's output.
Common::Error ValidatePackageSignature(const std::string& path);

}  // namespace Onramp

#endif
