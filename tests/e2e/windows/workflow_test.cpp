// The installer's wizard in the real installer, windowed and headless, in the sandbox: a shipped
// package to success and the tray start at the end, the agreement, a prerequisite error, cancelling a
// download (No, Yes, Retry), a failed registration rolled back by the real uninstaller, where the
// failure view puts each failure text, and the quit guard of each state. Screenshots of the states go to <build>/screenshots/.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/support/agent_package.h"
#include "tests/e2e/windows/windowed_run.h"
#include "tests/rigs/https_rig.h"

namespace {

using E2E::Call;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

constexpr char PackagePath[] = "/26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg";

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// The names of the stand-ins and agent scripts called, in order, and their arguments.
Strings CallsOf(const Sandbox& sandbox, const std::string& tool) {
  Strings calls;
  for (const Call& call : sandbox.Calls(tool)) {
    std::string line = tool;
    for (const std::string& arg : call.args) line += " " + arg;
    calls.push_back(line);
  }
  return calls;
}

class Workflow : public testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_SANDBOX(); }

  // A machine whose installer ships the sample agent package.
  void ShipPackage(const std::string& product = "CLOUD") { ShipPackage(sandbox_, product); }
  void ShipPackage(Sandbox& sandbox, const std::string& product = "CLOUD") {
    E2E::PlaceWindowedInstaller(sandbox, product);
    const std::filesystem::path package = dir_ / "shipped.pkg";
    if (!std::filesystem::exists(package)) E2E::MakeAgentPackage(package);
    std::filesystem::copy_file(package, E2E::WindowedInstallerResources(sandbox) + "/Install.pkg");
  }

  // A machine whose installer downloads from the HTTPS rig; returns the words that run it beside the rig.
  Strings ServeDownload() { return ServeDownload(sandbox_); }
  Strings ServeDownload(Sandbox& sandbox) {
    E2E::PlaceWindowedInstaller(sandbox);
    const std::filesystem::path package = dir_ / "agent.pkg";
    if (!std::filesystem::exists(package)) {
      E2E::MakeAgentPackage(dir_ / "payload.tar");
      E2E::SignPackage(dir_ / "payload.tar", package);
    }
    sandbox.Copy(package, std::string("/rigs/www") + PackagePath);
    E2E::TrustPackageSigners(sandbox);
    const TestRigs::TestPki& pki = TestRigs::TestPki::Get();
    sandbox.Copy(pki.serverCert, "/rigs/pki/server.pem");
    sandbox.Copy(pki.serverKey, "/rigs/pki/server.key");
    std::filesystem::copy_file(pki.caCert, E2E::WindowedInstallerResources(sandbox) + "/cert_bundle.pem");
    const std::string python = sandbox.BindPython();
    sandbox.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
    sandbox.Bind(TestSupport::SourcePath("tests/e2e/helpers/with_https_rig.sh"), "/src/with_https_rig.sh");
    return {"/src/with_https_rig.sh", python, "/src/rigs/https_rig.py", "/rigs/pki/server.pem", "/rigs/pki/server.key",
            "/rigs/www", "/rigs/requests.log", "--"};
  }

  TestSupport::TempDir dir_;
  Sandbox sandbox_;
};

