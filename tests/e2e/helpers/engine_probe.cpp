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
//   engine_probe check PATH          ValidatePackageSignature: "SUCCESS" or the error's code and text
//   engine_probe url [ARGUMENT...]   GetInstallerURL of the build to download, over the command line

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/program.h"
#include "core/common/text_conversion.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/download.h"
#include "enterprise/installer/mac/onramp/installer.h"
#include "enterprise/installer/mac/onramp/onboarding.h"
#include "enterprise/installer/mac/onramp/startup.h"
#include "enterprise/installer/mac/onramp/tray.h"

namespace {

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

// "SUCCESS", or the code and text of the error.
void PrintResult(const Common::Error& error) {
  if (!error.IsError()) {
    std::printf("SUCCESS\n");
    return;
  }
  std::printf("error 0x%X %s\n", error.GetCode(), Common::ToUtf8(Common::FormatErrorMessage(error)).c_str());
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
  if (argc == 3 && std::strcmp(argv[1], "onboarding") == 0) {
    Onramp::AddOnboardingWizardToRegistry(std::strcmp(argv[2], "1") == 0);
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
               " | onboarding 1|0 | check PATH | url [ARGUMENT...]\n");
  return 2;
}
