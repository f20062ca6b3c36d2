// The real uninstaller's windowed run in the sandbox, on the headless platform, its windows driven by
// the window driver (tests/rigs/window_driver): the three windows in order, the check box's script
// arguments, the product name of a white-labelled machine, the failure result and the restart offer
// with the kernel-extension stand-ins of /sys/module. Screenshots: build/screenshots/offramp-*.png.

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

using E2E::GlobalKeyFile;
constexpr const char* InstallLog = E2E::InstallLogPath;

// One argument list for each recorded run of the script, in the order of the runs. An empty result
// means that the script never ran, which is how the tests below show that nothing was removed.
std::vector<Strings> ScriptCalls(const Sandbox& sandbox) {
  std::vector<Strings> calls;
  for (const E2E::Call& call : sandbox.Calls("uninstall.sh")) calls.push_back(call.args);
  return calls;
}

// The report lines that begin with `start`.
Strings Lines(const Strings& report, const std::string& start) {
  Strings found;
  // The search may match at position 0 alone, so this is a prefix test: a line that holds `start`
  // further on is left out.
  for (const std::string& line : report)
    if (line.rfind(start, 0) == 0) found.push_back(line);
  return found;
}

// A window's appearances in the report, in order.
Strings WindowEvents(const Strings& report) {
  // The alert counts as a window here, so "shown alert" and "hidden alert" are kept too. Property
  // lines such as "window2 QWidget visible=1 ..." are dropped, which leaves the bare order of
  // appearance.
  Strings events;
  for (const std::string& line : report)
    if (line.rfind("shown ", 0) == 0 || line.rfind("hidden ", 0) == 0) events.push_back(line);
  return events;
}

// The uninstaller's own system-log entries in `output`: those of the window system, which the headless
// platform gives about what it cannot do ("This plugin does not support raise()"), left out.
Strings OwnEntries(const std::string& output) {
  Strings own;
  // The lines are taken by the program name "Offramp", so an uninstaller placed under another name
  // would give an empty list here.
  for (const std::string& line : E2E::SystemLogLines(output, "Offramp"))
    if (line.rfind("This plugin does not support ", 0) != 0) own.push_back(line);
  return own;
}

// The registry key "SOFTWARE\Orvelin\Global" with text values, as the registry keeps it.
void WriteGlobalKey(const Sandbox& sandbox, const std::vector<std::pair<std::string, std::string>>& values) {
  // Names and values go into the XML as they are, without escaping, so callers must pass text free
  // of markup characters and quotes. The inner quotes keep outer spaces visible: a value of "1 "
  // is stored with its blank.
  std::string file = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Global\">\r\n";
  for (const auto& [name, value] : values)
    file += "\t<value name=\"" + name + "\" type=\"TString\">\"" + value + "\"</value>\r\n";
  sandbox.Write(GlobalKeyFile, file + "</registry>\r\n");
}

