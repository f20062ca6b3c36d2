// The installer's run without windows ("Onramp --unattended") in the sandbox: the real program against
// the HTTPS rig on port 443 of the sandbox's network (package download, enrollment-token service), the
// installer bundle on an image whose injection region tests/rigs/make_image.py writes, and the agent's
// registration tool from the sample package. Console transcripts are compared with the files of
// tests/e2e/expected/unattended/; they also pin that every message ends in exactly one line feed, also
// where a format or an error text already ends in one.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/support/agent_package.h"
#include "tests/e2e/support/sandbox.h"
#include "tests/rigs/https_rig.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::ForgedLines;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

constexpr char PackagePath[] = "/26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg";
constexpr char Image[] = "/var/tmp/Vexlo Protect.dmg";
using E2E::GlobalKeyFile;
constexpr char RegisterAgent[] = "/Library/Application Support/Morvalquinte/Orvelin/RegisterAgentTool/RegisterAgent";
constexpr char Token[] = "tok-good";

// The console lines with the download's progress lines folded into one, its numbers checked: they
// rise to the package's size, which the line then shows as "SIZE". The source locations of an error
// lose their numbers.
std::string Transcript(const std::string& out, unsigned long long size) {
  std::string folded;
  unsigned long long previous = 0;
  bool downloading = false;
  for (const std::string& line : TestSupport::SplitLines(out)) {
    unsigned long long done = 0, full = 0;
    if (std::sscanf(line.c_str(), "Downloading: %llu/%llu", &done, &full) == 2) {
      EXPECT_EQ(full, size) << line;
      EXPECT_GE(done, previous) << line;
      previous = done;
      downloading = true;
      continue;
    }
    if (downloading) folded += "Downloading: " + std::string(previous == size ? "SIZE" : std::to_string(previous)) + "/SIZE\n";
    downloading = false;
    if (line.rfind("| line: ", 0) == 0)
      folded += "| line: N\n";
    else if (line.rfind("| file: ", 0) == 0)
      folded += line.substr(0, line.rfind(':')) + ":N\n";
    else
      folded += line + "\n";
  }
  return folded;
}

std::string Expected(const std::string& name) {
  const std::string path = TestSupport::SourcePath("tests/e2e/expected/unattended/" + name + ".txt");
  if (!std::filesystem::exists(path)) return "(no file " + path + ")\n";
  return TestSupport::ReadFile(path);
}

