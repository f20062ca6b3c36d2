// The real uninstaller in the sandbox: the run without windows that runs the agent's uninstall script
// (the stand-in of tests/rigs/agent) with its output in the install log, the windowed run a start
// without "--confirm" or "/confirm" gets (offramp_windows_test.cpp tests its windows), and the
// relaunch of a copy that is not root.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/support/agent_package.h"
#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

using E2E::AsNobody;
using E2E::Concat;
constexpr const char* InstallLog = E2E::InstallLogPath;

// The script's calls: its arguments each.
std::vector<Strings> ScriptCalls(const Sandbox& sandbox) {
  std::vector<Strings> calls;
  for (const Call& call : sandbox.Calls("uninstall.sh")) calls.push_back(call.args);
  return calls;
}

TEST(Offramp, ARootStartWithConfirmRunsTheScriptWithItsOutputInTheInstallLog) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    Strings arguments;
    Strings script;  // its arguments
    const char* mode;
    int status;
  };
  const Case cases[] = {
      {{"/confirm"}, {"--confirm"}, "0", 0},
      {{"--confirm"}, {"--confirm"}, "0", 0},
      {{"/no_purge", "/confirm"}, {"--confirm", "--no_purge"}, "0", 0},
      {{"--confirm", "extra", "--no_purge"}, {"--confirm", "--no_purge"}, "0", 0},
      {{"--confirm", "/no_purge"}, {"--confirm", "--no_purge"}, "3", 3},
      {{"/confirm"}, {"--confirm"}, "255", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " status " + c.mode);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    sandbox.Write(InstallLog, "earlier lines\n");
    sandbox.SetMode("uninstall", c.mode);
    const RunResult run = sandbox.Run(Concat({offramp}, c.arguments));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ScriptCalls(sandbox), std::vector<Strings>{c.script});
    std::string joined;
    for (const std::string& argument : c.script) joined += (joined.empty() ? "" : " ") + argument;
    const bool purge = c.script.size() == 1;
    // Appended after what was there, standard output and error alike.
    EXPECT_EQ(sandbox.Read(InstallLog),
              "earlier lines\nRemoving Vexlo Protect (" + joined +
                  ")\nuninstall: removing /Library/Application Support/Morvalquinte/Orvelin\n" +
                  (purge ? "uninstall: removing the installer's records in /Library/Application Support/Orvelin/Registry\n"
                         : ""));
  }
}

// The installed agent's uninstaller, as the sample package puts it (through the system installer's
// stand-in), removes what the package installed; the installer's registry records go unless
// "/no_purge" is given; the install log stays.
TEST(Offramp, TheInstalledUninstallerRemovesThePackageAndWithoutNoPurgeTheRegistryRecords) {
  E2E_REQUIRE_SANDBOX();
  TestSupport::TempDir dir;
  E2E::MakeAgentPackage(dir / "agent.pkg");
  int status = 0;
  const Strings packaged = TestSupport::SplitLines(TestSupport::RunCommand("tar -tf " + TestSupport::ShellQuote(dir / "agent.pkg"), &status));
  ASSERT_EQ(status, 0);
  ASSERT_GE(packaged.size(), 5u);
  constexpr char Registry[] = "/Library/Application Support/Orvelin/Registry/";
  const std::pair<std::string, std::string> records[] = {
      {"Global.config", "<registry name=\"Global\"><value name=\"BrandId\" type=\"TString\">\"acme\"</value></registry>\n"},
      {"Installer.config", "<registry name=\"Installer\"><value name=\"UID\" type=\"TString\">\"501\"</value></registry>\n"},
  };
  for (const bool purge : {true, false}) {
    SCOPED_TRACE(purge ? "/confirm" : "/confirm /no_purge");
    Sandbox sandbox;
    sandbox.Copy(dir / "agent.pkg", "/var/tmp/agent.pkg");
    ASSERT_EQ(sandbox.Run({"installer", "-verboseR", "-package", "/var/tmp/agent.pkg", "-target", "LocalSystem"}).status, 0);
    for (const std::string& path : packaged) ASSERT_TRUE(sandbox.Exists("/" + path)) << path;
    for (const auto& [file, content] : records) sandbox.Write(Registry + file, content);
    sandbox.Write(Registry + std::string("Other.config"), "<registry name=\"Other\"/>\n");  // not the installer's
    sandbox.Write(InstallLog, "earlier lines\n");

    const RunResult run = sandbox.Run(purge ? Strings{E2E::UninstallerPath, "/confirm"}
                                            : Strings{E2E::UninstallerPath, "/confirm", "/no_purge"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& path : packaged) EXPECT_FALSE(sandbox.Exists("/" + path)) << path;
    EXPECT_FALSE(sandbox.Exists("/Library/Application Support/Morvalquinte"));
    for (const auto& [file, content] : records) {
      if (purge)
        EXPECT_FALSE(sandbox.Exists(Registry + file)) << file;
      else
        EXPECT_EQ(sandbox.Read(Registry + file), content);
    }
    EXPECT_TRUE(sandbox.Exists(Registry + std::string("Other.config")));
    EXPECT_EQ(sandbox.Read(InstallLog).rfind("earlier lines\nRemoving Vexlo Protect (--confirm", 0), 0u);
  }
}

TEST(Offramp, AScriptEndedByASignalGivesTheSignalsNumber) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string offramp = E2E::PlaceUninstaller(sandbox);
  sandbox.SetMode("uninstall", "signal");
  const RunResult run = sandbox.Run({offramp, "/confirm"});
  EXPECT_EQ(run.status, 15) << run.err;
  EXPECT_EQ(ScriptCalls(sandbox).size(), 1u);
}

