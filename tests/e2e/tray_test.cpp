// The tray monitor's markers and start, and the onboarding record, on machines of the sandbox (the
// agent's tray control script is the stand-in of tests/rigs/agent).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

// Holds both markers, and the registry's folder lies below it too, so a test that puts a plain
// file at this path blocks all of them.
constexpr char Markers[] = "/Library/Application Support/Orvelin";
constexpr char Suspended[] = "/Library/Application Support/Orvelin/tray_suspended";
constexpr char Disabled[] = "/Library/Application Support/Orvelin/tray_disabled";
constexpr char TrayScript[] = "/Library/Application Support/Morvalquinte/Orvelin/tray_control.sh";
using E2E::GlobalKeyFile;

// When the text does not parse as a log of engine_probe, the result is one entry that starts with
// "(not a log) " and carries the raw text, so a failed comparison shows what was printed.
Strings Entries(const std::string& log) {
  return TestSupport::LogEntries(log, "engine_probe").value_or(Strings{"(not a log) " + log});
}

// A machine with the engine probe.
struct Machine {
  Machine() : probe(E2E::PlaceEngineProbe(sandbox)) {}
  // Each call is a new run on the same machine, so files that one run leaves behind are there for
  // the next.
  RunResult Probe(const Strings& arguments) {
    Strings command{probe};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return sandbox.Run(command);
  }
  // Must stay declared before `probe`: members are initialised in declaration order, and the
  // constructor passes this one to PlaceEngineProbe.
  Sandbox sandbox;
  std::string probe;
};

TEST(Tray, TheSuspendedMarkerAndItsFolderAreMadeOnce) {
  // Comes before the machine is made, because the skip returns from the test body and nothing
  // after it runs.
  E2E_REQUIRE_SANDBOX();
  Machine machine;
  const Sandbox& sandbox = machine.sandbox;
  // Every such machine has this folder.
  sandbox.MakeFolder("/Library/Application Support");
  RunResult run = machine.Probe({"tray", "suspend"});
  EXPECT_EQ(run.out, "tray 1\n") << run.err;
  EXPECT_EQ(Entries(run.err), (Strings{"CreateTraySuspendedMarker: no access to " + std::string(Markers) + ", creating\n",
                                       "CreateTraySuspendedMarker: OK " + std::string(Suspended) + " created successfully\n"}));
  struct stat info {};
  ASSERT_EQ(stat(sandbox.Host(Markers).c_str(), &info), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a folder
  // with mode 040755 compares as 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(sandbox.Read(Suspended), "");

  // The second run finds the first one's marker: it still answers 1, but logs a single entry and
  // nothing about the folder.
  run = machine.Probe({"tray", "suspend"});
  EXPECT_EQ(run.out, "tray 1\n");
  EXPECT_EQ(Entries(run.err), Strings{"CreateTraySuspendedMarker: OK " + std::string(Suspended) + " already exists\n"});
}

TEST(Tray, AMarkerThatCannotBeMadeFailsWithTheReason) {
  E2E_REQUIRE_SANDBOX();
  {
    Machine machine;  // not even "/Library/Application Support"
    const RunResult run = machine.Probe({"tray", "suspend"});
    EXPECT_EQ(run.out, "tray 0\n");
    // The first line is cut off and the rest compared raw. Without any line feed, npos + 1 wraps
    // to 0 and the whole text is compared.
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1),
              "Failed to create " + std::string(Markers) + ": No such file or directory\n");
  }
  Machine machine;
  // Something exists at the folder's path, so no "creating" entry is logged; the failure comes
  // only when the marker below it is opened.
  machine.sandbox.Write(Markers, "a file, not a folder");
  const RunResult run = machine.Probe({"tray", "suspend"});
  EXPECT_EQ(run.out, "tray 0\n");
  EXPECT_EQ(Entries(run.err), Strings{"CreateTraySuspendedMarker: " + std::string(Suspended) +
                                      " open error: Not a directory (errno: 20)\n"});
}

TEST(Tray, TheDisabledMarker) {
  E2E_REQUIRE_SANDBOX();
  Machine machine;
  EXPECT_EQ(machine.Probe({"tray", "disabled"}).out, "tray 0\n");
  // An empty file is enough: the marker counts by being there, not by its content.
  machine.sandbox.Write(Disabled, "");
  EXPECT_EQ(machine.Probe({"tray", "disabled"}).out, "tray 1\n");
}