class Unattended : public testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_SANDBOX();
    E2E::MakeAgentPackage(dir_ / "payload.tar");
    E2E::SignPackage(dir_ / "payload.tar", dir_ / "agent.pkg");
    size_ = std::filesystem::file_size(dir_ / "agent.pkg");
    sandbox_.SetSystemVersion("14.4");
    E2E::PlaceInstaller(sandbox_);
    // The bundle carries the rig's CA as the installer's CA certificates.
    std::filesystem::copy_file(TestRigs::TestPki::Get().caCert, Resources() + "/cert_bundle.pem");
    sandbox_.Copy(dir_ / "agent.pkg", std::string("/rigs/www") + PackagePath);
    E2E::TrustPackageSigners(sandbox_);
  }

  std::string Resources() const { return sandbox_.Scratch() + "/installer/Onramp.app/Contents/Resources"; }

  // The installer carries the unsigned package itself.
  void ShipPackage() { std::filesystem::copy_file(dir_ / "payload.tar", Resources() + "/Install.pkg"); }

  // The installer's bundle sits on an image mounted at `mountPoint` whose file make_image.py writes
  // with `arguments`.
  void Inject(const Strings& arguments, const std::string& mountPoint = "/Volumes/Orvelin") {
    std::string command = TestSupport::Python() + " " + TestSupport::ShellQuote(TestSupport::SourcePath("tests/rigs/make_image.py")) +
                          " " + TestSupport::ShellQuote(sandbox_.Host(Image));
    for (const std::string& argument : arguments) command += " " + TestSupport::ShellQuote(argument);
    std::filesystem::create_directories(std::filesystem::path(sandbox_.Host(Image)).parent_path());
    int status = -1;
    const std::string out = TestSupport::RunCommand(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    sandbox_.Write("/rigs/hdiutil-info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>images</key><array>"
                   "<dict><key>image-path</key><string>" + std::string(Image) + "</string><key>system-entities</key>"
                   "<array><dict><key>mount-point</key><string>" + mountPoint + "</string></dict></array></dict>"
                   "</array></dict>\n</plist>\n");
  }
  void InjectToken(const std::string& token, const std::string& address = "https://127.0.0.1") {
    Inject({"--address", address, "--param", "enrollment_token=" + token, "--param", "brand_id=acme"});
  }

  // Runs the installer without windows beside the rig, with the download base of `path`.
  RunResult Run(const std::string& path = "/files/", const Strings& environment = {}) {
    Strings command = E2E::BesideServicesRig(sandbox_);
    command.insert(command.end(), {E2E::InstallerPath, "--unattended", "--download-base-url", "https://127.0.0.1" + path});
    return sandbox_.Run(command, environment);
  }

  void ExpectTranscript(const RunResult& run, const std::string& name, int status) {
    EXPECT_EQ(Transcript(run.out, size_), Expected(name)) << run.err;
    EXPECT_EQ(run.status, status);
  }

  // The token appears in no console output and in no file of /var/log.
  void ExpectTokenHidden(const RunResult& run, const std::string& token) {
    EXPECT_EQ(run.out.find(token), std::string::npos);
    EXPECT_EQ(run.err.find(token), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.Host("/var/log"))) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(TestSupport::ReadFile(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }

  // The install log's text; the next run starts a new one.
  std::string TakeLog() const {
    const std::string text = TestSupport::ReadFile(sandbox_.Host(E2E::InstallLogPath));
    std::filesystem::remove(sandbox_.Host(E2E::InstallLogPath));
    return text;
  }

  std::string Global(const std::string& name) const { return E2E::RegistryValues(sandbox_, GlobalKeyFile, name); }

  TestSupport::TempDir dir_;
  unsigned long long size_ = 0;
  Sandbox sandbox_;
};

TEST_F(Unattended, ShippedPackageWithoutAnImage) {
  ShipPackage();
  const RunResult run = Run();
  ExpectTranscript(run, "shipped", 0);
  EXPECT_TRUE(sandbox_.Calls("pkgutil").empty());
  EXPECT_TRUE(sandbox_.Calls("RegisterAgent").empty());
  // Without an image nothing of it is recorded.
  EXPECT_EQ(Global("BrandId"), "registry Global []\n");
}

TEST_F(Unattended, DownloadInstallAndRegistration) {
  InjectToken(Token);
  const RunResult run = Run();
  ExpectTranscript(run, "registered", 0);
  EXPECT_EQ(sandbox_.Calls("pkgutil").size(), 1u);
  const std::vector<Call> registrations = sandbox_.Calls("RegisterAgent");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].args, (Strings{"-o", "register", "-s", "kvr", "-t", "cloud", "-a", "https://127.0.0.1",
                                            "--enrollment-token", Token, "--raw"}));
  // The records of the run, read with Python's XML parser.
  EXPECT_EQ(Global("BrandId"), "registry Global ['TString:\"acme\"']\n");
  EXPECT_EQ(Global("DefaultDataCenterAddress"), "registry Global ['TString:\"https://127.0.0.1\"']\n");
  EXPECT_EQ(Global("ZdqOnboardingAutoStart"), "registry Global ['TString:\"0\"']\n");
  // The branding lookup belongs to the windowed run.
  EXPECT_EQ(Global("BrandingProductName"), "registry Global []\n");
  ExpectTokenHidden(run, Token);
  // Nothing of the download is left.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.Host("/tmp")));
}

// A password in the registration address shows in no console output and no log; the log shows the
// address with "***" in its place.
TEST_F(Unattended, ThePasswordOfTheRegistrationAddressIsHidden) {
  ShipPackage();
  InjectToken(Token, "https://user:S3cretPw@127.0.0.1");
  const RunResult run = Run();
  ExpectTranscript(run, "registered_shipped", 0);
  ExpectTokenHidden(run, "S3cretPw");
  ExpectTokenHidden(run, Token);
  const std::string log = TestSupport::ReadFile(sandbox_.Host(E2E::InstallLogPath));
  EXPECT_NE(log.find("https://user:***@127.0.0.1"), std::string::npos) << log;
}