// An uninstaller whose removal succeeds after the confirmation: the windows in order, texts and bar,
// and the script's arguments from the check box (or its label).
TEST(OfframpWindows, TheThreeWindowsInOrderAndTheCheckBoxGivesTheScriptArguments) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    std::string click;  // before Uninstall; none when empty
    Strings script;
  };
  // The order of the arguments is part of the check: here "--no_purge" comes before "--confirm",
  // while a start with "/confirm /no_purge" hands the script "--confirm" first. An untouched box
  // keeps the logs and settings; a click on the label must act like one on the box.
  const Case cases[] = {{"", {"--no_purge", "--confirm"}},
                        {"textRemoveLogsAndConfigs", {"--confirm"}},
                        {"buttonRemoveLogsAndConfigs", {"--confirm"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("clicked: " + c.click);
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    // The pictures have fixed names, so a single case takes them; otherwise each case would write
    // the same three targets. The chosen case has the box checked in its confirmation picture.
    const bool shots = c.click == "textRemoveLogsAndConfigs";
    // The driver's script is one command a line. Waiting for the window first makes sure that the
    // click and the reports below find it on the screen.
    std::string script = "wait-shown window\n";
    if (!c.click.empty()) script += "click " + c.click + "\n";
    // The reports come back in the order asked for, so this list and the expected report below
    // must be changed together. textStatus is asked for while its window is still hidden, hence
    // visible=0 and "Preparing..." in the expectation.
    script += "report buttonRemoveLogsAndConfigs\nreport window\nreport textAreYouSureToUninstallAgent\n"
              "report textAgentWillBeRemoved\nreport textRemoveLogsAndConfigs\nreport buttonCancel\n"
              "report buttonUninstall\nreport textStatus\n";
    if (shots) script += "shot window /tmp/shots/offramp-confirmation.png\n";
    // The script runs until the progress has been seen.
    sandbox.SetMode("uninstall", "hold");
    // With the script held, the progress window cannot give way to the result before its text has
    // been read.
    script += "click buttonUninstall\nwait-text textStatus Processing...\n";
    if (shots) script += "shot window1 /tmp/shots/offramp-progress.png\n";
    // Creating this file lets the held script finish. It must follow the report of textStatus:
    // released earlier, the removal could end first and the label be reported as hidden.
    script += "report textStatus\ntouch /rigs/uninstall.go\n";
    // Once the result window is up, the progress window has to be hidden and its bar full
    // (visible=0, value=100), so both are asked for after the wait.
    script += "wait-shown window2\nreport window1\nreport progressUninstall\nreport window2\nreport textAgentWasRemoved\n";
    if (shots) script += "shot window2 /tmp/shots/offramp-result-success.png\n";
    script += "click buttonClose\n";
    Strings report;
    const RunResult run = E2E::RunWithWindowDriver(sandbox, {offramp}, script, &report);
    EXPECT_EQ(run.status, 0) << run.err;
    // No click leaves the box at 0; one click, on the box or on its label, turns it to 1. The same
    // value decides whether "--no_purge" is expected in c.script.
    const std::string checked = c.click.empty() ? "0" : "1";
    // The whole report is compared, so an additional window, a missing one or a changed order
    // fails the test as well as a wrong text.
    EXPECT_EQ(report,
              (Strings{"shown window",
                       "buttonRemoveLogsAndConfigs QCheckBox visible=1 enabled=1 text= checked=" + checked,
                       "window QMainWindow visible=1 enabled=1 text=Vexlo Protect Uninstaller",
                       "textAreYouSureToUninstallAgent QLabel visible=1 enabled=1 text=Are you sure that you want to uninstall Vexlo Protect?",
                       "textAgentWillBeRemoved QLabel visible=1 enabled=1 text=Vexlo Protect will be removed from your Mac.",
                       "textRemoveLogsAndConfigs QLabel visible=1 enabled=1 text=Remove the logs and configuration settings",
                       "buttonCancel QPushButton visible=1 enabled=1 text=Cancel checked=0",
                       "buttonUninstall QPushButton visible=1 enabled=1 text=Uninstall checked=0",
                       "textStatus QLabel visible=0 enabled=1 text=Preparing...",
                       "hidden window",
                       "shown window1",
                       "textStatus QLabel visible=1 enabled=1 text=Processing...",
                       "hidden window1",
                       "shown window2",
                       "window1 QWidget visible=0 enabled=1 text=Vexlo Protect Uninstaller",
                       "progressUninstall QProgressBar visible=0 enabled=1 text= value=100",
                       "window2 QWidget visible=1 enabled=1 text=Vexlo Protect Uninstaller",
                       "textAgentWasRemoved QLabel visible=1 enabled=1 text=Vexlo Protect has been successfully uninstalled.",
                       "hidden window2"}));
    // The expected list has a single element, so a second run of the script would fail here just
    // as wrong arguments would.
    EXPECT_EQ(ScriptCalls(sandbox), std::vector<Strings>{c.script});
    EXPECT_NE(sandbox.Read(InstallLog).find("Removing Vexlo Protect ("), std::string::npos);
  }
}

// The removal cannot be left behind: closing the progress window while the script runs does nothing,
// and the result follows the script's end.
TEST(OfframpWindows, TheProgressWindowStaysWhileTheScriptRuns) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string offramp = E2E::PlaceUninstaller(sandbox);
  sandbox.SetMode("uninstall", "hold");
  Strings report;
  // The close request is sent between the sight of "Processing..." and the release of the script,
  // so it surely arrives while the script runs. The report of window1 right after it shows whether
  // the window is still there.
  const RunResult run = E2E::RunWithWindowDriver(
      sandbox, {offramp},
      "wait-shown window\nclick buttonUninstall\nwait-text textStatus Processing...\nclose window1\nreport window1\n"
      "touch /rigs/uninstall.go\nwait-shown window2\nreport textAgentWasRemoved\nclick buttonClose\n",
      &report);
  EXPECT_EQ(run.status, 0) << run.err;
  // "hidden window1" stands after the line with visible=1: the window goes away through the
  // script's end and not through the close request.
  EXPECT_EQ(report, (Strings{"shown window", "hidden window", "shown window1",
                             "window1 QWidget visible=1 enabled=1 text=Vexlo Protect Uninstaller", "hidden window1",
                             "shown window2",
                             "textAgentWasRemoved QLabel visible=1 enabled=1 text=Vexlo Protect has been successfully uninstalled.",
                             "hidden window2"}));
  EXPECT_EQ(ScriptCalls(sandbox).size(), 1u);
}

