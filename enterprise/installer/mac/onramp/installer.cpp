#include "enterprise/installer/mac/onramp/installer.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/power_control.h"
#include "platform/bundle.h"

namespace Onramp {

const char* const ex_app_dir = "/Library/Application Support/Morvalquinte/Orvelin/Duvalent/";

namespace {

constexpr char BundledPackage[] = "Install.pkg";
constexpr char DownloadedPackage[] = "Install.pkg";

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

Common::Error Installer::DownloadPackage(DownloadCallbacks& callbacks) {
  MacEx::PowerManagement::PowerControl power;
  (void)power.DenySleep("installer is downloading the package");  // the step runs without the hold
  const std::string url = GetInstallerURL(build_);
  // An earlier download of this object goes first; its record would be lost with it.
  CleanupDownloadedFiles();
  packagePath_.reset();
  // The package's own folder, which no other user can plant anything in or swap the package in, so
  // the file checked is the file installed.
  std::string folder;
  Common::Error result = CreatePrivateFolder(folder);
  if (result.IsSuccess()) {
    downloadFolder_ = folder;
    downloadedFile_ = folder + "/" + DownloadedPackage;
  }
  Log("Will download package from URL %s to %s", LoggedAddress(url).c_str(),
      result.IsSuccess() ? downloadedFile_.c_str() : "(no private folder)");
  cancel_.Reset();
  if (result.IsSuccess()) result = DownloadInstaller(url, folder, DownloadedPackage, callbacks, cancel_);
  Log("Downloading finished with %s", Detail::Rendered(result).c_str());
  if (result.IsSuccess()) result = ValidatePackageSignature(downloadedFile_);
  if (result.IsError()) {
    CleanupDownloadedFiles();
  } else {
    packagePath_ = downloadedFile_;
  }
  return result;
}

void Installer::CancelDownload() {
  Log("Cancelling download");
  cancel_.Set();
}

void Installer::CleanupDownloadedFiles() {
  if (!downloadedFile_.empty()) {
    const bool removed = unlink(downloadedFile_.c_str()) == 0;
    const int error = errno;
    Log("Cleaning up downloaded package %s : %s", downloadedFile_.c_str(), removed ? "Success" : std::strerror(error));
    downloadedFile_.clear();
    packagePath_.reset();
  }
  if (!downloadFolder_.empty()) {
    (void)rmdir(downloadFolder_.c_str());  // nothing else is ever put in it; a failure leaves only an empty folder
    downloadFolder_.clear();
  }
}

}  // namespace Onramp