// The installer's exchanges are HTTPS only. Beside a plain-HTTP listener on port 443, a registration
// address over http, or one without a scheme (which means https), sends the token nowhere in clear; the
// tenant lookup fails and the run goes on.
TEST_F(Unattended, TheTenantLookupSpeaksHttpsOnly) {
  ShipPackage();
  for (const std::string address : {"http://127.0.0.1", "127.0.0.1", "ftp://127.0.0.1"}) {
    SCOPED_TRACE(address);
    InjectToken(Token, address);
    Strings command = E2E::BesideServicesRig(sandbox_, {"--https-port", "0", "--http-port", "443"});
    command.insert(command.end(), {E2E::InstallerPath, "--unattended"});
    ExpectTranscript(sandbox_.Run(command), "tenant_unknown", 0);
    EXPECT_FALSE(sandbox_.Exists("/rigs/requests.log")) << sandbox_.Read("/rigs/requests.log");
  }
}

// A download base other than https is refused before any request: no plain HTTP, no other protocol,
// no local file.
TEST_F(Unattended, ADownloadBaseOtherThanHttpsIsRefused) {
  InjectToken(Token);
  for (const std::string base : {"http://127.0.0.1/files/", "ftp://127.0.0.1/files/", "file:///rigs/www/"}) {
    SCOPED_TRACE(base);
    Strings command = E2E::BesideServicesRig(sandbox_, {"--https-port", "0", "--http-port", "443"});
    command.insert(command.end(), {E2E::InstallerPath, "--unattended", "--download-base-url", base});
    ExpectTranscript(sandbox_.Run(command), "download_not_https", 1);
    EXPECT_FALSE(sandbox_.Exists("/rigs/requests.log")) << sandbox_.Read("/rigs/requests.log");
    EXPECT_TRUE(sandbox_.Calls("pkgutil").empty());
    EXPECT_TRUE(sandbox_.Calls("installer").empty());
  }
}

// An image without a token: the run ends after the installation.
class NoToken : public Unattended, public testing::WithParamInterface<Strings> {};

TEST_P(NoToken, EndsAfterTheInstallation) {
  Inject(GetParam());
  ShipPackage();
  ExpectTranscript(Run(), "shipped", 0);
  EXPECT_TRUE(sandbox_.Calls("RegisterAgent").empty());
}

INSTANTIATE_TEST_SUITE_P(Images, NoToken,
                         testing::Values(Strings{"--address", "https://127.0.0.1", "--param", "brand_id=acme"},
                                         Strings{"--address", "https://127.0.0.1", "--param", "enrollment_token="},
                                         Strings{"--payload", "incipiens finis"}));

// An application that does not run where its image is mounted (moved by the system before it ran)
// finds the image through the volume UUID its bundle carries.
TEST_F(Unattended, ImageFoundThroughTheVolumeUUID) {
  struct Case {
    const char* uuidFile;
    const char* transcript;
  };
  const Case cases[] = {{"6F1C-77AB\nsecond line", "registered_shipped"}, {"6F1C-77AB\r\n", "shipped"}};
  ShipPackage();
  Inject({"--address", "https://127.0.0.1", "--param", std::string("enrollment_token=") + Token}, "/Volumes/Vexlo Protect");
  sandbox_.Write("/rigs/diskutil-list.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
                 "<key>AllDisksAndPartitions</key><array><dict><key>Partitions</key><array>"
                 "<dict><key>VolumeUUID</key><string>6F1C-77AB</string><key>MountPoint</key>"
                 "<string>/Volumes/Vexlo Protect</string></dict></array></dict></array></dict>\n</plist>\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transcript);
    TestSupport::WriteFile(Resources() + "/.dmg_uuid", c.uuidFile);
    ExpectTranscript(Run(), c.transcript, 0);
  }
  EXPECT_EQ(sandbox_.Calls("diskutil").size(), 2u);
  EXPECT_EQ(sandbox_.Calls("RegisterAgent").size(), 1u);
}

TEST_F(Unattended, PrerequisiteErrorStopsBeforeAnything) {
  sandbox_.Write("/Library/Application Support/Morvalquinte/Orvelin/cloud_marker", "");
  sandbox_.Write("/Library/Application Support/Morvalquinte/Orvelin/zpn_marker", "");
  InjectToken(Token);
  const RunResult run = Run();
  ExpectTranscript(run, "prerequisite_error", 1);
  EXPECT_TRUE(sandbox_.Calls("pkgutil").empty());
  EXPECT_TRUE(sandbox_.Calls("installer").empty());
}

