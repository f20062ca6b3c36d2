// The package download of the installer engine in the sandbox: the HTTPS rig (tests/rigs/https_rig.py)
// serves a signed agent package inside the sandbox's own network; the engine downloads it, checks it
// with the package tool's stand-in and installs it with the system installer's stand-in.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/support/agent_package.h"
#include "tests/e2e/support/sandbox.h"
#include "tests/rigs/https_rig.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

constexpr char PackagePath[] = "/26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg";

using TestSupport::SplitLines;

// The probe's "download-result" line.
std::string ResultLine(const Strings& out) {
  for (const std::string& line : out) {
    if (line.rfind("download-result ", 0) == 0) return line;
  }
  return "(no result)";
}

using E2E::HasEntry;

// The files and folders of a folder of the machine.
Strings Listing(const Sandbox& sandbox, const std::string& folder) {
  Strings names;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.Host(folder))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Download : public testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_SANDBOX();
    E2E::MakeAgentPackage(dir_ / "payload.tar");
    E2E::SignPackage(dir_ / "payload.tar", dir_ / "agent.pkg");
    package_ = dir_ / "agent.pkg";
  }

  // A machine whose rig serves `package` where the installer looks for the default build.
  void Serve(const std::string& package) {
    sandbox_.Copy(package, std::string("/rigs/www") + PackagePath);
    E2E::TrustPackageSigners(sandbox_);
  }

  // Runs `arguments` of the engine probe beside the rig; "@BASE@" in them is the rig's address with
  // `path` ("/files/" or "/fault/MODES/").
  RunResult Run(const Strings& arguments, const std::string& path = "/files/", const Strings& environment = {}) {
    const TestRigs::TestPki& pki = TestRigs::TestPki::Get();
    sandbox_.Copy(pki.serverCert, "/rigs/pki/server.pem");
    sandbox_.Copy(pki.serverKey, "/rigs/pki/server.key");
    if (probe_.empty()) {
      probe_ = E2E::PlaceEngineProbe(sandbox_);
      // The probe's bundle carries the rig's CA as the installer's CA certificates.
      std::filesystem::copy_file(pki.caCert, sandbox_.Scratch() + "/probe/engine_probe.app/Contents/Resources/cert_bundle.pem");
      python_ = sandbox_.BindPython();
      sandbox_.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
      sandbox_.Bind(TestSupport::SourcePath("tests/e2e/helpers/with_https_rig.sh"), "/src/with_https_rig.sh");
    }
    Strings command{"/src/with_https_rig.sh", python_, "/src/rigs/https_rig.py", "/rigs/pki/server.pem",
                    "/rigs/pki/server.key", "/rigs/www", "/rigs/requests.log", "--", probe_};
    for (std::string argument : arguments) {
      const std::size_t at = argument.find("@BASE@");
      if (at != std::string::npos) argument.replace(at, 6, "https://127.0.0.1:@HTTPS_PORT@" + path);
      command.push_back(argument);
    }
    return sandbox_.Run(command, environment);
  }

  // The probe's progress lines, checked to rise in whole percentages with the package's size.
  void ExpectProgress(const Strings& out, unsigned last) {
    const std::string size = std::to_string(std::filesystem::file_size(package_));
    long previous = -1;
    for (const std::string& line : out) {
      if (line.rfind("download ", 0) != 0) continue;
      unsigned promille = 0;
      char rest[64] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "download %u %63s", &promille, rest), 2) << line;
      EXPECT_EQ(rest, size);
      EXPECT_EQ(promille % 10, 0u) << line;
      EXPECT_GT(static_cast<long>(promille), previous) << line;
      previous = promille;
    }
    EXPECT_EQ(previous, static_cast<long>(last));
  }

  Strings Entries(const RunResult& run) const {
    return TestSupport::LogEntries(run.err, "engine_probe").value_or(Strings{"(not a log) " + run.err});
  }

  TestSupport::TempDir dir_;
  std::string package_;
  Sandbox sandbox_;
  std::string probe_, python_;
};