TEST_F(Workflow, AShippedPackageInstallsToSuccessAndQuittingStartsTheTray) {
  ShipPackage();
  // Quitting while the background initialisation runs asks nothing and races nothing.
  const E2E::WindowedResult early = E2E::RunWindowed(
      sandbox_, {"wait-shown preparingView", "shot window /tmp/shots/installer-run-preparing.png", "click quitItem"});
  EXPECT_EQ(early.run.status, 0) << early.run.err << E2E::InstallLog(sandbox_);
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "shot window /tmp/shots/installer-run-install.png", "close window"});  // state 0
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  EXPECT_TRUE(CallsOf(sandbox_, "tray_control.sh").empty());
  EXPECT_FALSE(Has(E2E::InstallLog(sandbox_), "Window close confirmation"));

  const E2E::WindowedResult run = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "click installButton", "wait-shown successCloseButton",
                 "report progressCancelButton", "shot window /tmp/shots/installer-run-success.png", "click successCloseButton"},
      {"--skip-registration"});
  EXPECT_EQ(run.run.status, 0) << run.run.err << E2E::InstallLog(sandbox_);
  // The shipped package skips the download: its Cancel button was never shown.
  EXPECT_EQ(run.lines, Strings{"progressCancelButton QPushButton visible=0 enabled=1 text=Cancel checked=0"});
  const std::string log = E2E::InstallLog(sandbox_);
  for (const char* line : {"User is attempting to close the window: allowed because State is 0",
                           "Package installation finished with status: {Success = 1; StatusText = \"Success\";}",
                           "Skipping agent registration GUI", "Installation finished with status: Success",
                           "User pressed Close button, the main window closed", "Starting Tray Monitor first time",
                           "Tray Monitor started"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_FALSE(Has(log, "Starting package download"));
  EXPECT_EQ(CallsOf(sandbox_, "installer").size(), 1u);
  EXPECT_EQ(CallsOf(sandbox_, "tray_control.sh").size(), 1u);
  EXPECT_TRUE(sandbox_.Exists("/Library/Application Support/Orvelin/tray_suspended"));
}

TEST_F(Workflow, TheAgreementNeedsAcceptanceAndAPrerequisiteErrorEndsWithOne) {
  ShipPackage("ONPREM");
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "click installButton", "wait-shown eulaNextButton", "report eulaNextButton",
                 "click eulaAcceptTermsCheckBox", "report eulaNextButton", "shot window /tmp/shots/installer-run-agreement.png",
                 "click eulaAcceptTermsCheckBox", "report eulaNextButton", "click eulaCancelButton",
                 "wait-shown installButton", "close window"});
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  EXPECT_EQ(result.lines, (Strings{"eulaNextButton QPushButton visible=1 enabled=0 text=Next checked=0",
                                   "eulaNextButton QPushButton visible=1 enabled=1 text=Next checked=0",
                                   "eulaNextButton QPushButton visible=1 enabled=0 text=Next checked=0"}));
  EXPECT_TRUE(CallsOf(sandbox_, "installer").empty());

  sandbox_.SetSystemVersion("10.12.6");
  const E2E::WindowedResult refused =
      E2E::RunWindowed(sandbox_, {"wait-shown installButton", "click installButton", "alert Exit"});
  EXPECT_EQ(refused.run.status, 1) << refused.run.err << E2E::InstallLog(sandbox_);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_EQ(refused.lines[0].rfind("alert Unsupported operating system | ", 0), 0u) << refused.lines[0];
  const std::string log = E2E::InstallLog(sandbox_);
  EXPECT_TRUE(Has(log, "Installation prerequisites validation FATAL Unsupported operating system | ")) << log;
  EXPECT_TRUE(Has(log, "Installation prerequisites validation failed, exiting")) << log;
  EXPECT_TRUE(CallsOf(sandbox_, "installer").empty());
}