TEST_F(Unattended, PrerequisiteWarningGoesOn) {
  sandbox_.SetSystemVersion("28.0");
  ShipPackage();
  ExpectTranscript(Run(), "prerequisite_warning", 0);
}

TEST_F(Unattended, DownloadFailureAfterRetries) {
  InjectToken(Token);
  const RunResult run = Run("/fault/fail500:1000/");
  ExpectTranscript(run, "download_failed", 1);
  EXPECT_TRUE(sandbox_.Calls("installer").empty());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.Host("/tmp")));
}

// A proxy variable that cannot be read fails the download like any other fault (no abort), and its
// value, which holds the password, shows nowhere.
TEST_F(Unattended, MalformedProxyVariableFailsTheDownload) {
  InjectToken(Token);
  const RunResult run = Run("/files/", {"https_proxy=http://alice:S3cr%zzet@proxy:8080"});
  ExpectTranscript(run, "proxy_variable_malformed", 1);
  EXPECT_TRUE(sandbox_.Calls("installer").empty());
  ExpectTokenHidden(run, "S3cr");
}

// A proxy variable of another scheme with a login is not used, by the installer or by libcurl: the
// download goes to the server directly, and the log names the variable without its value.
TEST_F(Unattended, AProxyVariableOfAnotherSchemeWithALoginIsNotUsed) {
  InjectToken(Token);
  const RunResult run = Run("/files/", {"https_proxy=socks5://alice:S0cksPw@127.0.0.1:9"});
  ExpectTranscript(run, "registered", 0);
  ExpectTokenHidden(run, "S0cksPw");
  const std::string log = TakeLog();
  EXPECT_NE(log.find("HTTP proxy variable https_proxy names a proxy of another scheme with a login: not used"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("alice"), std::string::npos) << log;
}

// A terminal's interrupt or hang-up, or a stop, while the package is downloaded or installed: its
// folder goes with the run, which still ends by that signal for its caller.
TEST_F(Unattended, ATerminationSignalRemovesThePackageAndEndsTheRunByItself) {
  struct Case {
    const char* signal;
    int number;
    bool installing;  // else downloading
  };
  const Case cases[] = {{"INT", 2, false}, {"TERM", 15, true}, {"HUP", 1, false}, {"INT", 2, true}};
  // Starts the installer (with job control, so it does not ignore SIGINT as a background job would),
  // sends the signal once the step runs, and says how the installer ended.
  sandbox_.Write("/tmp/signal.sh",
                 "set -m\nsignal=$1 step=$2\nshift 2\n\"$@\" &\npid=$!\n"
                 "for ((i = 0; i < 600; i++)); do compgen -G \"$step\" >/dev/null && break; sleep 0.05; done\n"
                 "kill -s \"$signal\" $pid\nwait $pid\necho \"ended $?\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + (c.installing ? " while installing" : " while downloading"));
    std::filesystem::remove(sandbox_.Host("/rigs/installer.sha256"));
    sandbox_.SetMode("installer", c.installing ? "hold" : "ok");
    Strings command = E2E::BesideServicesRig(sandbox_);
    command.insert(command.end(), {"/bin/bash", "/tmp/signal.sh", c.signal,
                                   c.installing ? "/rigs/installer.sha256" : "/tmp/Onramp.*/Install.pkg", E2E::InstallerPath,
                                   "--unattended", "--download-base-url",
                                   c.installing ? "https://127.0.0.1/files/" : "https://127.0.0.1/fault/stall:100000/"});
    const RunResult run = sandbox_.Run(command);
    EXPECT_EQ(run.status, 0) << run.err;
    const Strings out = TestSupport::SplitLines(run.out);
    ASSERT_FALSE(out.empty()) << run.err;
    EXPECT_EQ(out.back(), "ended " + std::to_string(128 + c.number)) << run.out;
    EXPECT_NE(std::find(out.begin(), out.end(), c.installing ? "Installing the package..." : "Downloading the installation package..."),
              out.end()) << run.out;
    Strings left;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Host("/tmp")))
      if (entry.path().filename() != "signal.sh") left.push_back(entry.path().filename());
    EXPECT_EQ(left, Strings{});
  }
}

TEST_F(Unattended, InstallationFailureIsNotRolledBack) {
  InjectToken(Token);
  sandbox_.SetMode("installer", "fail");
  const RunResult run = Run();
  ExpectTranscript(run, "installation_failed", 1);
  EXPECT_TRUE(sandbox_.Calls("uninstall.sh").empty());
  EXPECT_TRUE(sandbox_.Calls("RegisterAgent").empty());
}