TEST_F(Download, TheServedPackageIsCheckedAndInstalledAndThenCleanedUp) {
  Serve(package_);
  // A cancel before the download starts is dropped.
  const RunResult run = Run({"download", "--cancel-first", "--install", "--", "--download-base-url", "@BASE@"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Strings out = SplitLines(run.out);
  ExpectProgress(out, 1000);
  ASSERT_TRUE(std::find(out.begin(), out.end(), "download-result SUCCESS") != out.end()) << run.out << run.err;
  const auto package = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("package ", 0) == 0; });
  ASSERT_NE(package, out.end());
  const std::string downloaded = package->substr(8);
  // A folder of its own in the temporary folder.
  EXPECT_EQ(downloaded.rfind("/tmp/Onramp.", 0), 0u) << downloaded;
  EXPECT_EQ(downloaded.substr(downloaded.size() - 12), "/Install.pkg");
  EXPECT_EQ(out.back(), "result 0");

  // The file checked is the file installed, and it is the served one.
  const std::vector<Call> checks = sandbox_.Calls("pkgutil");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].args, (Strings{"--check-signature", downloaded}));
  const std::vector<Call> installs = sandbox_.Calls("installer");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].args, (Strings{"-verboseR", "-package", downloaded, "-target", "LocalSystem"}));
  EXPECT_EQ(sandbox_.Read("/rigs/installer.sha256"), E2E::Sha256(package_));
  EXPECT_TRUE(sandbox_.Exists("/Library/Application Support/Morvalquinte/Orvelin/Duvalent/agent.conf"));

  const Strings log = Entries(run);
  EXPECT_TRUE(HasEntry(log, "Cancelling download\n"));
  EXPECT_TRUE(HasEntry(log, "Will download package from URL https://127.0.0.1:")) << run.err;
  EXPECT_TRUE(HasEntry(log, "Downloading finished with SUCCESS\n"));
  EXPECT_TRUE(HasEntry(log, "Signature validation finished with SUCCESS\n"));
  EXPECT_TRUE(HasEntry(log, "Cleaning up downloaded package " + downloaded + " : Success\n"));
  // Nothing is left in the temporary folder.
  EXPECT_EQ(Listing(sandbox_, "/tmp"), Strings{});
}