// Started under nohup in a session of its own, the uninstaller passes nohup's ignore on: a hang-up of
// the whole group while the script runs ends neither the script nor the removal.
TEST(Offramp, AHangUpOfTheGroupSparesTheScriptOfANohupRun) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string offramp = E2E::PlaceUninstaller(sandbox);
  sandbox.SetMode("uninstall", "hold");
  const std::string script =
      "setsid nohup \"$0\" /confirm </dev/null >/dev/null 2>&1 &\n"
      "until grep -qa uninstall.sh /rigs/calls.log 2>/dev/null; do sleep 0.05; done\n"
      "kill -HUP -- -$!\n"
      "touch /rigs/uninstall.go\n"
      "wait $!\n";
  const RunResult run = sandbox.Run({"/bin/bash", "-c", script, offramp});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ScriptCalls(sandbox).size(), 1u);
  EXPECT_FALSE(sandbox.Exists("/Library/Application Support/Morvalquinte"));
}

TEST(Offramp, AMissingLogIsCreatedBeforeTheScriptRuns) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string offramp = E2E::PlaceUninstaller(sandbox);
  const RunResult run = sandbox.Run({offramp, "/confirm"});
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(stat(sandbox.Host(InstallLog).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(sandbox.Read(InstallLog).find("Removing Vexlo Protect (--confirm)\n"), 0u);
}

// The uninstaller keeps the installer's rule for root's install log.
TEST(Offramp, TheInstallLogIsWritableByRootAloneWhateverTheUmask) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::InstallLogMode& c : E2E::InstallLogModeCases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " + std::to_string(c.existing));
    Sandbox sandbox;
    unsigned mode = 0;
    const RunResult run = E2E::RunWithLogMode(sandbox, c, E2E::PlaceUninstaller(sandbox), "/confirm", &mode);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mode, c.mode);
    EXPECT_NE(sandbox.Read(InstallLog).find("Removing Vexlo Protect (--confirm)\n"), std::string::npos);
  }
}