TEST_F(Unattended, TenantLookupFailureIsBestEffort) {
  ShipPackage();
  InjectToken("tok-500");
  const RunResult run = Run();
  ExpectTranscript(run, "tenant_unknown", 0);
  EXPECT_EQ(sandbox_.Calls("RegisterAgent").size(), 1u);
  EXPECT_EQ(Global("BrandId"), "registry Global ['TString:\"acme\"']\n");
  ExpectTokenHidden(run, "tok-500");
}

TEST_F(Unattended, RegistrationFailures) {
  struct Case {
    const char* name;
    const char* codes;
    const char* output;  // none: the tool prints no error
  };
  const Case cases[] = {
      {"registration_expired", "7", "error;{\"debug\":{\"msg\":\"expired\"}}\n"},
      {"registration_exhausted", "8", nullptr},
      {"registration_text", "1", "Registration failed;{\"origin\":{\"text\":\"outer\",\"suberror\":{\"text\":\"Tenant tok-good is disabled\"}}}\n"},
      {"registration_code", "3", nullptr},
  };
  ShipPackage();
  InjectToken(Token);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.Write("/rigs/RegisterAgent.count", "0\n");
    sandbox_.SetMode("RegisterAgent", c.codes);
    if (c.output) sandbox_.Write("/rigs/RegisterAgent.out", c.output);
    else std::filesystem::remove(sandbox_.Host("/rigs/RegisterAgent.out"));
    const RunResult run = Run();
    ExpectTranscript(run, c.name, 1);
    ExpectTokenHidden(run, Token);
  }
  // The agent stays installed.
  EXPECT_TRUE(sandbox_.Calls("uninstall.sh").empty());
  EXPECT_TRUE(sandbox_.Exists(RegisterAgent));
}

}  // namespace

// Text from outside writes no line of its own into root's log or onto the terminal: the tenant name
// and uuid the service answers, a TMPDIR with a line break, an injected address with one, an injected
// value with the line breaks of Unicode. Each shows escaped inside its own line.
TEST_F(Unattended, OutsideTextWritesNoLineOfItsOwn) {
  const Strings forged = {"Agent registration succeeded", "Installation has finished successfully", "RED",
                          "2026-01-01 00:00:00"};
  {
    SCOPED_TRACE("the service's tenant name and uuid");
    InjectToken("tok-forged");
    const RunResult run = Run();
    ExpectTranscript(run, "tenant_forged", 0);
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
    EXPECT_NE(text.find("tenant <Evil\\nAgent registration succeeded\\n\\x1B[2J\\x1B[31mRED>, uuid <u-1\\r\\nInstallation"),
              std::string::npos)
        << text;
  }
  {
    SCOPED_TRACE("TMPDIR");
    const RunResult run =
        Run("/files/", {"TMPDIR=/nonexistent\n2026-01-01 00:00:00.000 Onramp[1:1] FORGED via TMPDIR"});
    EXPECT_EQ(ForgedLines(run.out, {"2026-01-01 00:00:00"}), Strings{}) << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
    EXPECT_NE(text.find("Temporary folder /nonexistent\\n2026-01-01 00:00:00.000 Onramp[1:1] FORGED via TMPDIR can be"),
              std::string::npos)
        << text;
  }
  {
    SCOPED_TRACE("the image's address and values");
    ShipPackage();
    Inject({"--address", "https://127.0.0.1\n2026-01-01 00:00:00 FORGED-ADDR", "--param",
            "enrollment_token=" + std::string(Token), "--param",
            "note=a\xC2\x85" "2026-01-01 00:00:00 U+0085\xE2\x80\xA8" "2026-01-01 00:00:00 U+2028\xE2\x80\xA9" "b"});
    const RunResult run = Run();
    EXPECT_EQ(ForgedLines(run.out, {"2026-01-01 00:00:00"}), Strings{}) << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
    EXPECT_NE(text.find("called with URL <https://127.0.0.1\\n2026-01-01 00:00:00 FORGED-ADDR>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Found injected value: note=a\\u00852026-01-01 00:00:00 U+0085\\u2028"), std::string::npos)
        << text;
  }
}

