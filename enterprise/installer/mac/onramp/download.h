#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_DOWNLOAD_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_DOWNLOAD_H

// The agent package's download from the package server and the check of its signer.

#include <string>

#include "core/common/error.h"
#include "core/common/unix/event.h"
#include "enterprise/installer/installation_files/progress_callback.h"

namespace Onramp {

// Progress of a download: promille of the package received (0-1000) and the package's size in bytes.
// Called on the downloading thread.
class DownloadCallbacks {
 public:
  virtual void OnProgress(unsigned promille, unsigned long long fullSize) = 0;

 protected:
  ~DownloadCallbacks() = default;
};

// The package's URL for `build` ("26.10.43461"): the base (the option "download-base-url", joined as
// it is, else the server's "/u/baas/4.0/"), the build, "/multi/x64/osx/" and the package's name.
std::string GetInstallerURL(const std::string& build);

// Checks with the system package tool that the package at `path` is signed, and that the first entry
// of its signer chain is the maker's installer-signing identity. The file error "The file is
// corrupted." otherwise. Logs the tool's output.
Common::Error ValidatePackageSignature(const std::string& path);

// Downloads `url` into the new file `fileName` of the folder `folderPath` (created exclusively, never
// through a link) through the configured proxy, with the installer's retries and CA certificates,
// reporting progress, until done, failed or `cancel` is set. On failure the file is removed.
Common::Error DownloadInstaller(const std::string& url, const std::string& folderPath, const std::string& fileName,
                                DownloadCallbacks& callbacks, Event& cancel);

// Makes a new folder only this user can use ("Onramp.Xa12Bc") into `folder`: in the temporary folder
// (GetTempDir), else in "/tmp", under a parent that nobody else can change on the way from '/'
// (Detail::WhyOthersCanChange), so that nobody can put another package in the checked one's place.
// The file error "access denied" when neither will do, its reason naming why each was refused.
Common::Error CreatePrivateFolder(std::string& folder);

namespace Detail {
// Empty when only root and this process's user can change what the absolute path `folder` (without
// links) holds, and the folders on its way: each folder from '/' on is owned by one of them and
// cannot be written by its group or others, unless it is sticky (only an entry's owner may then
// rename or remove the entry); else why not, naming the folder.
std::string WhyOthersCanChange(const std::string& folder);

// "SUCCESS", or the error as the log shows it.
std::string Rendered(const Common::Error& error);

// The remote file's whole percentages to `callbacks`, each value once, as promille with the size.
class ProgCallback : public EnterpriseInstaller::ProgressCallback {
 public:
  ProgCallback(DownloadCallbacks& callbacks, unsigned long long size) : callbacks_(callbacks), size_(size) {}
  void Set(unsigned percent, const std::u16string& text) override;

 private:
  DownloadCallbacks& callbacks_;
  unsigned long long size_;
  long long last_ = -1;
};
}  // namespace Detail

}  // namespace Onramp

#endif