// A product of the maker recorded with a name of thousands of characters: the alert that refuses the
// installation holds the name in both of its texts and still fits the screen, its button within reach;
// what it cuts ends in "…", the whole texts in its tool tip.
TEST_F(Workflow, APrerequisiteAlertWithAHugeProductNameFitsTheScreen) {
  ShipPackage();
  std::string name;
  while (name.size() < 4320) name += "Orvelin Vexlo Protect Agent ";
  name.resize(4320);
  sandbox_.Write("/Library/Application Support/Orvelin/ProductInfo.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ShortName</key>"
                 "<string>Kzw</string><key>LongName</key><string>" +
                     name + "</string></dict></plist>\n");
  sandbox_.Write("/Library/Application Support/Orvelin/Kzw/install_marker", "");
  const E2E::WindowedResult refused =
      E2E::RunWindowed(sandbox_, {"wait-shown installButton", "click installButton", "alert-frame",
                                  "alert Exit /tmp/shots/installer-run-prerequisite-huge-name.png"});
  EXPECT_EQ(refused.run.status, 1) << refused.run.err << E2E::InstallLog(sandbox_);
  ASSERT_EQ(refused.lines.size(), 2u);
  int f[4], a[4], b[4];
  char tip[65536] = "";
  ASSERT_GE(std::sscanf(refused.lines[0].c_str(),
                        "alert-frame frame=%d,%d %dx%d area=%d,%d %dx%d buttons=%d,%d %dx%d tooltip=%65535[^\n]", &f[0],
                        &f[1], &f[2], &f[3], &a[0], &a[1], &a[2], &a[3], &b[0], &b[1], &b[2], &b[3], tip),
            12)
      << refused.lines[0].substr(0, 200);
  const auto within = [&a](const int* r) {
    return r[0] >= a[0] && r[1] >= a[1] && r[0] + r[2] <= a[0] + a[2] && r[1] + r[3] <= a[1] + a[3];
  };
  EXPECT_TRUE(within(f)) << "the alert: " << f[1] << "+" << f[3] << " of " << a[3];
  EXPECT_TRUE(within(b)) << "its button: " << b[1] << "+" << b[3] << " of " << a[3];
  // "alert TEXT | INFORMATIVE | Exit | icon=…": each text holds the name, or its beginning and "…".
  const std::string& alert = refused.lines[1];
  const std::size_t first = alert.find(" | "), second = alert.find(" | ", first + 3);
  ASSERT_NE(second, std::string::npos) << alert.substr(0, 200);
  const std::string message = alert.substr(6, first - 6), informative = alert.substr(first + 3, second - first - 3);
  const std::string ellipsis = "\xE2\x80\xA6";
  for (const std::string& text : {message, informative})
    EXPECT_TRUE(text.find(name) != std::string::npos ||
                (text.size() >= 3 && text.compare(text.size() - 3, 3, ellipsis) == 0))
        << text.substr(0, 100);
  EXPECT_LT(message.size() + informative.size(), 2 * name.size()) << "something was cut";
  const std::string whole(tip);
  EXPECT_NE(whole.find(name), whole.rfind(name)) << "the name twice in the tool tip";
  EXPECT_EQ(whole.find(message.substr(0, message.size() - 3)), 0u) << whole.substr(0, 100);
  EXPECT_TRUE(Has(E2E::InstallLog(sandbox_), "Installation prerequisites validation failed, exiting"));
}

