// The real installer's start-up in the sandbox: the relaunch with administrator rights through the
// polkit stand-ins, the install log, and the record of the user who launched it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

using E2E::AsNobody;
using E2E::Concat;
constexpr char RegistryFile[] = "/Library/Application Support/Orvelin/Registry/Installer.config";
constexpr const char* InstallLog = E2E::InstallLogPath;

// The text of each entry the installer wrote in the system log's format.
Strings Entries(const std::string& log) {
  const std::optional<Strings> entries = TestSupport::LogEntries(log, "Onramp");
  EXPECT_TRUE(entries) << "not a log of the installer:\n" << log;
  return entries.value_or(Strings{});
}

// Whether `text` is a decimal number.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The "UID" values of the installer's registry file.
std::string RecordedUid(const Sandbox& sandbox) { return E2E::RegistryValues(sandbox, RegistryFile, "UID"); }

TEST(Startup, ANonRootStartRelaunchesThroughPkexecWithTheSameArguments) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  const RunResult run = sandbox.Run(Concat(AsNobody, {onramp, "--unattended", "-b", "43000", "", "a b"}),
                                    {"DISPLAY=:7", "LANG=de_DE.UTF-8", "QT_PLUGIN_PATH=/tmp/plugins",
                                     "ORVELIN_SAFE_ASSERT_LOGFILE=/etc/passwd", "PKEXEC_UID=0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The machine's registry is root's: this copy cannot even make its folders, so the look-up before the
  // record fails (its elevated copy records it).
  EXPECT_EQ(Entries(run.err), Strings{"uid: 65534 euid:65534\nFailed to read if uid exist from registry to write.\n"});
  EXPECT_FALSE(sandbox.Exists("/Library/Application Support"));

  const std::vector<Call> calls = sandbox.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "pkcheck");
  EXPECT_EQ(calls[0].uid, 65534);
  ASSERT_EQ(calls[0].args.size(), 6u);
  EXPECT_EQ(Strings(calls[0].args.begin(), calls[0].args.begin() + 3),
            (Strings{"--action-id", "org.freedesktop.policykit.exec", "--process"}));
  // The process polkit checks: the installer, by id, start time and user.
  const std::string process = calls[0].args[3];
  const std::string pid = std::to_string(calls[0].parent) + ",";
  EXPECT_EQ(process.substr(0, pid.size()), pid) << process;
  EXPECT_TRUE(process.size() > pid.size() + 6 && process.compare(process.size() - 6, 6, ",65534") == 0 &&
              IsNumber(process.substr(pid.size(), process.size() - pid.size() - 6)))
      << process;
  EXPECT_EQ(Strings(calls[0].args.begin() + 4, calls[0].args.end()),
            (Strings{"--allow-user-interaction", "--enable-internal-agent"}));

  EXPECT_EQ(calls[1].tool, "pkexec");
  EXPECT_EQ(calls[1].uid, 65534);
  EXPECT_EQ(calls[1].parent, calls[0].parent);
  EXPECT_EQ(calls[1].args, (Strings{"/usr/bin/env", "DISPLAY=:7", "LANG=de_DE.UTF-8", onramp, "--unattended", "-b",
                                    "43000", "", "a b"}));
}

// A copy whose file name holds a line break relaunches like any other: polkit is told the process by
// its start time all the same, the copy's entries show the name escaped, and the relaunch names the
// copy.
TEST(Startup, ACopyWithALineBreakInItsNameRelaunchesItself) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  (void)E2E::PlaceInstaller(sandbox);
  const std::string name = "On\n2026-01-01 00:00:00 FORGED";
  const std::string folder = "/Volumes/Orvelin/Onramp.app/Contents/MacOS/";
  std::filesystem::copy_file(sandbox.Scratch() + "/installer/Onramp.app/Contents/MacOS/Onramp",
                             sandbox.Scratch() + "/installer/Onramp.app/Contents/MacOS/" + name);
  const RunResult run = sandbox.Run(Concat(AsNobody, {folder + name, "-a"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(TestSupport::LogEntries(run.err, "On\\n2026-01-01 00:00:00 FORGED"),
            Strings{"uid: 65534 euid:65534\nFailed to read if uid exist from registry to write.\n"})
      << run.err;
  const std::vector<Call> calls = sandbox.Calls();
  ASSERT_EQ(calls.size(), 2u) << run.err;
  EXPECT_EQ(calls[0].tool, "pkcheck");
  EXPECT_EQ(calls[1].args, (Strings{"/usr/bin/env", "LANG=C.UTF-8", folder + name, "-a"}));
}

TEST(Startup, ARelaunchWithoutArgumentsPassesNone) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  const RunResult run = sandbox.Run(Concat(AsNobody, {onramp}));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Call> calls = sandbox.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args, (Strings{"/usr/bin/env", "LANG=C.UTF-8", onramp}));
}

