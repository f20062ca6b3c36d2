#include "enterprise/installer/mac/onramp/installer.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "platform/bundle.h"

namespace Onramp {

const char* const ex_app_dir = "/Library/Application Support/Morvalquinte/Orvelin/Duvalent/";

namespace {

constexpr char BundledPackage[] = "Install.pkg";

std::optional<std::string> ResolvePackagePath() {
  const CmdlineParams& params = GetCmdlineParams();
  if (params.forceDownload) return std::nullopt;
  if (!params.package.empty()) return params.package;
  const std::string bundled = Platform::MainBundleResourcePath(BundledPackage);
  if (bundled.empty()) return std::nullopt;
  return bundled;
}

}  // namespace

Installer::Installer() : build_(GetBuildToDownload()), packagePath_(ResolvePackagePath()) {
  Log("Package path resolved to %s", packagePath_ ? packagePath_->c_str() : "(null)");
  const bool found = access(ex_app_dir, F_OK) == 0;
  const int error = errno;
  isUpgrade_ = found;
  Log("Upgrade: %d, access(%s) = <%s>", isUpgrade_, ex_app_dir, found ? "SUCCESS" : std::strerror(error));
}

Installer::~Installer() { CleanupDownloadedFiles(); }

void Installer::CleanupDownloadedFiles() {
  if (downloadedFile_.empty()) return;
  const bool removed = unlink(downloadedFile_.c_str()) == 0;
  const int error = errno;
  Log("Cleaning up downloaded package %s : %s", downloadedFile_.c_str(), removed ? "Success" : std::strerror(error));
  downloadedFile_.clear();
  packagePath_.reset();
}

}  // namespace Onramp
