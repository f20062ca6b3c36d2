#ifndef TESTS_E2E_WINDOWS_WINDOWED_RUN_H
#define TESTS_E2E_WINDOWS_WINDOWED_RUN_H

// The real installer, windowed and headless, as root in the sandbox: a script of the window driver
// (tests/rigs/window_driver, through E2E::RunWithWindowDriver) clicks and reads its controls by object
// name. The program itself has no switch for tests.

#include <string>
#include <vector>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace E2E {

struct WindowedResult {
  RunResult run;
  std::vector<std::string> lines;  // what the script read (its report and alert lines), a line each
};

// Installs the installer bundle on a machine of a supported system version.
inline void PlaceWindowedInstaller(Sandbox& sandbox, const std::string& product = "CLOUD",
                                   const std::string& brand = "NEUTRAL") {
  sandbox.SetSystemVersion("13.6");
  (void)PlaceInstaller(sandbox, "ANY", product, brand);
}

// The placed installer bundle's folder on the host, to add resources (a shipped "Install.pkg").
inline std::string WindowedInstallerResources(const Sandbox& sandbox) {
  return sandbox.Scratch() + "/installer/Onramp.app/Contents/Resources";
}

// Runs the installer with `arguments` (after the words of `prefix`, a program that runs it) and the
// driver `script` (steps a line; pictures saved in /tmp/shots are copied to <build>/screenshots/).
inline WindowedResult RunWindowed(Sandbox& sandbox, const std::vector<std::string>& script,
                                  const std::vector<std::string>& arguments = {},
                                  const std::vector<std::string>& prefix = {}) {
  std::string text;
  for (const std::string& line : script) text += line + "\n";
  std::vector<std::string> command = prefix;
  command.push_back(InstallerPath);
  command.insert(command.end(), arguments.begin(), arguments.end());
  WindowedResult result;
  std::vector<std::string> report;
  result.run = RunWithWindowDriver(sandbox, command, text, &report);
  for (const std::string& line : report)
    if (line.rfind("shown ", 0) != 0 && line.rfind("hidden ", 0) != 0) result.lines.push_back(line);
  return result;
}

// The install log's text.
inline std::string InstallLog(const Sandbox& sandbox) {
  return sandbox.Exists(InstallLogPath) ? sandbox.Read(InstallLogPath) : "";
}

}  // namespace E2E

#endif