// The texts of the result window are read while it is still hidden, so the name must already be in
// place when the confirmation appears. Cancel then ends the run without a removal.
TEST(OfframpWindows, AWhiteLabelledMachineShowsTheStoredProductName) {
  E2E_REQUIRE_SANDBOX();
  using Values = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Values values;
    std::string name;
    std::size_t registryLines;  // one per formatted text when the stored name cannot be read
  };
  // The stored name counts when WhiteLabeling is exactly "1": a missing key, "0" and "1 " with its
  // blank all give the default name without a log line. With "1" but no BrandingProductName the
  // default is shown too, and each of the seven formatted texts logs a failed read.
  const Case cases[] = {{{}, "Vexlo Protect", 0},
                        {{{"WhiteLabeling", "0"}, {"BrandingProductName", "Acme Shield"}}, "Vexlo Protect", 0},
                        {{{"WhiteLabeling", "1 "}, {"BrandingProductName", "Acme Shield"}}, "Vexlo Protect", 0},
                        {{{"WhiteLabeling", "1"}, {"BrandingProductName", "Acme Shield"}}, "Acme Shield", 0},
                        {{{"WhiteLabeling", "1"}}, "Vexlo Protect", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.values.size()));
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    // The case without values writes no file at all, so it covers a missing key and not an empty
    // one.
    if (!c.values.empty()) WriteGlobalKey(sandbox, c.values);
    const bool shot = c.name == "Acme Shield";
    Strings report;
    const RunResult run = E2E::RunWithWindowDriver(
        sandbox, {offramp},
        std::string("wait-shown window\nreport window\nreport textAreYouSureToUninstallAgent\nreport window2\n"
                    "report textAgentWasRemoved\n") +
            (shot ? "shot window /tmp/shots/offramp-confirmation-white-label.png\n" : "") + "click buttonCancel\n",
        &report);
    EXPECT_EQ(run.status, 0) << run.err;
    // The prefix "window" takes in both "window QMainWindow ..." and "window2 QWidget ..." but not
    // "shown window", so exactly two lines are expected.
    EXPECT_EQ(Lines(report, "window"), (Strings{"window QMainWindow visible=1 enabled=1 text=" + c.name + " Uninstaller",
                                               "window2 QWidget visible=0 enabled=1 text=" + c.name + " Uninstaller"}));
    EXPECT_EQ(Lines(report, "text"),
              (Strings{"textAreYouSureToUninstallAgent QLabel visible=1 enabled=1 text=Are you sure that you want to uninstall " +
                           c.name + "?",
                       "textAgentWasRemoved QLabel visible=0 enabled=1 text=" + c.name + " has been successfully uninstalled."}));
    std::size_t registryLines = 0;
    // The comparison is made before the addition, so each line equal to the whole text adds 1 and
    // any other line adds 0.
    for (const std::string& line : TestSupport::SplitLines(run.err))
      registryLines += line == "Failed to read from registry in Backup Offramp.";
    EXPECT_EQ(registryLines, c.registryLines) << run.err;
  }
}

// Loaded agent kernel extensions (stand-ins in /sys/module) on a system of `version`.
void KernelExtensionsLoaded(Sandbox& sandbox, const TestSupport::TempDir& modules, const std::string& version,
                            const Strings& loaded) {
  // Each loaded extension is a folder named after the module with a version file in it. The caller
  // keeps `modules` alive until the sandbox has run, since the sandbox is given just its path.
  for (const std::string& module : loaded) {
    std::filesystem::create_directories(modules / module);
    TestSupport::WriteFile(modules / (module + "/version"), "2.4.1\n");
  }
  std::filesystem::create_directories(modules / "ext4");  // not the agent's
  sandbox.Bind(modules.path(), "/sys/module");
  sandbox.SetSystemVersion(version);
}

TEST(OfframpWindows, AFailedRemovalShowsTheFailureAndOffersNoRestart) {
  E2E_REQUIRE_SANDBOX();
  for (const bool logMissing : {false, true}) {
    SCOPED_TRACE(logMissing ? "no install log (nothing runs)" : "the script fails");
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    TestSupport::TempDir modules;
    // Version 11.2 with a loaded extension would bring up the restart alert after a successful
    // removal, so its absence here comes from the failure alone.
    KernelExtensionsLoaded(sandbox, modules, "11.2", {"com_orvelin_pyxolt"});
    // A folder in the log's place stops the removal before the script starts, hence no script call
    // and one log entry. In the other case the script does run and ends with status 3.
    if (logMissing)
      sandbox.MakeFolder(InstallLog);
    else
      sandbox.SetMode("uninstall", "3");
    Strings report;
    const RunResult run = E2E::RunWithWindowDriver(
        sandbox, {offramp},
        std::string("wait-shown window\nclick buttonUninstall\nwait-shown window2\nreport textAgentWasRemoved\n") +
            (logMissing ? "" : "shot window2 /tmp/shots/offramp-result-failure.png\n") + "click buttonClose\n",
        &report);
    // The windowed run reports the failure in its result window and still exits with 0, unlike a
    // run with "/confirm", which passes the script's status on.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report, (Strings{"shown window", "hidden window", "shown window1", "hidden window1", "shown window2",
                               "textAgentWasRemoved QLabel visible=1 enabled=1 text=Failed to uninstall Vexlo Protect.",
                               "hidden window2"}));
    EXPECT_EQ(ScriptCalls(sandbox).size(), logMissing ? 0u : 1u);
    EXPECT_EQ(OwnEntries(run.err), logMissing ? Strings{"Failed to open log file!"} : Strings{});
    EXPECT_TRUE(sandbox.Calls("systemctl").empty());
  }
}

