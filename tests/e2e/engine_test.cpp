// The installer engine in the sandbox: the installation of a sample agent package through the system
// installer's stand-in (tests/rigs/standins/sbin/installer), with its progress, the idle-sleep hold and
// the privileged start, and the rollback through the real uninstaller that the package installed.

#include <gtest/gtest.h>

#include "tests/e2e/support/agent_package.h"
#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::Concat;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

// Inside the sandbox, where the probe's bundle keeps its package. The engine falls back to this
// path when the command line neither names a package nor forces a download, so it turns up in the
// "package" line, in the log and in the installer's arguments.
constexpr char BundledPackage[] = "/Volumes/Probe/engine_probe.app/Contents/Resources/Install.pkg";
// The folder whose presence makes an installation an upgrade. It is kept without a trailing slash,
// because the engine's log entries show one and the tests add it there themselves.
constexpr char AgentData[] = "/Library/Application Support/Morvalquinte/Orvelin/Duvalent";

using TestSupport::SplitLines;

// A text that is no log fails the test without ending it. The empty list returned then makes the
// caller's HasEntry checks fail too, instead of reading an optional without a value.
Strings Entries(const std::string& log) {
  const std::optional<Strings> entries = TestSupport::LogEntries(log, "engine_probe");
  EXPECT_TRUE(entries) << "not a log of the probe:\n" << log;
  return entries.value_or(Strings{});
}

// Whether an entry is `entry` (a stand-in's own diagnostics may follow the entry they interrupt).
bool HasEntry(const Strings& entries, const std::string& entry) { return E2E::HasEntry(entries, entry + "\n"); }

// The reasons of the idle-sleep holds taken, in order.
Strings SleepHolds(const Sandbox& sandbox) {
  Strings reasons;
  for (const Call& call : sandbox.Calls("systemd-inhibit")) {
    for (const std::string& arg : call.args) {
      // "--why=" is six characters long, so substr(6) leaves the bare reason: "--why=installer is
      // installing the package" gives "installer is installing the package". A call without such
      // an argument adds nothing to the list.
      if (arg.rfind("--why=", 0) == 0) reasons.push_back(arg.substr(6));
    }
  }
  return reasons;
}

// What the system installer must receive for the bundled package. The direct start and the
// privileged one are both compared with this list, so the two ways of starting can't drift apart.
const Strings InstallerArguments = {"-verboseR", "-package", BundledPackage, "-target", "LocalSystem"};

// The progress the stand-in's own transcript gives.
const Strings WholeProgress = {"progress 0 Preparing for installation…",
                               "progress 50 Preparing for installation…",
                               "progress 50 Writing files…",
                               "progress 625 Writing files…",
                               "progress 625 Running package scripts…",
                               "progress 1000 Running package scripts…",
                               "progress 1000 The software was successfully installed."};

// Each test gets a machine of its own with the probe and a bundled package in place. Within a test
// the machine keeps its state from run to run: recorded calls add up and an installed agent stays.
// Tests that need a clean count for each case therefore create a local Sandbox and reuse only the
// package built here.
class Engine : public testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_SANDBOX();
    E2E::MakeAgentPackage(package_ / "agent.pkg");
    // The package must have been made before this, since it goes into the bundle together with the
    // probe.
    probe_ = E2E::PlaceEngineProbe(sandbox_, package_ / "agent.pkg");
  }

  // The prefix comes before the probe's path, so it can be a command that starts the probe, as
  // E2E::AsNobody does to run it as another user.
  RunResult Probe(const Strings& arguments, const Strings& prefix = {}) const {
    return sandbox_.Run(Concat(Concat(prefix, {probe_}), arguments));
  }

  TestSupport::TempDir package_;
  Sandbox sandbox_;
  std::string probe_;
};