TEST(Startup, RefusedRightsEndWithOneAndNoRelaunch) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    const char* pkcheck;
    const char* pkexec;
    int status;
    Strings log;  // after the uid entry and the registry line
    std::size_t calls;
  };
  const Case cases[] = {
      {"deny", "grant", 1, {"AuthorizationCopyRights failed with -60005\n", "GetAuthorization failed\n"}, 1},
      {"dismiss", "grant", 1, {"AuthorizationCopyRights failed with -60006\n", "GetAuthorization failed\n"}, 1},
      {"challenge", "grant", 1, {"AuthorizationCopyRights failed with -60007\n", "GetAuthorization failed\n"}, 1},
      {"error", "grant", 1, {"AuthorizationCopyRights failed with -60008\n", "GetAuthorization failed\n"}, 1},
      {"grant", "refuse", 1, {"AuthorizationExecuteWithPrivileges failed with -60005\n"}, 2},
      {"grant", "missing", 1, {"AuthorizationExecuteWithPrivileges failed with -60031\n"}, 2},
      // pkexec replaced itself with the program, which then failed: the relaunch itself worked.
      {"grant", "exec", 0, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pkcheck) + "/" + c.pkexec);
    Sandbox sandbox;
    const std::string onramp = E2E::PlaceInstaller(sandbox);
    sandbox.SetMode("pkcheck", c.pkcheck);
    sandbox.SetMode("pkexec", c.pkexec);
    const RunResult run = sandbox.Run(Concat(AsNobody, {onramp, "-a"}));
    EXPECT_EQ(run.status, c.status);
    const Strings entries = Entries(run.err);
    ASSERT_GE(entries.size(), 1u) << run.err;
    // A stand-in's own diagnostics follow the entry they interrupt.
    Strings texts;
    for (std::size_t i = 1; i < entries.size(); ++i) texts.push_back(entries[i].substr(0, entries[i].find('\n') + 1));
    EXPECT_EQ(texts, c.log) << run.err;
    EXPECT_EQ(sandbox.Calls().size(), c.calls);
  }
}

TEST(Startup, ARootStartWritesTheBannerToTheSystemsInstallLog) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  for (int round = 0; round < 2; ++round) {
    const RunResult run = sandbox.Run({onramp, "--unattended"});
    // The machine reports no system version: the run stops at its prerequisites with 1.
    EXPECT_EQ(run.status, 1);
    const Strings entries = Entries(run.err);
    ASSERT_EQ(entries.size(), 1u) << run.err;
    EXPECT_EQ(entries[0], "uid: 0 euid:0\nOpening log file /var/log/orvelin_install.log\n");
  }
  const Strings log = Entries(sandbox.Read(InstallLog));
  const Strings one = {"\n\n",
                       "------- Started 26.10.43461 --------\n",
                       "Launched with arguments: (\n    \"" + std::string(onramp) + "\",\n    \"--unattended\"\n)\n",
                       "Starting unattended installation\n"};
  EXPECT_EQ(log, Concat(one, one));
  // Started as root directly: nobody to record.
  EXPECT_EQ(RecordedUid(sandbox), "(no file)");
  EXPECT_TRUE(sandbox.Calls().empty());
}

