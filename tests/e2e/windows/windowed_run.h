#ifndef TESTS_E2E_WINDOWS_WINDOWED_RUN_H
#define TESTS_E2E_WINDOWS_WINDOWED_RUN_H

// The real installer, windowed and headless, as root in the sandbox: a script of the test-only Qt
// plugin of tests/rigs/ui_driver clicks and reads its controls by object name. The program itself has
// no switch for tests.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace E2E {

struct WindowedResult {
  RunResult run;
  std::vector<std::string> lines;  // what the script read, a line each
};

// Installs the installer bundle and the plugin on a machine of a supported system version.
inline void PlaceWindowedInstaller(Sandbox& sandbox, const std::string& product = "CLOUD",
                                   const std::string& brand = "NEUTRAL") {
  sandbox.Bind(TestSupport::BinaryPath("tests/qtplugins"), "/src/qtplugins");
  sandbox.SetSystemVersion("13.6");
  (void)PlaceInstaller(sandbox, "ANY", product, brand);
}

// The placed installer bundle's folder on the host, to add resources (a shipped "Install.pkg").
inline std::string WindowedInstallerResources(const Sandbox& sandbox) {
  return sandbox.Scratch() + "/installer/Onramp.app/Contents/Resources";
}

// Runs the installer with `arguments` (after the words of `prefix`, a program that runs it) and the
// driver `script` (commands a line; "shot NAME FILE" files, inside /tmp, are copied to
// <build>/screenshots/ under their names).
inline WindowedResult RunWindowed(Sandbox& sandbox, const std::vector<std::string>& script,
                                  const std::vector<std::string>& arguments = {},
                                  const std::vector<std::string>& prefix = {}) {
  static unsigned runs = 0;
  const std::string name = "/tmp/drive" + std::to_string(++runs);
  std::string text;
  for (const std::string& line : script) text += line + "\n";
  sandbox.Write(name, text);
  std::vector<std::string> command = prefix;
  command.push_back(InstallerPath);
  command.insert(command.end(), arguments.begin(), arguments.end());
  WindowedResult result;
  result.run = sandbox.Run(command, {"QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=/src/qtplugins",
                                     "QT_QPA_GENERIC_PLUGINS=orvelinuidriver:" + name});
  if (sandbox.Exists(name + ".out")) result.lines = TestSupport::SplitLines(sandbox.Read(name + ".out"));
  const std::string shots = TestSupport::BinaryPath("screenshots");
  std::filesystem::create_directories(shots);
  for (const std::string& line : script) {
    if (line.rfind("shot ", 0) != 0) continue;
    const std::string inside = line.substr(line.rfind(' ') + 1);
    if (!sandbox.Exists(inside)) continue;
    std::filesystem::copy_file(sandbox.Host(inside), shots + "/" + std::filesystem::path(inside).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return result;
}

// The install log's text.
inline std::string InstallLog(const Sandbox& sandbox) {
  return sandbox.Exists("/var/log/orvelin_install.log") ? sandbox.Read("/var/log/orvelin_install.log") : "";
}

}  // namespace E2E

#endif