// Text from a tool's output and paths from the environment write no line of their own either: a mount
// point the image tool shows (and its whole output, which the log keeps), a TMPDIR naming a private
// folder whose name has a line break, the error text the registration tool passes on from the service.
TEST_F(Unattended, ToolOutputAndPathsWriteNoLineOfTheirOwn) {
  const Strings forged = {"2026-01-01 00:00:00"};
  InjectToken(Token);
  {
    SCOPED_TRACE("a mount point of the image tool's output");
    const std::string plist = sandbox_.Read("/rigs/hdiutil-info.plist");
    const std::string entities = "<key>system-entities</key><array>";
    ASSERT_NE(plist.find(entities), std::string::npos);
    std::string forgedPlist = plist;
    forgedPlist.insert(plist.find(entities) + entities.size(),
                       "<dict><key>mount-point</key><string>/Volumes/Other\n2026-01-01 00:00:00 FORGED-MP</string></dict>");
    sandbox_.Write("/rigs/hdiutil-info.plist", forgedPlist);
    const RunResult run = Run();
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
    EXPECT_NE(text.find("processing mp /Volumes/Other\\n2026-01-01 00:00:00 FORGED-MP for image"), std::string::npos)
        << text;
    sandbox_.Write("/rigs/hdiutil-info.plist", plist);
  }
  {
    SCOPED_TRACE("TMPDIR");
    const std::string folder = "/var/tmp/t\n2026-01-01 00:00:00 FORGED-TMP";
    sandbox_.MakeFolder(folder);
    std::filesystem::permissions(sandbox_.Host(folder), std::filesystem::perms::owner_all);
    const RunResult run = Run("/files/", {"TMPDIR=" + folder});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ForgedLines(run.out, forged), Strings{}) << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
    EXPECT_NE(text.find("Validating signature of package </var/tmp/t\\n2026-01-01 00:00:00 FORGED-TMP/Onramp."),
              std::string::npos)
        << text;
  }
  {
    SCOPED_TRACE("the package installer's phase text on the console");
    sandbox_.Write("/rigs/installer.out",
                   "installer: Installing at base path /\n"
                   "installer:PHASE:\x1B[2J\x1B[31mX\r2026-01-01 00:00:00 FORGED-PHASE-CR\xE2\x80\xA8Y\n"
                   "installer:%50.000000\ninstaller: The install was successful.\n");
    const RunResult run = Run();
    std::filesystem::remove(sandbox_.Host("/rigs/installer.out"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ForgedLines(run.out, forged), Strings{}) << run.out;
    EXPECT_NE(run.out.find("(\\x1B[2J\\x1B[31mX\\r2026-01-01 00:00:00 FORGED-PHASE-CR\\u2028Y)\n"), std::string::npos)
        << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
  }
  {
    SCOPED_TRACE("the bundle's path, from a mount point with a line break");
    const std::string volume = "/Volumes/Orv\n2026-01-01 00:00:00 FORGED-BUNDLE";
    sandbox_.Bind(sandbox_.Scratch() + "/installer/Onramp.app", volume + "/Onramp.app");
    Strings command = E2E::BesideServicesRig(sandbox_);
    command.insert(command.end(), {volume + "/Onramp.app/Contents/MacOS/Onramp", "--unattended", "--download-base-url",
                                   "https://127.0.0.1/files/"});
    const RunResult run = sandbox_.Run(command);
    EXPECT_EQ(ForgedLines(run.out, forged), Strings{}) << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
    EXPECT_NE(text.find("CA bundle path: /Volumes/Orv\\n2026-01-01 00:00:00 FORGED-BUNDLE/Onramp.app/Contents/Resources/"),
              std::string::npos)
        << text;
  }
  {
    SCOPED_TRACE("the registration tool's error text");
    sandbox_.Write("/rigs/RegisterAgent.count", "0\n");
    sandbox_.SetMode("RegisterAgent", "1");
    sandbox_.Write("/rigs/RegisterAgent.out",
                   "Registration failed;{\"origin\":{\"text\":\"Tenant\\n2026-01-01 00:00:00 FORGED-REG\"}}\n");
    const RunResult run = Run();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(ForgedLines(run.out, forged), Strings{}) << run.out;
    EXPECT_NE(run.out.find("Agent registration failed: Tenant\\n2026-01-01 00:00:00 FORGED-REG\n"), std::string::npos)
        << run.out;
    const std::string text = TakeLog();
    EXPECT_EQ(ForgedLines(text, forged), Strings{}) << text;
  }
}