TEST(Startup, TheElevatedCopyRecordsTheLaunchingUserOnce) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  RunResult run = sandbox.Run({onramp, "--unattended"}, {"PKEXEC_UID=1234"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(RecordedUid(sandbox), "registry Installer ['TString:\"1234\"']\n");
  EXPECT_EQ(Entries(sandbox.Read(InstallLog)).at(1), "------- Started 26.10.43461 --------\n");

  // Recorded once: a later elevation by another user, or a start by that user, changes nothing.
  run = sandbox.Run({onramp, "--unattended"}, {"PKEXEC_UID=99"});
  EXPECT_EQ(RecordedUid(sandbox), "registry Installer ['TString:\"1234\"']\n");
  run = sandbox.Run(Concat(AsNobody, {onramp, "-a"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Entries(run.err), Strings{"uid: 65534 euid:65534\n"});
  EXPECT_EQ(RecordedUid(sandbox), "registry Installer ['TString:\"1234\"']\n");
}

// Locale variables whose values are no locale names stay behind, whatever reads them next (libraries
// quote such a value in their warnings): the elevated copy is not given them and the copy that asks
// for it names them on the terminal; a copy started as root names them in the install log, escaped. An
// empty value, and a list of languages, are locale values. An LC_* name that no library reads is none
// of them: a secret in it (ssh passes every such name on) is neither dropped nor named.
TEST(Startup, LocaleVariablesThatAreNoLocaleNamesAreDropped) {
  E2E_REQUIRE_SANDBOX();
  const Strings environment = {"LANG=de_DE.UTF-8\n2026-01-01 00:00:00 FORGED",
                               "LANGUAGE=de:en_GB:fr",
                               "LC_ALL=",
                               "LC_MESSAGES=../../tmp/x",
                               "LC_TIME=de\xE2\x80\xA8"
                               "2026-01-01 00:00:00 FORGED",
                               "LC_DEPLOY_TOKEN=ghp_Zq9/xY+k3T="};
  const Strings dropped = {
      "The locale variable LANG is not used: its value <de_DE.UTF-8\\n2026-01-01 00:00:00 FORGED> is not a locale "
      "name\n",
      "The locale variable LC_MESSAGES is not used: its value <../../tmp/x> is not a locale name\n",
      "The locale variable LC_TIME is not used: its value <de\\u20282026-01-01 00:00:00 FORGED> is not a locale "
      "name\n"};
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  {
    SCOPED_TRACE("a start that is not root");
    const RunResult run = sandbox.Run(Concat(AsNobody, {onramp, "-a"}), environment);
    EXPECT_EQ(run.status, 0) << run.err;
    Strings entries = Concat({"uid: 65534 euid:65534\n"}, dropped);
    entries.back() += "Failed to read if uid exist from registry to write.\n";
    EXPECT_EQ(Entries(run.err), entries);
    EXPECT_EQ(run.err.find("ghp_"), std::string::npos) << run.err;
    const std::vector<Call> calls = sandbox.Calls("pkexec");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Strings{"/usr/bin/env", "LANGUAGE=de:en_GB:fr", "LC_ALL=", onramp, "-a"}));
  }
  {
    SCOPED_TRACE("a start as root");
    const RunResult run = sandbox.Run({onramp, "--unattended"}, environment);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Entries(run.err), Strings{"uid: 0 euid:0\nOpening log file /var/log/orvelin_install.log\n"});
    const std::string log = sandbox.Read(InstallLog);
    EXPECT_EQ(E2E::ForgedLines(log, {"2026-01-01 00:00:00"}), Strings{}) << log;
    EXPECT_EQ(log.find("ghp_"), std::string::npos) << log;
    const Strings entries = Entries(log);
    ASSERT_EQ(entries.size(), 7u) << log;
    EXPECT_EQ(Strings(entries.begin() + 3, entries.end() - 1), dropped);
    EXPECT_EQ(entries.back(), "Starting unattended installation\n");
  }
}

// Without a display, or with one that cannot be reached, the windowed run ends with 1 and says why on
// the terminal: on standard output, as standard error is the install log by then, and in the log.
TEST(Startup, AWindowedRunWithoutADisplaySaysWhyOnTheTerminal) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::NoDisplay& c : E2E::NoDisplayCases) {
    SCOPED_TRACE(c.why);
    Sandbox sandbox;
    const std::string onramp = E2E::PlaceInstaller(sandbox);
    const RunResult run = sandbox.Run({onramp}, c.environment);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string why = "The installer window cannot be shown: " + c.why + "\n";
    EXPECT_EQ(run.out, why);
    const Strings log = Entries(sandbox.Read(InstallLog));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), why);
  }
}