TEST(OfframpWindows, LoadedKernelExtensionsOnANewEnoughSystemAskForARestart) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    const char* version;
    Strings loaded;
    const char* button;  // the alert's button; none when no alert is expected
  };
  // 11.0 and 10.16 are new enough and 10.15.7 is not. In the last case the system is new enough,
  // but the bare name "com_orvelin" does not count as an agent extension. Two loaded modules still
  // give one alert.
  const Case cases[] = {{"11.0", {"com_orvelin_bellrinquade"}, "Restart"},
                        {"10.16", {"com_orvelin_wardelsheen", "com_orvelin_corvenhalters"}, "Cancel"},
                        {"10.15.7", {"com_orvelin_pyxolt"}, ""},
                        {"12.1", {"com_orvelin"}, ""}};
  const std::string alertLine =
      "alert Restart your Mac | On macOS 11, you need to restart your Mac in order to uninstall the kernel extensions "
      "completely. To leave the kernel extensions temporary loaded into the system and restart later, click 'Cancel'. "
      "| Cancel, Restart | icon=1";  // the buttons from the left: the first is the rightmost
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.loaded.front());
    Sandbox sandbox;
    const std::string offramp = E2E::PlaceUninstaller(sandbox);
    TestSupport::TempDir modules;
    KernelExtensionsLoaded(sandbox, modules, c.version, c.loaded);
    // As a std::string the button is compared by its text; comparing the const char* with
    // "Restart" would compare addresses.
    const std::string button = c.button;
    std::string script = "wait-shown window\nclick buttonUninstall\nwait-shown window2\n";
    // The alert must be gone before window2 is reported, or the line would not show that the
    // result window outlives it.
    if (!button.empty())
      script += "alert " + button + (button == "Restart" ? " /tmp/shots/offramp-restart-alert.png" : "") +
                "\nwait-hidden alert\nreport window2\n";
    script += "click buttonClose\n";
    Strings report;
    const RunResult run = E2E::RunWithWindowDriver(sandbox, {offramp}, script, &report);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<E2E::Call> restarts = sandbox.Calls("systemctl");
    const Strings log = OwnEntries(run.err);
    // Without an alert nothing may be logged or restarted either, and the checks after this block,
    // which expect an alert, are skipped.
    if (button.empty()) {
      EXPECT_TRUE(Lines(report, "alert").empty());
      EXPECT_TRUE(log.empty()) << run.err;
      EXPECT_TRUE(restarts.empty());
      continue;
    }
    // One element is expected, so an alert offered twice would fail as well as one with a changed
    // text or button order.
    EXPECT_EQ(Lines(report, "alert"), Strings{alertLine});
    // The result window stays open over the alert and after it.
    EXPECT_EQ(WindowEvents(report), (Strings{"shown window", "hidden window", "shown window1", "hidden window1",
                                            "shown window2", "shown alert", "hidden alert", "hidden window2"}));
    EXPECT_EQ(Lines(report, "window2"), Strings{"window2 QWidget visible=1 enabled=1 text=Vexlo Protect Uninstaller"});
    if (button == "Restart") {
      // The size is asserted, not just expected, because the next line reads the first element and
      // would be out of range on an empty list.
      ASSERT_EQ(restarts.size(), 1u);
      EXPECT_EQ(restarts[0].args, Strings{"reboot"});
      // The last entry is written after the reboot request, so the uninstaller goes on past that
      // call and its result window still has to be closed by the click.
      EXPECT_EQ(log, (Strings{"Agent uninstaller: showing 'reboot required' alert", "Agent uninstaller: initiating reboot NOW",
                              "Agent uninstaller: system should be rebooting at the moment"}));
    } else {
      // Cancel leaves the extensions loaded: the offer and the refusal are logged, and no restart
      // is requested.
      EXPECT_TRUE(restarts.empty());
      EXPECT_EQ(log, (Strings{"Agent uninstaller: showing 'reboot required' alert",
                              "Agent uninstaller: reboot was cancelled by user"}));
    }
  }
}

}  // namespace