TEST(Tray, TheMonitorIsStartedThroughTheAgentsScriptWithItsTraceInTheLog) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    const char* which;
    const char* mode;
    const char* argument;
    const char* caller;
    const char* result;
  };
  const Case cases[] = {
      {"upgrade", "0", "force_enable", "EnableAndStartTrayMonitor", "tray 1\n"},
      {"first", "0", "force_first_start", "EnableAndStartTrayMonitorFirstTime", "tray 1\n"},
      {"upgrade", "2", "force_enable", "EnableAndStartTrayMonitor", "tray 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.which) + " " + c.mode);
    // A new machine for each case keeps the recorded calls apart, so exactly one is expected
    // below.
    Machine machine;
    const Sandbox& sandbox = machine.sandbox;
    sandbox.Copy(TestSupport::SourcePath("tests/rigs/agent/tray_control.sh"), TrayScript);
    sandbox.SetMode("tray_control", c.mode);
    const RunResult run = machine.Probe({"tray", c.which});
    EXPECT_EQ(run.out, c.result) << run.err;
    const std::vector<Call> calls = sandbox.Calls();
    // Stops the test here when the count is wrong, since calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "tray_control.sh");
    EXPECT_EQ(calls[0].args, Strings{c.argument});
    const Strings log = Entries(run.err);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Executing command </bin/bash -x " + std::string(TrayScript) + " " + c.argument + ">\n");
    EXPECT_EQ(log.back(), "ExecuteWithOutput: process exited with code " + std::string(c.mode) + "\n");
    const std::string caller = std::string(c.caller) + ": ";
    // `said` is the script's own output and `traced` the line bash -x prints for the echo command.
    // Both must carry the caller's prefix, but may stand anywhere in the log and in either order.
    bool said = false, traced = false;
    for (const std::string& entry : log) {
      said = said || entry == caller + "tray monitor: " + c.argument + "\n";
      traced = traced || entry == caller + "+ echo 'tray monitor: " + c.argument + "'\n";
    }
    EXPECT_TRUE(said && traced) << run.err;
  }
  // Without the agent's script.
  Machine machine;
  // bash itself still starts and ends with 127, its status for a script file it cannot find.
  const RunResult run = machine.Probe({"tray", "first"});
  EXPECT_EQ(run.out, "tray 0\n");
  EXPECT_EQ(Entries(run.err).back(), "ExecuteWithOutput: process exited with code 127\n");
}

TEST(Onboarding, TheFirstChoiceIsRecordedAndKept) {
  E2E_REQUIRE_SANDBOX();
  // Both values are tried first, so a fixed default could not pass for a kept choice.
  for (const bool show : {true, false}) {
    SCOPED_TRACE(show);
    Machine machine;
    const Sandbox& sandbox = machine.sandbox;
    const std::string value = show ? "1" : "0";
    RunResult run = machine.Probe({"onboarding", value});
    EXPECT_EQ(Entries(run.err), Strings{"Done writing onboarding option (" + std::string(show ? "true" : "false") +
                                        ") into registry.\n"});
    EXPECT_EQ(E2E::RegistryValues(sandbox, GlobalKeyFile, "ZdqOnboardingAutoStart"),
              "registry Global ['TString:\"" + value + "\"']\n");
    // Asks for the opposite of the recorded choice: after "1" comes "0", and the registry must
    // still hold "1".
    run = machine.Probe({"onboarding", show ? "0" : "1"});
    EXPECT_EQ(Entries(run.err), Strings{"Onboarding option is preserved to be as it was set during the installation.\n"});
    EXPECT_EQ(E2E::RegistryValues(sandbox, GlobalKeyFile, "ZdqOnboardingAutoStart"),
              "registry Global ['TString:\"" + value + "\"']\n");
  }
}

TEST(Onboarding, RegistryFailuresGoToStandardError) {
  E2E_REQUIRE_SANDBOX();
  {
    Machine machine;
    machine.sandbox.Write("/Library/Application Support/Orvelin/Registry", "a file, not the registry's folder");
    const RunResult run = machine.Probe({"onboarding", "1"});
    // The registry cannot be read there: the query fails, and nothing is written.
    EXPECT_EQ(run.err, "Failed to read onboarding option from registry.\n");
  }
  {
    Machine machine;
    TestSupport::TempDir empty;
    // The empty folder can be read and holds no earlier choice, so the run gets as far as saving,
    // which the read-only mount refuses.
    machine.sandbox.Bind(empty.path(), "/Library/Application Support/Orvelin/Registry");  // read-only
    const RunResult run = machine.Probe({"onboarding", "1"});
    // After the registry's own report of the failed save.
    const std::string line = "Failed to write onboarding option into registry.\n";
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(run.err.size(), line.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
  }
}

}  // namespace