// A display whose server accepts and never gives the window system all it needs ends the run too,
// instead of holding it for ever, and says so in time.
TEST(Startup, ADisplayThatNeverAnswersEndsTheRun) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::SilentDisplay& c : E2E::SilentDisplayCases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string onramp = E2E::PlaceInstaller(sandbox);
    const RunResult run = sandbox.Run(E2E::BesideSilentDisplay(sandbox, c, onramp), c.Environment());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "The installer window cannot be shown: " + c.Silence() + "\n");
  }
}

// A server that refuses connections (the check's, or only the later ones) with a reason
// that holds a forged line: the window system's library prints that reason itself, and it reaches
// the install log only as entries of the installer, escaped.
TEST(Startup, AServersRefusalWritesNoLineOfItsOwn) {
  E2E_REQUIRE_SANDBOX();
  // A server that refuses the check itself, and one that answers the check and refuses the later
  // connections (the watch's and the window system's).
  for (const char* mode : {"refuse", "refuse-later"}) {
    SCOPED_TRACE(mode);
    Sandbox sandbox;
    const std::string onramp = E2E::PlaceInstaller(sandbox);
    const E2E::SilentDisplay display{"", "unix:/tmp/.X11-unix/X80", mode, ":80"};
    const RunResult run = sandbox.Run(E2E::BesideSilentDisplay(sandbox, display, onramp), {"DISPLAY=:80"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out.rfind("The installer window cannot be shown: ", 0), 0u) << run.out;
    const std::string log = sandbox.Read(InstallLog);
    for (const std::string& text : {run.out, run.err, log})
      EXPECT_EQ(E2E::ForgedLines(text, {"2026-01-01 00:00:00 FORGED"}), Strings{}) << text;
    const Strings entries = Entries(log);
    EXPECT_TRUE(E2E::HasEntry(entries, "refused\n")) << log;
    EXPECT_TRUE(E2E::HasEntry(entries, "2026-01-01 00:00:00 FORGED\\x1B[2J\n")) << log;
  }
}

// A display whose server answers, however slow the start: the bound on the window system's start
// ends with the start, and the windowed run goes on until the watchdog ends it. A refusal of the watch's
// connection, which its library prints, reaches the log only as entries, escaped.
TEST(Startup, ADisplayThatAnswersKeepsTheRunGoing) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::SlowStart& c : E2E::SlowStartCases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string onramp = E2E::PlaceInstaller(sandbox);
    const RunResult run = sandbox.Run(E2E::BesideXServer(sandbox, c, onramp));
    EXPECT_EQ(run.status, 124) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    const std::string log = sandbox.Read(InstallLog);
    const Strings entries = Entries(log);
    EXPECT_TRUE(E2E::HasEntry(entries, "Starting GUI-based installation")) << log;
    EXPECT_EQ(log.find("cannot be shown"), std::string::npos) << log;
    EXPECT_EQ(sandbox.Exists("/tmp/bus-launched"), !c.sessionBusLaunch.empty());
    EXPECT_EQ(E2E::ForgedLines(log, {"2026-01-01 00:00:00 FORGED"}), Strings{}) << log;
    EXPECT_EQ(E2E::HasEntry(entries, "2026-01-01 00:00:00 FORGED\\x1B[2J\n"), c.RefusesTheWatch()) << log;
  }
}

// The user's log path comes from HOME: a line break in it is shown escaped, writing no line of its own.
TEST(Startup, AUsersLogPathIsShownEscaped) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  const std::string home = "/tmp/h\n2026-01-01 00:00:00 FORGED";
  sandbox.MakeFolder(home + "/Library/Logs");
  ASSERT_EQ(chown(sandbox.Host(home + "/Library/Logs").c_str(), 65534, 65534), 0);
  const RunResult run = sandbox.Run(Concat(AsNobody, {onramp, "--no-reexec"}), {"HOME=" + home});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Entries(run.err),
            Strings{"uid: 65534 euid:65534\nOpening log file /tmp/h\\n2026-01-01 00:00:00 FORGED/Library/Logs/Orvelin/"
                    "orvelin_install.log\n"});
}