TEST(Offramp, WithoutALogOrAScriptNothingRunsAndTheExitCodeIsOne) {
  E2E_REQUIRE_SANDBOX();
  {
    SCOPED_TRACE("a folder in place of the log");
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    sandbox.MakeFolder(InstallLog);
    const RunResult run = sandbox.Run({offramp, "/confirm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(TestSupport::LogEntries(run.err, "Offramp"), Strings{"Failed to open log file!\n"}) << run.err;
    EXPECT_TRUE(ScriptCalls(sandbox).empty());
  }
  {
    SCOPED_TRACE("a log folder where nothing can be made");
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    TestSupport::TempDir empty;
    sandbox.Bind(empty.path(), "/var/log");  // read-only
    const RunResult run = sandbox.Run({offramp, "/confirm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(TestSupport::LogEntries(run.err, "Offramp"), Strings{"Failed to create log file!\n"}) << run.err;
  }
  for (const bool executable : {false, true}) {
    SCOPED_TRACE(executable ? "no script" : "a script that cannot be executed");
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox, false);
    if (!executable) sandbox.Write(std::string(E2E::UninstallerBundle) + "/Contents/Resources/uninstall.sh", "#!/bin/sh\n");
    const RunResult run = sandbox.Run({offramp, "/confirm"});
    EXPECT_EQ(run.status, 1);
    const std::optional<Strings> entries = TestSupport::LogEntries(run.err, "Offramp");
    ASSERT_TRUE(entries && entries->size() == 1u) << run.err;
    EXPECT_EQ(entries->front().rfind("Failed to launch the uninstall script: ", 0), 0u) << entries->front();
    // The log was made ready all the same.
    EXPECT_EQ(sandbox.Read(InstallLog), "");
  }
}

TEST(Offramp, WithoutConfirmTheWindowedRunStarts) {
  E2E_REQUIRE_SANDBOX();
  for (const Strings& arguments : {Strings{}, Strings{"--no_purge"}, Strings{"--CONFIRM"}, Strings{"confirm"},
                                   Strings{"-confirm", "/no_purge"}}) {
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.front());
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    Strings report;
    const RunResult run =
        E2E::RunWithWindowDriver(sandbox, Concat({offramp}, arguments), "wait-shown window\nclick buttonCancel\n", &report);
    // The confirmation window, and Cancel ends the application.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report, (Strings{"shown window", "hidden window"}));
    EXPECT_TRUE(ScriptCalls(sandbox).empty());
    EXPECT_FALSE(sandbox.Exists(InstallLog));
  }
}

TEST(Offramp, AWindowedRunWithoutADisplaySaysWhyAndEndsWithOne) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::NoDisplay& c : E2E::NoDisplayCases) {
    SCOPED_TRACE(c.why);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    const RunResult run = sandbox.Run({offramp}, c.environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "The uninstaller window cannot be shown: " + c.why + "\n");
    EXPECT_TRUE(ScriptCalls(sandbox).empty());
  }
}

// A display whose server accepts and never gives the window system all it needs ends the run too,
// instead of holding it for ever, and says so in time.
TEST(Offramp, ADisplayThatNeverAnswersEndsTheRun) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::SilentDisplay& c : E2E::SilentDisplayCases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    const RunResult run = sandbox.Run(E2E::BesideSilentDisplay(sandbox, c, offramp), c.Environment());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "The uninstaller window cannot be shown: " + c.Silence() + "\n");
    EXPECT_TRUE(ScriptCalls(sandbox).empty());
  }
}

// A server that refuses connections (the check's, or only the later ones) with a reason
// that holds a forged line: the reason, which the window system's library prints itself, is shown as
// entries of the uninstaller, escaped.
TEST(Offramp, AServersRefusalWritesNoLineOfItsOwn) {
  E2E_REQUIRE_SANDBOX();
  // A server that refuses the check itself, and one that answers the check and refuses the later
  // connections (the watch's and the window system's).
  for (const char* mode : {"refuse", "refuse-later"}) {
    SCOPED_TRACE(mode);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    const E2E::SilentDisplay display{"", "unix:/tmp/.X11-unix/X80", mode, ":80"};
    const RunResult run = sandbox.Run(E2E::BesideSilentDisplay(sandbox, display, offramp), {"DISPLAY=:80"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("The uninstaller window cannot be shown: "), std::string::npos) << run.err;
    EXPECT_EQ(E2E::ForgedLines(run.err, {"2026-01-01 00:00:00 FORGED"}), Strings{}) << run.err;
    const Strings entries = E2E::SystemLogLines(run.err, "Offramp");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "refused"), entries.end()) << run.err;
    EXPECT_NE(std::find(entries.begin(), entries.end(), "2026-01-01 00:00:00 FORGED\\x1B[2J"), entries.end()) << run.err;
    EXPECT_TRUE(ScriptCalls(sandbox).empty());
  }
}

// A display whose server answers, however slow the start: the bound on the window system's start
// ends with the start, and the windowed run goes on until the watchdog ends it. A refusal of the watch's
// connection, which its library prints, is shown only as entries, escaped.
TEST(Offramp, ADisplayThatAnswersKeepsTheRunGoing) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::SlowStart& c : E2E::SlowStartCases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    const RunResult run = sandbox.Run(E2E::BesideXServer(sandbox, c, offramp));
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_EQ(run.err.find("cannot be shown"), std::string::npos) << run.err;
    EXPECT_TRUE(ScriptCalls(sandbox).empty());
    EXPECT_EQ(sandbox.Exists("/tmp/bus-launched"), !c.sessionBusLaunch.empty());
    EXPECT_EQ(E2E::ForgedLines(run.err, {"2026-01-01 00:00:00 FORGED"}), Strings{}) << run.err;
    const Strings entries = E2E::SystemLogLines(run.err, "Offramp");
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "2026-01-01 00:00:00 FORGED\\x1B[2J") != entries.end(),
              c.RefusesTheWatch())
        << run.err;
  }
}

