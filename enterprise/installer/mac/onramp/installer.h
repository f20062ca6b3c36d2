#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_INSTALLER_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_INSTALLER_H

// The installer engine: where the agent package comes from, whether this is an upgrade, and the
// steps that fetch, check, install and roll back the package.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/error.h"
#include "core/common/unix/event.h"
#include "enterprise/installer/mac/onramp/download.h"
#include "platform/authorization.h"

namespace Onramp {

// The agent's data folder; an upgrade when it exists.
extern const char* const ex_app_dir;
// The system package installer.
extern const char* const InstallerPath;

// Progress of an installation: promille 0-1000 and the installer's current phase (UTF-8; empty until
// the first phase line). Called on the installing thread.
class InstallationProgress {
 public:
  virtual void OnProgress(unsigned promille, const char* phase) = 0;
  virtual ~InstallationProgress() = default;
};

// Results of InstallPackage.
enum InstallResult : int {
  InstallSucceeded = 0,
  InstallerNotRun = 1,   // no root, refused authorization, failed launch
  InstallNotReported = 2,  // its output did not report success, or it failed
};

class Installer {
 public:
  // Resolves the package (the option "package", else the bundle's "Install.pkg"; none with
  // "force-download") and whether an agent is installed already. Logs both.
  Installer();
  // Removes a package this object downloaded.
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  bool HasPackage() const;
  std::optional<std::string> PackagePath() const;
  bool IsUpgrade() const { return isUpgrade_; }

  // Downloads the package into a new folder of the temporary folder that only this user can use and
  // checks its signer. Success: the package is the downloaded file. Failure: the file is gone, there
  // is no package, and the error is returned. A cancel requested before the call is dropped.
  Common::Error DownloadPackage(DownloadCallbacks& callbacks);

  // Stops a running download: it ends with the remote file's cancellation error. Any thread.
  void CancelDownload();

  // Installs the package (which the caller has made sure of) with the system installer: as root
  // directly, or with `authorization` through the privileged start. Reports its progress.
  int InstallPackage(Platform::Authorization::Reference* authorization, InstallationProgress& progress);

  // Removes a just-installed agent with the uninstaller run without windows; true when it succeeded.
  bool RollbackInstallation();

  // Deletes the package this object downloaded (and its folder), if any, and forgets it. Any thread,
  // also while a step of this object runs (the end of the windowed run abandons it).
  void CleanupDownloadedFiles();

 private:
  std::string build_;
  bool isUpgrade_ = false;
  Event cancel_{false, false};
  // Guards the three below, held only while one is read or changed (a leaf: nothing else is taken
  // while it is held).
  mutable std::mutex files_;
  std::optional<std::string> packagePath_;
  std::string downloadedFile_;
  std::string downloadFolder_;  // made for the downloaded file
};

namespace Detail {
// The folders made for downloaded packages that exist now, for an end that abandons the steps using
// them: RemovePackageFolders removes each with its package. Any thread.
void RememberPackageFolder(const std::string& folder);
void ForgetPackageFolder(const std::string& folder);
void RemovePackageFolders();
}  // namespace Detail

// Runs the system installer on `packagePath` as this (root) process, its output read by
// HandleInstallerOutput. 1 when it cannot be started; 2 unless it reported success and exited with 0.
int InstallPkg(const std::string& packagePath, InstallationProgress& progress);

// Reads the system installer's machine-readable output to its end, reporting progress and phases;
// 0 when it reported success, else 2.
int HandleInstallerOutput(FILE* stream, InstallationProgress& progress);

}  // namespace Onramp

#endif