TEST_F(Workflow, CancellingADownloadAsksAndRetryWaitsForTheStoppedDownload) {
  const Strings rig = ServeDownload();
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_,
      {"wait-shown installButton", "click installButton", "wait-text-has progressCurrentStatusText Downloading",
       "shot window /tmp/shots/installer-run-downloading.png",
       "click quitItem", "alert Cancel",  // state 1: the menu's Quit asks too
       "click progressCancelButton", "wait-shown confirmationWindowNoButton",
       "shot confirmationWindow /tmp/shots/installer-run-confirmation.png",
       "close window", "alert Cancel",  // state 3
       "click confirmationWindowNoButton", "wait-hidden confirmationWindow", "wait-text-has progressCurrentStatusText Downloading",
       "click progressCancelButton", "wait-shown confirmationWindowYesButton", "click confirmationWindowYesButton",
       "wait-shown failureRetryButton", "report failureInfoText", "wait-enabled failureRetryButton",
       "shot window /tmp/shots/installer-run-cancelled.png", "click failureRetryButton", "wait-shown installButton",
       "close window"},
      {"--download-base-url", "https://127.0.0.1:@HTTPS_PORT@/fault/stall:100000/"}, rig);
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  EXPECT_EQ(result.lines,
            (Strings{"alert Quit installer | Please do not quit the installer while installation is in progress! | "
                     "Quit anyway, Cancel | icon=1",
                     "alert Quit installer | Please do not quit the installer while installation is in progress! | "
                     "Quit anyway, Cancel | icon=1",
                     "failureInfoText QLabel visible=1 enabled=1 text=The installation has been cancelled by the user."}));
  const std::string log = E2E::InstallLog(sandbox_);
  for (const char* line : {"Window close confirmation: User pressed Cancel", "User did not confirm cancelling",
                           "User confirmed cancelling", "Installation finished with status: Failure",
                           "User pressed Retry button", "allowed because State is 0"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_TRUE(CallsOf(sandbox_, "installer").empty());
  // The stopped download left nothing behind.
  EXPECT_TRUE(Has(log, "Package download finished with status: {Success = 0;")) << log;
}

TEST_F(Workflow, AFailedRegistrationIsRolledBackByTheRealUninstaller) {
  ShipPackage();
  sandbox_.SetMode("RegisterAgentUi", "1");
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "click installButton", "wait-shown failureRetryButton", "wait-enabled failureRetryButton",
                 "report failureInfoText", "shot window /tmp/shots/installer-run-failure.png", "close window"});
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  EXPECT_EQ(result.lines, Strings{"failureInfoText QLabel visible=1 enabled=1 text=The installation has failed."});
  const std::string log = E2E::InstallLog(sandbox_);
  for (const char* line : {"Starting agent registration", "Registration finished with status: 0", "Installation rolled back: 1",
                           "Installation finished with status: Failure", "allowed because State is 5"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_EQ(CallsOf(sandbox_, "RegisterAgentUi"), Strings{"RegisterAgentUi"});  // no address was injected
  EXPECT_EQ(CallsOf(sandbox_, "uninstall.sh"), Strings{"uninstall.sh --confirm"});
  EXPECT_TRUE(CallsOf(sandbox_, "tray_control.sh").empty());  // no tray after a failure
}

// The words that run the installer for at most 40 seconds (then it is killed: status 137) and, when
// the system installer's stand-in holds, give it a moment to see its caller gone.
Strings Bounded(const Sandbox& sandbox) {
  sandbox.Write("/tmp/bounded.sh",
                "timeout -s KILL 40 \"$@\"\nstatus=$?\n"
                "if [[ $(cat /rigs/installer.mode 2>/dev/null) == hold && -e /rigs/installer.sha256 ]]; then\n"
                "  for ((i = 0; i < 100; i++)); do [[ -e /rigs/installer.hold ]] && break; sleep 0.1; done\n"
                "fi\nexit $status\n");
  return {"/bin/bash", "/tmp/bounded.sh"};
}

// The private download folders left in the machine's temporary folder.
Strings DownloadFolders(const Sandbox& sandbox) {
  Strings left;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.Host("/tmp")))
    if (entry.path().filename().string().rfind("Onramp.", 0) == 0) left.push_back(entry.path().filename());
  return left;
}

TEST_F(Workflow, QuitAnywayDuringTheInstallationEndsTheInstaller) {
  ShipPackage();
  sandbox_.SetMode("installer", "hold");
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "click installButton", "wait-text-has progressCurrentStatusText Installing",
                 "shot window /tmp/shots/installer-run-installing.png", "close window", "alert Quit anyway"},
      {"--skip-registration"}, Bounded(sandbox_));
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  const std::string log = E2E::InstallLog(sandbox_);
  EXPECT_TRUE(Has(log, "Window close confirmation: User pressed Quit Anyway")) << log;
  EXPECT_FALSE(Has(log, "Installation finished with status"));
  EXPECT_TRUE(CallsOf(sandbox_, "tray_control.sh").empty());
  // The installer ended while the system installer still ran: nothing waited for it.
  EXPECT_EQ(sandbox_.Read("/rigs/installer.hold"), "caller ended\n");
}