// A password in an address on the command line reaches neither the console nor a log: the log's
// "Launched with arguments" line shows it as "***", wherever the address stands in the argument.
TEST_F(Unattended, APasswordOnTheCommandLineIsHidden) {
  ShipPackage();
  InjectToken(Token);
  Strings command = E2E::BesideServicesRig(sandbox_);
  command.insert(command.end(),
                 {E2E::InstallerPath, "--unattended", "--download-base-url",
                  "https://dl:Pw0rdX9@127.0.0.1:9/files/?x=https://a:QueryPw4@c", "--branding-logo-path=/x?https://u:LogoPw3@h"});
  const RunResult run = sandbox_.Run(command);
  ExpectTranscript(run, "registered_shipped", 0);
  for (const char* password : {"Pw0rdX9", "QueryPw4", "LogoPw3"}) ExpectTokenHidden(run, password);
  const std::string log = TestSupport::ReadFile(sandbox_.Host(E2E::InstallLogPath));
  EXPECT_NE(log.find("\"https://dl:***@127.0.0.1:9/files/?x=https://a:***@c\",\n    \"--branding-logo-path=/x?https://u:***@h\""),
            std::string::npos)
      << log;
}

// A console that is closed half-way (a pipe into "head") does not end the run: it goes on to its end
// with its own exit status, leaves nothing of the download behind, and the log says once why the
// console lost its lines.
TEST_F(Unattended, AClosedConsoleDoesNotEndTheRun) {
  InjectToken(Token);
  Strings command = E2E::BesideServicesRig(sandbox_);
  command.insert(command.end(), {"/bin/bash", "-c", "\"$@\" | head -n 6; exit \"${PIPESTATUS[0]}\"", "bash",
                                 E2E::InstallerPath, "--unattended", "--download-base-url", "https://127.0.0.1/files/"});
  const RunResult run = sandbox_.Run(command);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(TestSupport::SplitLines(run.out).size(), 6u) << run.out;
  EXPECT_EQ(sandbox_.Calls("RegisterAgent").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.Host("/tmp")));
  const std::string log = TestSupport::ReadFile(sandbox_.Host(E2E::InstallLogPath));
  const std::string closed = "The console was closed: its messages are dropped from here on\n";
  const std::size_t first = log.find(closed);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(closed, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("RunRegistrationWithEnrollmentToken: attempt 0 finished with code 0", first), std::string::npos) << log;
}

// The executable's file name is the process name in front of every log entry. A copy of the installer
// whose name holds a line break and a forged line writes that line neither onto the terminal (before
// the log is opened) nor into the install log: the name shows escaped in each entry's prefix.
TEST_F(Unattended, AnExecutablesNameWritesNoLineOfItsOwn) {
  ShipPackage();
  const std::string name = "On\n2026-01-01 00:00:00 FORGED\xE2\x80\xA6";
  const std::string folder = sandbox_.Scratch() + "/installer/Onramp.app/Contents/MacOS/";
  std::filesystem::copy_file(folder + "Onramp", folder + name);
  Strings command = E2E::BesideServicesRig(sandbox_);
  command.insert(command.end(), {"/Volumes/Orvelin/Onramp.app/Contents/MacOS/" + name, "--unattended",
                                 "--download-base-url", "https://127.0.0.1/files/"});
  const RunResult run = sandbox_.Run(command);
  EXPECT_EQ(run.status, 0) << run.err;
  const Strings forged = {"2026-01-01 00:00:00"};
  EXPECT_EQ(ForgedLines(run.out, forged), Strings{}) << run.out;
  EXPECT_EQ(ForgedLines(run.err, forged), Strings{}) << run.err;
  const std::string shown = "On\\n2026-01-01 00:00:00 FORGED\xE2\x80\xA6";
  EXPECT_EQ(TestSupport::LogEntries(run.err, shown).value_or(Strings{}).size(), 1u) << run.err;
  const std::string log = TakeLog();
  EXPECT_EQ(ForgedLines(log, forged), Strings{}) << log;
  const Strings entries = TestSupport::LogEntries(log, shown).value_or(Strings{});
  ASSERT_GE(entries.size(), 2u) << log;
  EXPECT_EQ(entries[1], "------- Started 26.10.43461 --------\n");
}
