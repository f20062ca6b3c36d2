#include "enterprise/installer/mac/onramp/installer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/common/no_destructor.h"
#include "core/common/outside_text.h"
#include "core/common/unix/mutex.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/power_control.h"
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

constexpr char PackageFile[] = "Install.pkg";

// Lock order: a leaf, taken by the steps and by the end by a signal only around the list itself.
Common::NoDestructor<std::mutex> PackageFoldersLock;
Common::NoDestructor<std::vector<std::string>> PackageFolders;

}  // namespace

namespace Detail {

void RememberPackageFolder(const std::string& folder) {
  MutexLocker<std::mutex> locked(*PackageFoldersLock);
  PackageFolders->push_back(folder);
}

void ForgetPackageFolder(const std::string& folder) {
  MutexLocker<std::mutex> locked(*PackageFoldersLock);
  PackageFolders->erase(std::remove(PackageFolders->begin(), PackageFolders->end(), folder), PackageFolders->end());
}

void RemovePackageFolders() {
  MutexLocker<std::mutex> locked(*PackageFoldersLock);
  for (const std::string& folder : *PackageFolders) {
    (void)unlink((folder + "/" + PackageFile).c_str());  // only the package is ever put there
    (void)rmdir(folder.c_str());
  }
  PackageFolders->clear();
}

}  // namespace Detail

Installer::Installer() : build_(GetBuildToDownload()), packagePath_(ResolvePackagePath()) {
  Log("Package path resolved to %s", packagePath_ ? *packagePath_ : "(null)");
  const bool found = access(ex_app_dir, F_OK) == 0;
  const int error = errno;
  isUpgrade_ = found;
  Log("Upgrade: %d, access(%s) = <%s>", isUpgrade_, ex_app_dir, found ? "SUCCESS" : std::strerror(error));
}

Installer::~Installer() { CleanupDownloadedFiles(); }

bool Installer::HasPackage() const {
  MutexLocker<std::mutex> locked(files_);
  return packagePath_.has_value();
}

std::optional<std::string> Installer::PackagePath() const {
  MutexLocker<std::mutex> locked(files_);
  return packagePath_;
}

Common::Error Installer::DownloadPackage(DownloadCallbacks& callbacks) {
  MacEx::PowerManagement::PowerControl power;
  (void)power.DenySleep("installer is downloading the package");  // the step runs without the hold
  const std::string url = GetInstallerURL(build_);
  // An earlier download of this object goes first; its record would be lost with it.
  CleanupDownloadedFiles();
  {
    MutexLocker<std::mutex> locked(files_);
    packagePath_.reset();
  }
  // The package's own folder, which no other user can plant anything in or swap the package in, so
  // the file checked is the file installed.
  std::string folder;
  Common::Error result = CreatePrivateFolder(folder);
  const std::string file = folder + "/" + PackageFile;
  if (result.IsSuccess()) {
    Detail::RememberPackageFolder(folder);
    MutexLocker<std::mutex> locked(files_);
    downloadFolder_ = folder;
    downloadedFile_ = file;
  }
  Log("Will download package from URL %s to %s", LoggedAddress(url).c_str(),
      result.IsSuccess() ? file : "(no private folder)");
  cancel_.Reset();
  if (result.IsSuccess()) result = DownloadInstaller(url, folder, PackageFile, callbacks, cancel_);
  Log("Downloading finished with %s", Common::OwnText(Detail::Rendered(result)));
  if (result.IsSuccess()) result = ValidatePackageSignature(file);
  if (result.IsError()) {
    CleanupDownloadedFiles();
  } else {
    MutexLocker<std::mutex> locked(files_);
    // Cleaned up meanwhile (the run ends): there is no package.
    if (downloadedFile_ == file) packagePath_ = file;
  }
  return result;
}

void Installer::CancelDownload() {
  Log("Cancelling download");
  cancel_.Set();
}

void Installer::CleanupDownloadedFiles() {
  std::string file, folder;
  {
    MutexLocker<std::mutex> locked(files_);
    file.swap(downloadedFile_);
    folder.swap(downloadFolder_);
    if (!file.empty()) packagePath_.reset();
  }
  if (!file.empty()) {
    const bool removed = unlink(file.c_str()) == 0;
    const int error = errno;
    Log("Cleaning up downloaded package %s : %s", file, removed ? "Success" : std::strerror(error));
  }
  if (!folder.empty()) {
    (void)rmdir(folder.c_str());  // nothing else is ever put in it; a failure leaves only an empty folder
    Detail::ForgetPackageFolder(folder);
  }
}

}  // namespace Onramp