TEST_F(Engine, InstallsTheBundledPackageWithProgressWhileSleepIsHeldOff) {
  RunResult run = Probe({"install"});
  // The probe ends with 0 even after an installation that didn't succeed. This shows only that it
  // ran to its end; the outcome is in the "result" line.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SplitLines(run.out), Concat(Concat({"package " + std::string(BundledPackage), "upgrade 0"}, WholeProgress),
                                   {"result 0"}));
  const std::vector<Call> installs = sandbox_.Calls("installer");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].uid, 0);
  EXPECT_EQ(installs[0].args, InstallerArguments);
  // The very package, installed while the hold was in force; the hold ends with the step.
  EXPECT_EQ(sandbox_.Read("/rigs/installer.sha256"), E2E::Sha256(package_ / "agent.pkg"));
  EXPECT_EQ(sandbox_.Read("/rigs/installer.sleep"), "held\n");
  EXPECT_EQ(SleepHolds(sandbox_), Strings{"installer is installing the package"});
  EXPECT_TRUE(sandbox_.Exists(std::string(AgentData) + "/agent.conf"));

  const Strings log = Entries(run.err);
  EXPECT_TRUE(HasEntry(log, "Package path resolved to " + std::string(BundledPackage))) << run.err;
  EXPECT_TRUE(HasEntry(log, "Upgrade: 0, access(" + std::string(AgentData) + "/) = <No such file or directory>"));
  EXPECT_TRUE(HasEntry(log, "Started with empty authref"));
  EXPECT_TRUE(HasEntry(log, "Executing command </usr/sbin/installer -verboseR -package " + std::string(BundledPackage) +
                                " -target LocalSystem>"));
  EXPECT_TRUE(HasEntry(log, "InstallPkg: <installer: The install was successful.>"));
  EXPECT_TRUE(HasEntry(log, "ExecuteWithOutput: process exited with code 0"));

  // The agent is there now: the next installation is an upgrade.
  run = Probe({"install"});
  // The second line of output is the upgrade flag, after the package line. It is printed before
  // InstallPackage is called, so it reflects what the first run left on this machine.
  EXPECT_EQ(SplitLines(run.out).at(1), "upgrade 1");
  EXPECT_TRUE(HasEntry(Entries(run.err), "Upgrade: 1, access(" + std::string(AgentData) + "/) = <SUCCESS>"));
}