// The home edition's Close opens its console application through the system's "open", then the run
// ends; the process was named for the application list through "lsappinfo" at start-up.
TEST_F(Workflow, TheHomeEditionsCloseOpensItsConsole) {
  ShipPackage("PENDROW");
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "click installButton", "wait-shown eulaNextButton",
                 "click eulaAcceptTermsCheckBox", "click eulaNextButton", "wait-shown successCloseButton",
                 "click successCloseButton"},
      {}, Bounded(sandbox_));
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  EXPECT_EQ(CallsOf(sandbox_, "open"), Strings{"open /Applications/Vexlo Protect Console.app"});
  const std::vector<Call> naming = sandbox_.Calls("lsappinfo");
  ASSERT_EQ(naming.size(), 1u);
  ASSERT_EQ(naming[0].args.size(), 4u);
  EXPECT_EQ(naming[0].args[0], "setinfo");
  EXPECT_EQ(naming[0].args[1].find_first_not_of("0123456789"), std::string::npos) << naming[0].args[1];
  EXPECT_EQ(Strings(naming[0].args.begin() + 2, naming[0].args.end()), (Strings{"--name", "Vexlo Installer"}));
  // It blocks no signal of the installer's (whose threads do, for the end by a signal).
  EXPECT_EQ(sandbox_.Read("/rigs/lsappinfo.signals"), "SigBlk:\t0000000000000000\n");
  const std::string log = E2E::InstallLog(sandbox_);
  for (const char* line : {"User pressed open application button, opening local console. The main window close",
                           "Executing command <open /Applications/Vexlo Protect Console.app>",
                           "ExecuteWithOutput: process exited with code 0",
                           "User pressed Close button, the main window closed", "Tray Monitor started"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  EXPECT_FALSE(Has(log, "/usr/bin/lsappinfo:")) << log;  // the shell's complaint of a missing program
}

// Closing the main window ends the installer whatever else it shows: the confirmation and the panels
// go with it.
TEST_F(Workflow, ClosingTheMainWindowEndsTheInstallerWhateverElseIsShown) {
  struct Case {
    const char* name;
    Strings show;  // driver steps that show the other window
  };
  const Case cases[] = {
      {"confirmation", {"click progressCancelButton", "wait-shown confirmationWindowNoButton"}},
      {"about", {"click aboutItem", "wait-shown aboutPanelWindow"}},
      {"help", {"click helpItem", "wait-shown helpPanelWindow"}},
  };
  // During a download: "Quit anyway" abandons it, and its folder goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("downloading, ") + c.name);
    Sandbox sandbox;
    Strings prefix = ServeDownload(sandbox);
    const Strings bounded = Bounded(sandbox);
    prefix.insert(prefix.end(), bounded.begin(), bounded.end());
    Strings script = {"wait-shown installButton", "click installButton",
                      "wait-text-has progressCurrentStatusText Downloading"};
    script.insert(script.end(), c.show.begin(), c.show.end());
    script.insert(script.end(), {"close window", "alert Quit anyway"});
    const E2E::WindowedResult result = E2E::RunWindowed(
        sandbox, script, {"--download-base-url", "https://127.0.0.1:@HTTPS_PORT@/fault/stall:100000/"}, prefix);
    EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox);
    EXPECT_TRUE(Has(E2E::InstallLog(sandbox), "Window close confirmation: User pressed Quit Anyway"));
    EXPECT_TRUE(CallsOf(sandbox, "installer").empty());
    EXPECT_EQ(DownloadFolders(sandbox), Strings{});
  }
  // On the success page: Close ends the run, which starts the tray.
  for (const Case& c : {cases[1], cases[2]}) {
    SCOPED_TRACE(std::string("succeeded, ") + c.name);
    Sandbox sandbox;
    ShipPackage(sandbox);
    Strings script = {"wait-shown installButton", "click installButton", "wait-shown successCloseButton"};
    script.insert(script.end(), c.show.begin(), c.show.end());
    script.push_back("click successCloseButton");
    const E2E::WindowedResult result = E2E::RunWindowed(sandbox, script, {"--skip-registration"}, Bounded(sandbox));
    EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox);
    EXPECT_TRUE(Has(E2E::InstallLog(sandbox), "Tray Monitor started"));
    EXPECT_EQ(CallsOf(sandbox, "tray_control.sh"), Strings{"tray_control.sh force_first_start"});
  }
}

}  // namespace