// The package's folder lies where nobody else can rename it and put another package in the checked
// one's place: under TMPDIR only when every folder on its way is root's and not writable by others
// (unless sticky), else in "/tmp" under the same rule, else nowhere.
TEST_F(Download, ThePackagesFolderIsMadeOnlyWhereNobodyElseCanChangeIt) {
  Serve(package_);
  const auto folder = [this](const std::string& path, uid_t owner, mode_t mode) {
    sandbox_.MakeFolder(path);
    ASSERT_EQ(chown(sandbox_.Host(path).c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(sandbox_.Host(path).c_str(), mode), 0);
  };
  folder("/tmp/user", 65534, 0700);
  folder("/var/tmp/shared", 0, 0777);
  folder("/var/tmp/mine", 0, 0755);
  folder("/var/tmp/sticky", 0, 01777);
  folder("/var/tmp/theirs", 65534, 0755);
  folder("/var/tmp/theirs/inner", 0, 0755);
  struct Case {
    const char* tmpdir;
    const char* parent;  // where the package's folder is made
  };
  const Case cases[] = {{"/tmp/user", "/tmp"},
                        {"/var/tmp/shared", "/tmp"},
                        {"/var/tmp/mine", "/var/tmp/mine"},
                        {"/var/tmp/sticky", "/var/tmp/sticky"},
                        {"/var/tmp/theirs/inner", "/tmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    const RunResult run = Run({"download", "--", "--download-base-url", "@BASE@"}, "/files/", {std::string("TMPDIR=") + c.tmpdir});
    const Strings out = SplitLines(run.out);
    EXPECT_EQ(ResultLine(out), "download-result SUCCESS") << run.out << run.err;
    const std::string prefix = std::string(c.parent) + "/Onramp.";
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().rfind("package " + prefix, 0), 0u) << out.back();
    const Strings log = Entries(run);
    EXPECT_TRUE(HasEntry(log, "Will download package from URL https://127.0.0.1:")) << run.err;
    bool shown = false;
    for (const std::string& entry : log)
      shown = shown || (entry.rfind("Will download package from URL ", 0) == 0 && entry.find(" to " + prefix) != std::string::npos);
    EXPECT_TRUE(shown) << run.err;
    EXPECT_EQ(HasEntry(log, std::string("Temporary folder ") + c.tmpdir + " can be changed by other users: not used for the package\n"),
              std::string(c.parent) == "/tmp");
  }
  // Not even "/tmp" will do: no download at all.
  ASSERT_EQ(chown(sandbox_.Host("/tmp").c_str(), 65534, 65534), 0);
  std::filesystem::remove(sandbox_.Host("/rigs/requests.log"));
  const std::size_t checks = sandbox_.Calls("pkgutil").size();
  const RunResult run = Run({"download", "--", "--download-base-url", "@BASE@"}, "/files/", {"TMPDIR=/tmp/user"});
  const Strings out = SplitLines(run.out);
  EXPECT_EQ(ResultLine(out).rfind("download-result error 0x40014 ", 0), 0u) << run.out << run.err;
  EXPECT_TRUE(HasEntry(Entries(run), "Will download package from URL https://127.0.0.1:")) << run.err;
  // The error says why each folder was refused, and carries no errno of an earlier call.
  EXPECT_NE(run.err.find("No temporary folder can be used for the package: /tmp/user: /tmp belongs to user 65534; "
                         "/tmp: /tmp belongs to user 65534"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("0xfff1"), std::string::npos) << run.err;
  EXPECT_FALSE(sandbox_.Exists("/rigs/requests.log"));  // nothing was asked of the server
  EXPECT_EQ(Listing(sandbox_, "/tmp"), Strings{"user"});
  EXPECT_EQ(sandbox_.Calls("pkgutil").size(), checks);
}

TEST_F(Download, AWrongSignerDeletesThePackage) {
  E2E::SignPackage(dir_ / "payload.tar", dir_ / "foreign.pkg", "Developer ID Installer: Someone Else (ELSE000000)");
  Serve(dir_ / "foreign.pkg");
  const RunResult run = Run({"download", "--install", "--", "--download-base-url", "@BASE@"});
  const Strings out = SplitLines(run.out);
  ASSERT_GE(out.size(), 2u) << run.err;
  EXPECT_EQ(ResultLine(out), "download-result error 0x4000D Error 0x4000d: The file is corrupted.") << run.out;
  EXPECT_EQ(out.back(), "package (null)");
  EXPECT_EQ(sandbox_.Calls("pkgutil").size(), 1u);
  EXPECT_TRUE(sandbox_.Calls("installer").empty());
  EXPECT_EQ(Listing(sandbox_, "/tmp"), Strings{});
}

TEST_F(Download, ACancelDuringTheTransferEndsItAndLeavesNothing) {
  Serve(package_);
  const long long size = static_cast<long long>(std::filesystem::file_size(package_));
  // The rig sends half the package, then waits: the progress passes 10 % and the cancel comes then.
  const RunResult run = Run({"download", "--cancel-at", "100", "--install", "--", "--download-base-url", "@BASE@"},
                            "/fault/stall:" + std::to_string(size / 2) + "/");
  const Strings out = SplitLines(run.out);
  ASSERT_GE(out.size(), 2u) << run.err;
  EXPECT_EQ(ResultLine(out), "download-result error 0x1760006 Error 0x1760006: The file operation has been canceled by user.")
      << run.out;
  EXPECT_EQ(out.back(), "package (null)");
  EXPECT_TRUE(sandbox_.Calls("pkgutil").empty());
  EXPECT_TRUE(sandbox_.Calls("installer").empty());
  const Strings log = Entries(run);
  EXPECT_TRUE(HasEntry(log, "Cancelling download\n"));
  // The transfer already removed the partial file.
  EXPECT_TRUE(HasEntry(log, "Cleaning up downloaded package /tmp/Onramp.")) << run.err;
  EXPECT_EQ(Listing(sandbox_, "/tmp"), Strings{});
}

TEST_F(Download, ADroppedConnectionIsResumed) {
  Serve(package_);
  const RunResult run =
      Run({"download", "--install", "--", "--download-base-url", "@BASE@"}, "/fault/drop:1/");
  const Strings out = SplitLines(run.out);
  ASSERT_FALSE(out.empty()) << run.err;
  EXPECT_EQ(out.back(), "result 0") << run.out << run.err;
  ExpectProgress(Strings(out.begin(), out.end()), 1000);
  EXPECT_EQ(sandbox_.Read("/rigs/installer.sha256"), E2E::Sha256(package_));
  EXPECT_TRUE(HasEntry(Entries(run), "RetryCallback: Download <https://127.0.0.1:")) << run.err;
  // One request from the start, then one for the rest only.
  const std::string requests = sandbox_.Read("/rigs/requests.log");
  const std::size_t first = requests.find("\"range\": \"bytes=0-");
  ASSERT_NE(first, std::string::npos) << requests;
  EXPECT_EQ(requests.rfind("\"range\": \"bytes=0-"), first) << requests;
  EXPECT_NE(requests.find("\"range\": \"bytes=", first + 1), std::string::npos) << requests;
}

TEST_F(Download, PlantedLinksAreNeitherFollowedNorTouched) {
  Serve(package_);
  // Where an older installer put its package, and a folder with the package's name taken by a link.
  sandbox_.Write("/var/tmp/target", "keep");
  ASSERT_EQ(symlink("/var/tmp/target", sandbox_.Host("/tmp/Install.pkg").c_str()), 0);
  sandbox_.MakeFolder("/tmp/given");
  ASSERT_EQ(symlink("/var/tmp/target", sandbox_.Host("/tmp/given/Install.pkg").c_str()), 0);

  RunResult run = Run({"fetch", "@BASE@" + std::string(PackagePath).substr(1), "/tmp/given", "Install.pkg"});
  EXPECT_EQ(ResultLine(SplitLines(run.out)), "download-result error 0x40013 Error 0x40013: The file (folder) already exists.")
      << run.out << run.err;
  EXPECT_FALSE(sandbox_.Exists("/rigs/requests.log"));  // nothing was asked of the server
  run = Run({"download", "--", "--download-base-url", "@BASE@"});
  EXPECT_NE(run.out.find("download-result SUCCESS\n"), std::string::npos) << run.out << run.err;

  for (const char* link : {"/tmp/Install.pkg", "/tmp/given/Install.pkg"}) {
    char target[64] = {};
    ASSERT_GT(readlink(sandbox_.Host(link).c_str(), target, sizeof target - 1), 0) << link;
    EXPECT_STREQ(target, "/var/tmp/target");
  }
  EXPECT_EQ(sandbox_.Read("/var/tmp/target"), "keep");
  EXPECT_EQ(Listing(sandbox_, "/tmp"), (Strings{"Install.pkg", "given"}));
}

}  // namespace
