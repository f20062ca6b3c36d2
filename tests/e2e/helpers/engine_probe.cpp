// Runs the installer engine's steps as the installer's runs call them and prints what they give, for
// the end-to-end tests (the installer's own runs drive the same engine).
//
//   engine_probe install [--authref] [-- ARGUMENT...]   Installer over the command line "ARGUMENT...":
//                                    the package and upgrade flag, then InstallPackage (through the
//                                    privileged start with --authref): "progress PROMILLE PHASE"
//                                    lines and "result N"
//   engine_probe rollback            RollbackInstallation: "rollback 1" or "rollback 0"
//   engine_probe tray suspend|disabled|upgrade|first   the tray functions: "tray 1" or "tray 0"
//   engine_probe onboarding 1|0      AddOnboardingWizardToRegistry
//   engine_probe download [--cancel-first] [--cancel-at PROMILLE] [--install] [-- ARGUMENT...]
//                                    Installer over the command line "ARGUMENT...", then DownloadPackage:
//                                    "download PROMILLE SIZE" lines, "download-result ..." and the
//                                    package; CancelDownload before it, or from another thread once the
//                                    progress reaches PROMILLE; then InstallPackage ("result N")
//   engine_probe fetch URL FOLDER NAME   DownloadInstaller: "download-result ..."
//   engine_probe check PATH          ValidatePackageSignature: "SUCCESS" or the error's code and text
//   engine_probe url [ARGUMENT...]   GetInstallerURL of the build to download, over the command line
//   engine_probe approval ADDRESS TOKEN   OpenEnrollmentStatusInBrowser
//   engine_probe branding ADDRESS BRAND [ARGUMENT...]   ResolveCustomBranding over the command line
//                                    "ARGUMENT...": "name NAME" and "logo HEX" (or "(nil)"), or "(null)"
//   engine_probe records ADDRESS BRAND   SaveInjectionDataToRegistry: "records 1" or "records 0"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/program.h"
#include "core/common/text_conversion.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/download.h"
#include "enterprise/installer/mac/onramp/installer.h"
#include "enterprise/installer/mac/onramp/custom_branding.h"
#include "enterprise/installer/mac/onramp/onboarding.h"
#include "enterprise/installer/mac/onramp/registration.h"
#include "enterprise/installer/mac/onramp/startup.h"
#include "enterprise/installer/mac/onramp/tray.h"

namespace {

// "SUCCESS", or the code and text of the error.
void PrintResult(const Common::Error& error) {
  if (!error.IsError()) {
    std::printf("SUCCESS\n");
    return;
  }
  std::printf("error 0x%X %s\n", error.GetCode(), Common::ToUtf8(Common::FormatErrorMessage(error)).c_str());
}

class PrintProgress : public Onramp::InstallationProgress {
 public:
  void OnProgress(unsigned promille, const char* phase) override {
    std::printf("progress %u %s\n", promille, phase);
    std::fflush(stdout);
  }
};

// The installer's command line: the program's name, then `argc` arguments from `argv`.
bool ParseInstallerArguments(int argc, char** argv) {
  std::vector<const char*> args{"Onramp"};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  return Onramp::ParseCmdline(static_cast<int>(args.size()), args.data());
}

int Install(int argc, char** argv) {
  bool authref = false;
  int i = 0;
  if (i < argc && std::strcmp(argv[i], "--authref") == 0) {
    authref = true;
    ++i;
  }
  if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
  if (!ParseInstallerArguments(argc - i, argv + i)) return 2;
  Onramp::Installer installer;
  std::printf("package %s\nupgrade %d\n", installer.PackagePath().value_or("(null)").c_str(), installer.IsUpgrade());
  Platform::Authorization::Reference* authorization = nullptr;
  if (authref) {
    authorization = Onramp::GetAuthorization();
    if (!authorization) return 3;
  }
  PrintProgress progress;
  const int result = installer.InstallPackage(authorization, progress);
  if (authorization) Onramp::DropAuthorization(authorization);
  std::printf("result %d\n", result);
  return 0;
}

// Prints the download's progress; from the promille `cancelAt` on, asks `installer` from a thread of
// its own to stop.
class PrintDownload : public Onramp::DownloadCallbacks {
 public:
  PrintDownload(Onramp::Installer& installer, long cancelAt) : installer_(installer), cancelAt_(cancelAt) {}
  ~PrintDownload() {
    if (canceller_.joinable()) canceller_.join();
  }
  void OnProgress(unsigned promille, unsigned long long fullSize) override {
    std::printf("download %u %llu\n", promille, fullSize);
    std::fflush(stdout);
    if (cancelAt_ >= 0 && static_cast<long>(promille) >= cancelAt_ && !canceller_.joinable())
      canceller_ = std::thread([this] { installer_.CancelDownload(); });
  }