namespace {

// A copy of the installer carried on an image with an injected address, brand and enrollment token,
// beside the registration server's services on port 443; the agent's registration tool refuses.
class Enrollment : public Workflow {
 protected:
  void SetUp() override {
    Workflow::SetUp();
    if (IsSkipped()) return;
    ShipPackage();
    const TestRigs::TestPki& pki = TestRigs::TestPki::Get();
    sandbox_.Copy(pki.serverCert, "/rigs/pki/server.pem");
    sandbox_.Copy(pki.serverKey, "/rigs/pki/server.key");
    std::filesystem::copy_file(pki.caCert, E2E::WindowedInstallerResources(sandbox_) + "/cert_bundle.pem");
    sandbox_.Write("/rigs/services.json",
                   R"({"branding": {"acme": {"json": {"branding_info": {"color_scheme": "pinky", "help_url": "https://help.acme.example"},
                                                   "branding_settings": [{"data": {"agent_name": "Acme Shield", "logo": ""}}]}}},
                       "enrollment": {"tok-123": {"json": {"tenant_name": "Acme Corp", "tenant_uuid": "7c1d"}}}})");
    // The image the installer was started from, as hdiutil lists it.
    TestSupport::RunCommand(TestSupport::Python() + " " + TestSupport::ShellQuote(TestSupport::SourcePath("tests/rigs/make_image.py")) +
                            " " + TestSupport::ShellQuote(dir_ / "image.dmg") +
                            " --address https://localhost --param brand_id=acme --param enrollment_token=tok-123");
    sandbox_.Copy(dir_ / "image.dmg", "/Volumes/image.dmg");
    TestSupport::WriteFile(standins_ / "hdiutil",
                           "#!/bin/bash\ncat <<'END'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>images</key><array><dict><key>image-path</key><string>/Volumes/image.dmg</string>"
                           "<key>system-entities</key><array><dict><key>mount-point</key><string>/Volumes/Orvelin</string>"
                           "</dict></array></dict></array></dict></plist>\nEND\n");
    ::chmod((standins_ / "hdiutil").c_str(), 0755);
    sandbox_.AddStandins(standins_.path());
    // The agent's registration tool (installed by the package) refuses, with an error text.
    sandbox_.SetMode("RegisterAgent", "1");
    sandbox_.Write("/rigs/RegisterAgent.out", "register;{\"debug\": {\"msg\": \"The token tok was revoked\"}}\n");
    python_ = sandbox_.BindPython();
    sandbox_.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
    sandbox_.Write("/tmp/with_services.sh",
                   "coproc RIG { \"$1\" -S /src/rigs/https_rig.py --cert /rigs/pki/server.pem --key /rigs/pki/server.key "
                   "--root /rigs/www --log /rigs/requests.log --https-port 443 --services /rigs/services.json; }\n"
                   "read -r _ <&\"${RIG[0]}\" || exit 125\nshift\n\"$@\"\nstatus=$?\neval \"exec ${RIG[1]}>&-\"\nwait\nexit $status\n");
  }

  TestSupport::TempDir standins_;
  std::string python_;
};

TEST_F(Enrollment, TheBrandAndTenantShowAndARefusedTokenShowsItsTextOnce) {
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_,
      {"wait-shown installButton", "report window", "report EnrollmentTokenInfoText", "shot window /tmp/shots/installer-run-custom-brand.png",
       "click installButton", "wait-shown failureRetryButton", "wait-enabled failureRetryButton", "report failureInfoText",
       "shot window /tmp/shots/installer-run-registration-error.png", "remove /rigs/RegisterAgent.out", "click failureRetryButton",
       "wait-shown installButton", "click installButton", "wait-shown failureRetryButton", "wait-enabled failureRetryButton",
       "report failureInfoText", "close window"},
      {}, {"/bin/bash", "/tmp/with_services.sh", python_});
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  ASSERT_EQ(result.lines.size(), 4u) << result.run.err;
  EXPECT_EQ(result.lines[0].rfind("window QMainWindow visible=1 enabled=1 text=Acme Shield", 0), 0u) << result.lines[0];
  EXPECT_NE(result.lines[1].find("Acme Corp"), std::string::npos) << result.lines[1];
  EXPECT_EQ(result.lines[2], "failureInfoText QLabel visible=1 enabled=1 text=The token tok was revoked");
  EXPECT_EQ(result.lines[3], "failureInfoText QLabel visible=1 enabled=1 text=The installation has failed.");
  const std::string log = E2E::InstallLog(sandbox_);
  EXPECT_TRUE(Has(log, "Enrollment token found in injected parameters")) << log;
  EXPECT_TRUE(Has(log, "Registering with enrollment token (silent)")) << log;
  EXPECT_FALSE(Has(log, "tok-123"));
  EXPECT_EQ(CallsOf(sandbox_, "uninstall.sh").size(), 2u);
}