TEST(Offramp, ANonRootStartRelaunchesItselfWithOneEmptyArgument) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string offramp = E2E::PlaceUninstaller(sandbox);
  const RunResult run = sandbox.Run(Concat(AsNobody, {offramp, "/confirm", "/no_purge"}), {"DISPLAY=:3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "started as user ...\n");
  const std::vector<Call> calls = sandbox.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "pkcheck");
  EXPECT_EQ(calls[0].uid, 65534);
  EXPECT_EQ(calls[1].tool, "pkexec");
  EXPECT_EQ(calls[1].args, (Strings{"/usr/bin/env", "DISPLAY=:3", "LANG=C.UTF-8", offramp, ""}));
  EXPECT_FALSE(sandbox.Exists(InstallLog));
}

TEST(Offramp, ARefusedRightEndsWithItsStatus) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    const char* pkcheck;
    const char* pkexec;
    std::string line;
    int status;  // the low 8 bits of the target system's number
  };
  const Case cases[] = {
      {"deny", "grant", "AuthorizationCopyRights failed with -60005", -60005 & 0xFF},
      {"dismiss", "grant", "AuthorizationCopyRights failed with -60006", -60006 & 0xFF},
      {"grant", "refuse", "AuthorizationExecuteWithPrivileges failed with -60005", -60005 & 0xFF},
      {"grant", "missing", "AuthorizationExecuteWithPrivileges failed with -60031", -60031 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pkcheck) + "/" + c.pkexec);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    sandbox.SetMode("pkcheck", c.pkcheck);
    sandbox.SetMode("pkexec", c.pkexec);
    const RunResult run = sandbox.Run(Concat(AsNobody, {offramp}));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind("started as user ...\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.line + "\n"), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

// Outside text writes no line of its own into the install log or onto the terminal: the executable's
// name in front of the uninstaller's entries, and locale variables whose values are no locale names,
// which neither the uninstaller nor its script takes (the script's shell would quote the value raw in
// the install log). The uninstaller says which it dropped, escaped.
TEST(Offramp, OutsideTextWritesNoLineOfItsOwn) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  (void)E2E::PlaceUninstaller(sandbox);
  const std::string renamed =
      std::string(E2E::UninstallerBundle) + "/Contents/MacOS/Off\n2026-01-01 00:00:00 FORGED\xE2\x80\xA6";
  sandbox.Copy(TestSupport::BinaryPath("enterprise/installer/mac/Offramp.app/Contents/MacOS/Offramp"), renamed);
  sandbox.Write(InstallLog, "earlier lines\n");
  const RunResult run = sandbox.Run({renamed, "/confirm"}, {"LANG=de\n2026-01-01 00:00:00 FORGED-LANG",
                                                            "LC_ALL=de_DE\n2026-01-01 00:00:00 FORGED-LC_ALL",
                                                            "LANGUAGE=de:\x1B[2Jen", "LC_MESSAGES="});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ScriptCalls(sandbox).size(), 1u);
  const Strings forged = {"2026-01-01 00:00:00"};
  EXPECT_EQ(E2E::ForgedLines(run.err, forged), Strings{}) << run.err;
  const std::string log = sandbox.Read(InstallLog);
  EXPECT_EQ(E2E::ForgedLines(log, forged), Strings{}) << log;
  EXPECT_EQ(log.rfind("earlier lines\nRemoving Vexlo Protect (--confirm)\n", 0), 0u) << log;
  EXPECT_EQ(TestSupport::LogEntries(run.err, "Off\\n2026-01-01 00:00:00 FORGED\xE2\x80\xA6"),
            (Strings{"The locale variable LANG is not used: its value <de\\n2026-01-01 00:00:00 FORGED-LANG> is not a "
                     "locale name\n",
                     "The locale variable LC_ALL is not used: its value <de_DE\\n2026-01-01 00:00:00 FORGED-LC_ALL> is "
                     "not a locale name\n",
                     "The locale variable LANGUAGE is not used: its value <de:\\x1B[2Jen> is not a locale name\n"}))
      << run.err;
}

}  // namespace