 private:
  Onramp::Installer& installer_;
  long cancelAt_;
  std::thread canceller_;
};

int Download(int argc, char** argv) {
  bool cancelFirst = false, install = false;
  long cancelAt = -1;
  int i = 0;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--cancel-first") == 0) {
      cancelFirst = true;
    } else if (std::strcmp(argv[i], "--install") == 0) {
      install = true;
    } else if (std::strcmp(argv[i], "--cancel-at") == 0 && i + 1 < argc) {
      cancelAt = std::strtol(argv[++i], nullptr, 10);
    } else {
      return 2;
    }
  }
  if (i < argc) ++i;
  if (!ParseInstallerArguments(argc - i, argv + i)) return 2;
  Onramp::Installer installer;
  if (cancelFirst) installer.CancelDownload();
  Common::Error result;
  {
    PrintDownload progress(installer, cancelAt);
    result = installer.DownloadPackage(progress);
  }
  std::printf("download-result ");
  PrintResult(result);
  std::printf("package %s\n", installer.PackagePath().value_or("(null)").c_str());
  if (install && installer.HasPackage()) {
    PrintProgress progress;
    std::printf("result %d\n", installer.InstallPackage(nullptr, progress));
  }
  return 0;
}

class Quiet : public Onramp::DownloadCallbacks {
 public:
  void OnProgress(unsigned, unsigned long long) override {}
};

int Tray(const char* what) {
  bool result;
  if (std::strcmp(what, "suspend") == 0) {
    result = Onramp::CreateTraySuspendedMarker();
  } else if (std::strcmp(what, "disabled") == 0) {
    result = Onramp::IsTrayDisabledMarkerExists();
  } else if (std::strcmp(what, "upgrade") == 0) {
    result = Onramp::EnableAndStartTrayMonitor();
  } else if (std::strcmp(what, "first") == 0) {
    result = Onramp::EnableAndStartTrayMonitorFirstTime();
  } else {
    return 2;
  }
  std::printf("tray %d\n", result);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc >= 2 && std::strcmp(argv[1], "install") == 0) return Install(argc - 2, argv + 2);
  if (argc == 2 && std::strcmp(argv[1], "rollback") == 0) {
    if (!ParseInstallerArguments(0, argv)) return 2;
    Onramp::Installer installer;
    std::printf("rollback %d\n", installer.RollbackInstallation());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "tray") == 0) return Tray(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "branding") == 0) {
    if (!ParseInstallerArguments(argc - 4, argv + 4)) return 2;
    const std::unique_ptr<Onramp::CustomBrandingSettings> branding =
        Onramp::ResolveCustomBranding(argv[2], Onramp::GetCABundlePath(), Network::HttpProxySettings(), argv[3]);
    if (!branding) {
      std::printf("(null)\n");
      return 0;
    }
    std::printf("name %s\nlogo ", branding->productName.c_str());
    if (!branding->logo) std::printf("(nil)");
    for (const std::uint8_t byte : branding->logo.value_or(std::vector<std::uint8_t>{})) std::printf("%02x", byte);
    std::printf("\n");
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "records") == 0) {
    std::printf("records %d\n", Onramp::SaveInjectionDataToRegistry(argv[2], argv[3]) ? 1 : 0);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "approval") == 0) {
    Onramp::OpenEnrollmentStatusInBrowser(argv[2], argv[3]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "onboarding") == 0) {
    Onramp::AddOnboardingWizardToRegistry(std::strcmp(argv[2], "1") == 0);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "download") == 0) return Download(argc - 2, argv + 2);
  if (argc == 5 && std::strcmp(argv[1], "fetch") == 0) {
    Quiet quiet;
    Event cancel(false, false);
    std::printf("download-result ");
    PrintResult(Onramp::DownloadInstaller(argv[2], argv[3], argv[4], quiet, cancel));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    PrintResult(Onramp::ValidatePackageSignature(argv[2]));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "url") == 0) {
    if (!ParseInstallerArguments(argc - 2, argv + 2)) return 2;
    std::printf("%s\n", Onramp::GetInstallerURL(Onramp::GetBuildToDownload()).c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: engine_probe install [--authref] [-- ARGUMENT...] | rollback | tray suspend|disabled|upgrade|first"
               " | onboarding 1|0 | download [OPTION...] [-- ARGUMENT...] | fetch URL FOLDER NAME | check PATH"
               " | url [ARGUMENT...]\n");
  return 2;
}
