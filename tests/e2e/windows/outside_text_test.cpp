// Outside text in a windowed run of the real installer and uninstaller, headless in the sandbox: what
// the window system, the libraries it loads and the installer's own direct lines write to standard
// error (the install log) shows it escaped, and no line of its own appears.

#include <gtest/gtest.h>

#include "tests/e2e/windows/windowed_run.h"

namespace {

using E2E::Sandbox;
using Strings = std::vector<std::string>;

// Where a forged line starts (the window system quotes a plugin's name in lower case).
const Strings Forged = {"2026-01-01 00:00:00", "FORGED", "forged"};

// The folder the installer runs from, the locale, a window system plugin's name: each holds a line
// break and a forged line, and the install log shows it escaped in the entry that quotes it.
TEST(WindowedOutsideText, WritesNoLineOfItsOwnIntoTheInstallLog) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    const char* name;
    std::string volume;  // where the installer's bundle is
    Strings environment;
    std::string shown;  // a part of the log entry that quotes the text
    std::pair<std::string, std::string> file = {};  // put in place first: path, content
  };
  const Case cases[] = {
      {"the installer's folder",
       "/Volumes/Orv\n2026-01-01 00:00:00 FORGED-FOLDER",
       {},
       "NIB does not exist by full path '/Volumes/Orv\\n2026-01-01 00:00:00 FORGED-FOLDER/Onramp.app/Contents/MacOS/"
       "KvrRegisterUiProxySettings.ui', opening by name 'KvrRegisterUiProxySettings.ui'\n"},
      {"the locale",
       "/Volumes/Orvelin",
       // Without a ':' in the forged line, which the font library would split there.
       {"LANG=de\nFORGED-LANG", "LANGUAGE=de:en\nFORGED-LANGUAGE", "LC_ALL=C.UTF-8\nFORGED-LC_ALL"},
       "The locale variable LC_ALL is not used: its value <C.UTF-8\\nFORGED-LC_ALL> is not a locale name\n"},
      {"a window system plugin's name",
       "/Volumes/Orvelin",
       {"QT_QPA_PLATFORM=nosuch\nFORGED-PLUGIN;offscreen"},
       "qt.qpa.plugin: Could not find the Qt platform plugin \"nosuch\\nforged-plugin\" in \"\"\n"},
      // The font library reads its configuration when the first font is needed and quotes the file's
      // name in its warnings (a variable root's environment may hold when root starts the installer).
      {"the font library's configuration file",
       "/Volumes/Orvelin",
       {"FONTCONFIG_FILE=/tmp/fonts\n2026-01-01 00:00:00 FORGED-FONTS.conf"},
       // It writes to standard error itself: an entry a line, the second behind a prefix of its own.
       "] 2026-01-01 00:00:00 FORGED-FONTS.conf\", line 2: unknown element \"nosuch\"\n",
       {"/tmp/fonts\n2026-01-01 00:00:00 FORGED-FONTS.conf",
        "<?xml version=\"1.0\"?>\n<fontconfig><include>/etc/fonts/fonts.conf</include><nosuch/></fontconfig>\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    E2E::PlaceWindowedInstaller(sandbox);
    if (!c.file.first.empty()) sandbox.Write(c.file.first, c.file.second);
    const std::string installer = c.volume + "/Onramp.app/Contents/MacOS/Onramp";
    sandbox.Bind(sandbox.Scratch() + "/installer/Onramp.app", c.volume + "/Onramp.app");
    Strings report;
    const E2E::RunResult run = E2E::RunWithWindowDriver(
        sandbox, {installer}, "wait-shown installButton\nclose window\n", &report, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(E2E::ForgedLines(run.out, Forged), Strings{}) << run.out;
    EXPECT_EQ(E2E::ForgedLines(run.err, Forged), Strings{}) << run.err;
    const std::string log = E2E::InstallLog(sandbox);
    EXPECT_EQ(E2E::ForgedLines(log, Forged), Strings{}) << log;
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
  }
}

}  // namespace

namespace {

// The uninstaller's windowed run writes the window system's messages to its standard error (the
// terminal, or the installer's log when the installer runs it): the locale and a plugin's name show
// escaped there, and the removal it starts inherits no locale variable that is no locale name.
TEST(WindowedOutsideText, TheUninstallerWritesNoLineOfItsOwn) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string offramp = E2E::PlaceUninstaller(sandbox);
  sandbox.Write(E2E::InstallLogPath, "earlier lines\n");
  Strings report;
  const E2E::RunResult run = E2E::RunWithWindowDriver(
      sandbox, {offramp}, "wait-shown window\nclick buttonUninstall\nwait-shown window2\nclick buttonClose\n", &report,
      {"LANG=de\nFORGED-LANG", "LC_ALL=de_DE\nFORGED-LC_ALL", "QT_QPA_PLATFORM=nosuch\nFORGED-PLUGIN;offscreen"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(E2E::ForgedLines(run.err, Forged), Strings{}) << run.err;
  EXPECT_NE(run.err.find("qt.qpa.plugin: Could not find the Qt platform plugin \"nosuch\\nforged-plugin\" in \"\"\n"),
            std::string::npos)
      << run.err;
  const std::string log = E2E::InstallLog(sandbox);
  EXPECT_EQ(E2E::ForgedLines(log, Forged), Strings{}) << log;
  EXPECT_EQ(log.rfind("earlier lines\nRemoving Vexlo Protect (--no_purge --confirm)\n", 0), 0u) << log;
}

}  // namespace