TEST(Startup, NoReexecRunsAsTheUserWithTheLogInTheUsersFolder) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  sandbox.MakeFolder("/tmp/home/Library/Logs");
  ASSERT_EQ(chown(sandbox.Host("/tmp/home/Library/Logs").c_str(), 65534, 65534), 0);
  RunResult run = sandbox.Run(Concat(AsNobody, {onramp, "--no-reexec"}), {"HOME=/tmp/home"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Entries(run.err),
            Strings{"uid: 65534 euid:65534\nOpening log file /tmp/home/Library/Logs/Orvelin/orvelin_install.log\n"});
  const Strings log = Entries(sandbox.Read("/tmp/home/Library/Logs/Orvelin/orvelin_install.log"));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "------- Started 26.10.43461 --------\n");
  EXPECT_EQ(log[3], "Starting GUI-based installation\n");
  // No display in this session: a clear end, not a crash of the window system.
  EXPECT_EQ(log[4], "The installer window cannot be shown: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
  EXPECT_TRUE(sandbox.Calls().empty());
  EXPECT_EQ(RecordedUid(sandbox), "(no file)");

  // A log that cannot be opened leaves standard error as it was, and the run goes on.
  run = sandbox.Run(Concat(AsNobody, {onramp, "--no-reexec", "--unattended"}), {"HOME=/nonexistent"});
  EXPECT_EQ(run.status, 1);
  const Strings entries = Entries(run.err);
  ASSERT_EQ(entries.size(), 5u) << run.err;
  EXPECT_EQ(entries[0],
            "uid: 65534 euid:65534\nOpening log file /nonexistent/Library/Logs/Orvelin/orvelin_install.log\n"
            "Failed to open log file /nonexistent/Library/Logs/Orvelin/orvelin_install.log: No such file or directory\n");
  EXPECT_EQ(entries[2], "------- Started 26.10.43461 --------\n");
}

// A user whose home folder has no "Library" yet: the log's folders are made, the user's own, and the
// log takes the run's lines instead of the terminal.
TEST(Startup, TheUsersLogFolderIsMadeWithItsParents) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string onramp = E2E::PlaceInstaller(sandbox);
  sandbox.MakeFolder("/tmp/home");
  ASSERT_EQ(chown(sandbox.Host("/tmp/home").c_str(), 65534, 65534), 0);
  const RunResult run =
      sandbox.Run(Concat(AsNobody, {"/bin/bash", "-c", "umask 022; exec \"$0\" --no-reexec --unattended", onramp}),
                  {"HOME=/tmp/home"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Entries(run.err),
            Strings{"uid: 65534 euid:65534\nOpening log file /tmp/home/Library/Logs/Orvelin/orvelin_install.log\n"});
  for (const char* folder : {"/tmp/home/Library", "/tmp/home/Library/Logs", "/tmp/home/Library/Logs/Orvelin"}) {
    struct stat status {};
    ASSERT_EQ(stat(sandbox.Host(folder).c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0755u) << folder;
    EXPECT_EQ(status.st_uid, 65534u) << folder;
  }
  const Strings log = Entries(sandbox.Read("/tmp/home/Library/Logs/Orvelin/orvelin_install.log"));
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], "------- Started 26.10.43461 --------\n");
  EXPECT_EQ(log[3], "Starting unattended installation\n");
}

// Root's install log can be written by root alone, whatever the umask and whatever rights an
// existing log had.
TEST(Startup, TheInstallLogIsWritableByRootAloneWhateverTheUmask) {
  E2E_REQUIRE_SANDBOX();
  for (const E2E::InstallLogMode& c : E2E::InstallLogModeCases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " + std::to_string(c.existing));
    Sandbox sandbox;
    unsigned mode = 0;
    const RunResult run = E2E::RunWithLogMode(sandbox, c, E2E::PlaceInstaller(sandbox), "--unattended", &mode);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(mode, c.mode);
    const Strings log = Entries(sandbox.Read(InstallLog).substr(c.existing >= 0 ? 8 : 0));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "------- Started 26.10.43461 --------\n");
  }
}

}  // namespace
