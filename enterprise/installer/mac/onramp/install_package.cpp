#include <locale.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/execute.h"
#include "enterprise/installer/mac/onramp/installer.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/power_control.h"

namespace Onramp {

const char* const InstallerPath = "/usr/sbin/installer";

namespace {

namespace Auth = Platform::Authorization;

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// The leading decimal number of `text` in the installer's own notation (a point, whatever the
// process's locale says); 0 when there is none.
double LeadingNumber(const char* text) {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return c ? strtod_l(text, nullptr, c) : strtod(text, nullptr);
}

// Tenths of the percentage, truncated toward zero and held at 1000, the end of the range that the
// window and the console show; a figure that is negative or not a finite number counts as none.
unsigned Promille(double percent) {
  const double promille = std::trunc(percent * 10.0);
  if (!(promille >= 0.0) || !std::isfinite(promille)) return 0;
  return promille > 1000.0 ? 1000u : static_cast<unsigned>(promille);
}

// The arguments of the system installer for `packagePath`, after its path.
std::vector<std::string> InstallerArguments(const std::string& packagePath) {
  return {"-verboseR", "-package", packagePath, "-target", "LocalSystem"};
}

// The installer's report stands only when the program itself ended well.
int Conclude(int reported, int status) {
  if (reported == InstallSucceeded && status != 0) {
    Log("InstallPkg: installer ended with %d after reporting success", status);
    return InstallNotReported;
  }
  return reported;
}

}  // namespace

int HandleInstallerOutput(FILE* stream, InstallationProgress& progress) {
  int result = InstallNotReported;
  unsigned lastPromille = 0;
  std::string lastPhase;
  char* buffer = nullptr;
  size_t capacity = 0;
  while (getline(&buffer, &capacity, stream) >= 0) {
    const std::optional<std::string> text = ToNSStringTrimNL(buffer);
    Log("InstallPkg: <%s>", LoggedToolLine(text).c_str());
    if (!text) continue;
    const std::string& line = *text;
    std::string newPhase = lastPhase;
    bool phaseLine = false;
    if (StartsWith(line, "installer:%") && line.size() >= 12) {
      const unsigned promille = Promille(LeadingNumber(line.c_str() + 11));
      if (promille > lastPromille) {
        lastPromille = promille;
        progress.OnProgress(promille, newPhase.c_str());
      }
    } else if (StartsWith(line, "installer:PHASE:") && line.size() >= 17) {
      newPhase = line.substr(16);
      phaseLine = true;
    } else if (StartsWith(line, "installer:STATUS:") && line.size() >= 18) {
      // accepted, nothing to show
    } else if (StartsWith(line, "installer: The upgrade was successful") ||
               StartsWith(line, "installer: The install was successful")) {
      result = InstallSucceeded;
    }
    if (phaseLine && newPhase != lastPhase) progress.OnProgress(lastPromille, newPhase.c_str());
    lastPhase = newPhase;
  }
  free(buffer);
  return result;
}

int InstallPkg(const std::string& packagePath, InstallationProgress& progress) {
  std::vector<std::string> args{InstallerPath};
  for (std::string& argument : InstallerArguments(packagePath)) args.push_back(std::move(argument));
  int result = InstallerNotRun;  // stays so when the handler never runs
  const int status = ExecuteWithOutput(
      args, false, [&result, &progress](FILE* stream) { result = HandleInstallerOutput(stream, progress); }, true);
  return result == InstallerNotRun ? result : Conclude(result, status);
}

int Installer::InstallPackage(Auth::Reference* authorization, InstallationProgress& progress) {
  MacEx::PowerManagement::PowerControl power;
  (void)power.DenySleep("installer is installing the package");  // the step runs without the hold
  const std::string package = PackagePath().value_or("");
  if (authorization) {
    Log("Started with filled authref");
    std::vector<std::string> arguments = InstallerArguments(package);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    FILE* output = nullptr;
    pid_t pid = -1;
    const Auth::Status status =
        Auth::ExecuteWithPrivileges(authorization, InstallerPath, Auth::Defaults, argv.data(), &output, &pid);
    if (status != Auth::Success) {
      Log("InstallPkg: AuthorizationExecuteWithPrivileges failed with %d", static_cast<int>(status));
      return InstallerNotRun;
    }
    const int reported = HandleInstallerOutput(output, progress);
    fclose(output);
    int waited = 0;
    pid_t ended;
    do {
      ended = waitpid(pid, &waited, 0);
    } while (ended < 0 && errno == EINTR);
    return Conclude(reported, ended == pid && WIFEXITED(waited) ? WEXITSTATUS(waited) : -1);
  }
  Log("Started with empty authref");
  if (geteuid() != 0) {
    Log("Must be root when running without authref!");
    return InstallerNotRun;
  }
  return InstallPkg(package, progress);
}

bool Installer::RollbackInstallation() {
  Log("RollbackInstallation: called");
  MacEx::PowerManagement::PowerControl power;
  (void)power.DenySleep("installer is rolling back the installation");  // the step runs without the hold
  const int status = ExecuteWithOutputLines(
      {GetUninstallerPath(), "/confirm"}, true,
      [](const char* line) { Log("uninst: %s", LoggedToolLine(ToNSStringTrimNL(line)).c_str()); }, true);
  return status == 0;
}

}  // namespace Onramp