// A brand injected into the image is outside text: its line break and ESC show escaped in the line
// that names it, and write no line of their own into the install log.
TEST_F(Enrollment, AnInjectedBrandWritesNoLineOfItsOwn) {
  TestSupport::RunCommand(TestSupport::Python() + " " + TestSupport::ShellQuote(TestSupport::SourcePath("tests/rigs/make_image.py")) +
                          " " + TestSupport::ShellQuote(dir_ / "image.dmg") + " --address https://localhost --param " +
                          TestSupport::ShellQuote("brand_id=acme\n2026-01-01 00:00:00 FORGED-BRAND\x1b[2J") +
                          " --param enrollment_token=tok-123");
  sandbox_.Copy(dir_ / "image.dmg", "/Volumes/image.dmg");
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox_, {"wait-shown installButton", "click installButton", "wait-shown failureRetryButton", "close window"}, {},
      {"/bin/bash", "/tmp/with_services.sh", python_});
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  const std::string log = E2E::InstallLog(sandbox_);
  EXPECT_TRUE(Has(log, "brandId: <acme\\n2026-01-01 00:00:00 FORGED-BRAND\\x1B[2J>")) << log;
  EXPECT_EQ(log.find("\n2026-01-01 00:00:00 FORGED-BRAND"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// Where the window driver read a control: its frame in its window.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
  bool Overlaps(const Frame& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
  }
};

Frame ReadFrame(const std::string& line, const std::string& name) {
  Frame frame;
  int visible = 0;
  const std::string start = name + " ";
  EXPECT_EQ(line.rfind(start, 0), 0u) << line;
  EXPECT_EQ(std::sscanf(line.c_str() + std::min(start.size(), line.size()), "geometry=%d,%d %dx%d visible=%d", &frame.x,
                        &frame.y, &frame.width, &frame.height, &visible),
            5)
      << line;
  frame.visible = visible == 1;
  return frame;
}

// Every failure text of the registration, and texts longer or wider than the view has room for, leave
// the log link below the text and the buttons clear, and draw nothing outside the text's view: the
// window driver reads where each control is and where the text lies. A text shown cut ends the cut in
// "…" and keeps the whole in the tool tip.
TEST_F(Enrollment, FailureTextsLeaveTheLogLinkAndTheButtonsClear) {
  std::string longText;  // of some six lines at the headline size
  while (longText.size() < 300) longText += "The registration service refused the request. ";
  longText.pop_back();
  std::string hugeText;  // more than the room holds at any size
  while (hugeText.size() < 4000) hugeText += "Tenant policy forbids this machine. ";
  hugeText.pop_back();
  std::string word;  // wider than the view at any size
  while (word.size() < 700) word += "TenantPolicyForbidsThisMachine";
  word.resize(700);
  const std::string wordBefore = "The registration failed: ", wordAfter = " (code 17).";
  struct Case {
    std::string name;
    const char* code;    // of the registration tool
    std::string output;  // the tool's error, none when empty
    std::string whole;   // the failure text
    std::string begins = "";  // when the text is shown cut: what it shows before the first "…"
    std::string ends = "";    // and what it shows at its end
  };
  const auto refusal = [](const std::string& text) { return "register;{\"debug\": {\"msg\": \"" + text + "\"}}\n"; };
  const std::vector<Case> cases = {
      {"expired", "7", "",
       "Installation link has expired. Contact your administrator to get a new installation link."},
      {"exhausted", "8", "",
       "Installation link has reached its usage limit. Contact your administrator to get a new installation link."},
      {"refused", "1", refusal("The token tok was revoked"), "The token tok was revoked"},
      {"no-text", "3", "", "The installation has failed."},
      {"long", "1", refusal(longText), longText},
      {"huge", "1", refusal(hugeText), hugeText, "Tenant policy forbids this machine.", "\xE2\x80\xA6"},
      {"word", "1", refusal(word), word, "TenantPolicy", "\xE2\x80\xA6"},
      {"word-in-text", "1", refusal(wordBefore + word + wordAfter), wordBefore + word + wordAfter,
       wordBefore + "TenantPolicy", "\xE2\x80\xA6" + wordAfter},
  };
  const Strings controls = {"failureInfoText", "failureShowLogTextClick", "failureRetryButton", "failureCloseButton",
                            "failureReleaseNotesTextClick"};
  std::filesystem::remove(sandbox_.Host("/rigs/RegisterAgent.out"));
  std::string codes;
  Strings script = {"wait-shown installButton"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    codes += std::string(i ? " " : "") + cases[i].code;
    if (!cases[i].output.empty()) sandbox_.Write("/rigs/RegisterAgent.out." + std::to_string(i), cases[i].output);
    script.insert(script.end(), {"click installButton", "wait-shown failureRetryButton", "wait-enabled failureRetryButton",
                                 "report failureInfoText", "ink failureInfoText", "geometry window"});
    for (const std::string& control : controls) script.push_back("geometry " + control);
    script.insert(script.end(), {"shot window /tmp/shots/installer-run-failure-" + cases[i].name + ".png",
                                 "click failureRetryButton", "wait-shown installButton"});
  }
  script.push_back("close window");
  sandbox_.SetMode("RegisterAgent", codes);
  const E2E::WindowedResult result = E2E::RunWindowed(sandbox_, script, {}, {"/bin/bash", "/tmp/with_services.sh", python_});
  EXPECT_EQ(result.run.status, 0) << result.run.err << E2E::InstallLog(sandbox_);
  const std::size_t perCase = 3 + controls.size();
  ASSERT_EQ(result.lines.size(), cases.size() * perCase) << result.run.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string* lines = &result.lines[i * perCase];
    const std::string label = "failureInfoText QLabel visible=1 enabled=1 text=";
    ASSERT_EQ(lines[0].rfind(label, 0), 0u) << lines[0];
    const std::string shown = lines[0].substr(label.size());
    Frame ink;
    char tip[8192] = "";
    ASSERT_GE(std::sscanf(lines[1].c_str(), "failureInfoText ink=%d,%d %dx%d tooltip=%8191[^\n]", &ink.x, &ink.y, &ink.width,
                          &ink.height, tip),
              4)
        << lines[1];
    if (c.begins.empty()) {
      EXPECT_EQ(shown, c.whole);
      EXPECT_STREQ(tip, "") << "no tool tip for a text shown whole";
    } else {
      const std::size_t ellipsis = shown.find("\xE2\x80\xA6");
      EXPECT_EQ(shown.rfind(c.begins, 0), 0u) << shown;
      EXPECT_GE(ellipsis, c.begins.size()) << shown;
      EXPECT_GE(shown.size(), c.ends.size());
      EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), c.ends.size())), c.ends) << shown;
      EXPECT_LT(shown.size(), c.whole.size() + 3) << "cut";
      EXPECT_EQ(tip, c.whole) << "the tool tip holds the whole text";
    }
    const Frame window = ReadFrame(lines[2], "window");
    std::vector<Frame> frames;
    for (std::size_t k = 0; k < controls.size(); ++k) {
      frames.push_back(ReadFrame(lines[3 + k], controls[k]));
      EXPECT_TRUE(frames[k].visible) << controls[k];
      EXPECT_GT(frames[k].width * frames[k].height, 0) << controls[k];
      EXPECT_TRUE(frames[k].x >= 0 && frames[k].y >= 0 && frames[k].x + frames[k].width <= window.width &&
                  frames[k].y + frames[k].height <= window.height)
          << controls[k] << " lies outside the window";
    }
    for (std::size_t a = 0; a < frames.size(); ++a)
      for (std::size_t b = a + 1; b < frames.size(); ++b)
        EXPECT_FALSE(frames[a].Overlaps(frames[b])) << controls[a] << " overlaps " << controls[b];
    EXPECT_GE(frames[1].y, frames[0].y + frames[0].height) << "the log link lies below the text";
    const Frame& view = frames[0];
    EXPECT_TRUE(ink.x >= view.x && ink.y >= view.y && ink.x + ink.width <= view.x + view.width &&
                ink.y + ink.height <= view.y + view.height)
        << "the text takes " << lines[1] << ", its view " << lines[3];
  }
}

}  // namespace