// Result 0 takes both a success line in the installer's output and exit status 0. Either one alone
// gives 2, even when the progress reached 1000.
TEST_F(Engine, TheResultNeedsTheSuccessLineAndANormalEnd) {
  struct Case {
    const char* name;
    const char* mode;
    std::string transcript;  // empty: the stand-in's own
    Strings progress;
    int result;
  };
  // A percentage becomes promille: "installer:%50.0" gives "progress 500 ". The space at the end
  // belongs there, because that transcript names no phase and the probe prints an empty one. A
  // phase line before any percentage is reported at 0, as in "progress 0 Upgrading".
  const Case cases[] = {
      {"success line, exit 0", "ok", "", WholeProgress, 0},
      {"success line, exit 1", "fail", "", WholeProgress, 2},
      {"success line, killed", "signal", "", WholeProgress, 2},
      {"no success line, exit 0", "ok", "installer:%50.0\ninstaller: Error - The package is damaged.\n",
       {"progress 500 "}, 2},
      {"upgrade line", "ok", "installer:PHASE:Upgrading\ninstaller: The upgrade was successful.\n",
       {"progress 0 Upgrading"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so that neither the mode nor a written transcript carries over
    // to the next one.
    Sandbox sandbox;
    const std::string probe = E2E::PlaceEngineProbe(sandbox, package_ / "agent.pkg");
    sandbox.SetMode("installer", c.mode);
    if (!c.transcript.empty()) sandbox.Write("/rigs/installer.out", c.transcript);
    const RunResult run = sandbox.Run({probe, "install"});
    EXPECT_EQ(run.status, 0) << run.err;
    const Strings out = SplitLines(run.out);
    // The comparison below starts at the third line, past "package" and "upgrade". With fewer
    // lines its iterator would lie outside the vector, so the test has to stop here.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Strings(out.begin() + 2, out.end()), Concat(c.progress, {"result " + std::to_string(c.result)}));
  }
}

TEST_F(Engine, AsAnotherUserWithoutAuthorizationNothingIsStarted) {
  const RunResult run = Probe({"install"}, E2E::AsNobody);
  // Result 1 means that the installer was never started, unlike 2, where it ran and didn't
  // succeed. The package and the upgrade flag are found without root, so their lines still appear.
  EXPECT_EQ(SplitLines(run.out), (Strings{"package " + std::string(BundledPackage), "upgrade 0", "result 1"}));
  EXPECT_TRUE(HasEntry(Entries(run.err), "Must be root when running without authref!")) << run.err;
  EXPECT_TRUE(sandbox_.Calls("installer").empty());
}

TEST_F(Engine, ThePrivilegedStartReadsTheInstallersOutputAndWaitsForIt) {
  struct Case {
    const char* pkexec;
    const char* installer;
    Strings progress;
    int result;
  };
  // With a refused start there is no progress, so the output is just the package, the upgrade flag
  // and "result 1". An installer that was started and failed still gives 2, which shows that its
  // exit status comes back through the privileged start.
  const Case cases[] = {
      {"run", "ok", WholeProgress, 0},
      {"run", "fail", WholeProgress, 2},
      {"refuse", "ok", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pkexec) + "/" + c.installer);
    Sandbox sandbox;
    const std::string probe = E2E::PlaceEngineProbe(sandbox, package_ / "agent.pkg");
    sandbox.SetMode("pkexec", c.pkexec);
    sandbox.SetMode("installer", c.installer);
    const RunResult run = sandbox.Run({probe, "install", "--authref"});
    EXPECT_EQ(run.status, 0) << run.err;
    const Strings out = SplitLines(run.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Strings(out.begin() + 2, out.end()), Concat(c.progress, {"result " + std::to_string(c.result)}));
    const Strings log = Entries(run.err);
    EXPECT_TRUE(HasEntry(log, "Started with filled authref")) << run.err;
    const std::vector<Call> pkexec = sandbox.Calls("pkexec");
    ASSERT_EQ(pkexec.size(), 1u);
    // pkexec hands its program only a minimal environment, so the language is set through
    // /usr/bin/env on the command line itself. The installer's own arguments follow unchanged.
    EXPECT_EQ(pkexec[0].args, Concat({"/usr/bin/env", "LANG=C.UTF-8", "/usr/sbin/installer"}, InstallerArguments));
    if (c.result == 1) {
      EXPECT_TRUE(HasEntry(log, "InstallPkg: AuthorizationExecuteWithPrivileges failed with -60005"));
      EXPECT_TRUE(sandbox.Calls("installer").empty());
    }
  }
}

TEST_F(Engine, PackageSources) {
  struct Case {
    Strings arguments;
    std::string package;
  };
  // A forced download wins over a given package and over the bundled one, and leaves no path until
  // something is downloaded: "(null)". Both "1" and "true" force it, while "0" counts as not
  // given.
  const Case cases[] = {
      {{}, BundledPackage},
      {{"--", "--package", "/tmp/given.pkg"}, "/tmp/given.pkg"},
      {{"--", "--force-download=1"}, "(null)"},
      {{"--", "--force-download=true", "--package", "/tmp/given.pkg"}, "(null)"},
      {{"--", "--force-download=0"}, BundledPackage},
  };
  for (const Case& c : cases) {
    // Only the first line of output matters here, and it is printed before the installation
    // begins. How the installation ends is left unchecked.
    sandbox_.SetMode("installer", "fail");
    const RunResult run = Probe(Concat({"install"}, c.arguments));
    ASSERT_FALSE(run.out.empty()) << run.err;
    EXPECT_EQ(SplitLines(run.out).at(0), "package " + c.package) << run.err;
  }
  // A bundle without a package has none.
  Sandbox bare;
  const RunResult run = bare.Run({E2E::PlaceEngineProbe(bare), "install"});
  ASSERT_FALSE(run.out.empty()) << run.err;
  EXPECT_EQ(SplitLines(run.out).at(0), "package (null)") << run.err;
}

// The system installer refuses a path that holds no package, so a wrong path shows.
TEST_F(Engine, APackageThatIsNotThereIsRefused) {
  const RunResult run = Probe({"install", "--", "--package", "/tmp/missing.pkg"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The path is passed on without a check of its own: the installer is started, refuses it and
  // exits with 1, hence result 2 and not 1.
  EXPECT_EQ(SplitLines(run.out), (Strings{"package /tmp/missing.pkg", "upgrade 0", "result 2"}));
  const Strings log = Entries(run.err);
  EXPECT_TRUE(HasEntry(log, "InstallPkg: <installer: Error - the package path specified was invalid: '/tmp/missing.pkg'.>"))
      << run.err;
  EXPECT_TRUE(HasEntry(log, "ExecuteWithOutput: process exited with code 1"));
  EXPECT_EQ(sandbox_.Calls("installer").size(), 1u);
  EXPECT_FALSE(sandbox_.Exists(AgentData));
}

TEST_F(Engine, RollbackRunsTheInstalledUninstallerWithConfirm) {
  // The package brings the uninstaller that the rollback runs, so without a finished installation
  // there would be nothing to test.
  ASSERT_EQ(SplitLines(Probe({"install"}).out).back(), "result 0");
  ASSERT_TRUE(sandbox_.Exists(E2E::UninstallerPath));

  RunResult run = Probe({"rollback"});
  EXPECT_EQ(run.out, "rollback 1\n") << run.err;
  const std::vector<Call> scripts = sandbox_.Calls("uninstall.sh");
  ASSERT_EQ(scripts.size(), 1u);
  // The option changes its form on the way: the engine calls the uninstaller with "/confirm", and
  // the uninstaller calls its script with "--confirm".
  EXPECT_EQ(scripts[0].args, Strings{"--confirm"});
  EXPECT_FALSE(sandbox_.Exists(AgentData));
  EXPECT_FALSE(sandbox_.Exists(E2E::UninstallerPath));
  EXPECT_EQ(sandbox_.Read(E2E::InstallLogPath),
            "Removing Vexlo Protect (--confirm)\nuninstall: removing /Library/Application Support/Morvalquinte/Orvelin\n"
            "uninstall: removing the installer's records in /Library/Application Support/Orvelin/Registry\n");
  const Strings log = Entries(run.err);
  EXPECT_TRUE(HasEntry(log, "RollbackInstallation: called")) << run.err;
  EXPECT_TRUE(HasEntry(log, "Executing command <" + std::string(E2E::UninstallerPath) + " /confirm>"));
  // The calls of both runs on this machine are listed, so the hold of the installation comes
  // before that of the rollback.
  EXPECT_EQ(SleepHolds(sandbox_),
            (Strings{"installer is installing the package", "installer is rolling back the installation"}));

  // The uninstaller's status decides (the removal took the uninstaller too: installed again).
  ASSERT_EQ(SplitLines(Probe({"install"}).out).back(), "result 0");
  sandbox_.SetMode("uninstall", "4");
  run = Probe({"rollback"});
  EXPECT_EQ(run.out, "rollback 0\n");
  EXPECT_TRUE(HasEntry(Entries(run.err), "ExecuteWithOutput: process exited with code 4"));
}

TEST_F(Engine, RollbackFailuresReachTheLog) {
  // No uninstaller at all.
  RunResult run = Probe({"rollback"});
  EXPECT_EQ(run.out, "rollback 0\n");
  // 127 is the status a shell gives for a command it can't find. It tells this case from the next
  // one, where the uninstaller does start and itself ends with 1.
  EXPECT_TRUE(HasEntry(Entries(run.err), "ExecuteWithOutput: process exited with code 127")) << run.err;

  // An uninstaller without its script: its own log lines come back as "uninst:" entries.
  E2E::PlaceUninstaller(sandbox_, false);
  run = Probe({"rollback"});
  EXPECT_EQ(run.out, "rollback 0\n");
  bool reported = false;
  for (const std::string& entry : Entries(run.err)) {
    // The parts between these fragments vary, so the entry can't be compared as a whole. All three
    // conditions must hold for the same entry; fragments spread over several entries don't count.
    reported = reported || (entry.rfind("uninst: ", 0) == 0 &&
                            entry.find(" Offramp[") != std::string::npos &&
                            entry.find("] Failed to launch the uninstall script: ") != std::string::npos);
  }
  EXPECT_TRUE(reported) << run.err;
  EXPECT_TRUE(HasEntry(Entries(run.err), "ExecuteWithOutput: process exited with code 1"));
}

}  // namespace
