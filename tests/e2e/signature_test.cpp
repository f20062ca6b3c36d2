// The package signature check with the package tool's stand-in, on packages signed at test time, and
// the package's address on the download server.

#include <gtest/gtest.h>

#include "enterprise/installer/mac/onramp/settings.h"
#include "tests/e2e/support/agent_package.h"
#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

// The rendered error: its text, then where it was made.
constexpr char Corrupted[] = "error 0x4000D Error 0x4000d: The file is corrupted.\n";

// Splits the probe's error output into log entries. Output that does not parse becomes one marked
// entry, so the size check in the test stops it before entries are read by index.
Strings Entries(const std::string& log) {
  return TestSupport::LogEntries(log, "engine_probe").value_or(Strings{"(not a log) " + log});
}

// Signs a package for each case, lets the probe check it, and compares the printed result, the one
// call of the tool and the log. Passing takes both a tool status of 0 and the expected name as
// first signer.
TEST(Signature, OnlyTheExpectedFirstSignerWithATrustedSignaturePasses) {
  E2E_REQUIRE_SANDBOX();
  const std::string expected = E2E::ExpectedSigner;
  struct Case {
    const char* name;
    std::string signer;  // empty: not signed
    std::string root;
    const char* mode;
    // Compared as the start of the output only, because a rendered error goes on with the place
    // where it was made.
    const char* result;
    int status;  // the tool's
    bool found;  // the expected signer first in the chain
  };
  // Each condition also fails alone. Another signer under a trusted root gives status 0 but no
  // match, and the "broken" mode gives a match but status 1. The names one character shorter and
  // two characters longer show that the whole name has to be equal.
  const Case cases[] = {
      {"the maker's signature", expected, E2E::TrustedRoot, "check", "SUCCESS\n", 0, true},
      {"another signer", "Developer ID Installer: Someone Else (ELSE000000)", E2E::TrustedRoot, "check", Corrupted, 0, false},
      {"a name that holds the expected one", expected + " 2", E2E::TrustedRoot, "check", Corrupted, 0, false},
      {"a name inside the expected one", expected.substr(0, expected.size() - 1), E2E::TrustedRoot, "check", Corrupted, 0, false},
      // The expected name further down the chain is not the signer.
      {"the expected name as the issuer", "Developer ID Installer: Someone Else (ELSE000000)", expected, "check",
       Corrupted, 0, false},
      {"an untrusted signature", expected, "Unknown Root", "check", Corrupted, 1, false},
      {"the tool fails after naming the signer", expected, E2E::TrustedRoot, "broken", Corrupted, 1, true},
      {"not signed", "", "", "check", Corrupted, 1, false},
  };
  // The payload is made once and shared by the cases; the signed package is written again for each
  // signed case.
  TestSupport::TempDir dir;
  E2E::MakeAgentPackage(dir / "payload.tar");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // The expected signer is trusted as a root too, so in the issuer case the tool returns 0 and
    // only the position of the name in the chain can cause the refusal.
    E2E::TrustPackageSigners(sandbox, {E2E::TrustedRoot, expected});
    sandbox.SetMode("pkgutil", c.mode);
    if (c.signer.empty()) {
      sandbox.Copy(dir / "payload.tar", "/tmp/Install.pkg");
    } else {
      E2E::SignPackage(dir / "payload.tar", dir / "signed.pkg", c.signer, c.root);
      sandbox.Copy(dir / "signed.pkg", "/tmp/Install.pkg");
    }
    const RunResult run = sandbox.Run({E2E::PlaceEngineProbe(sandbox), "check", "/tmp/Install.pkg"});
    const bool passed = std::string(c.result) == "SUCCESS\n";
    EXPECT_EQ(run.out.substr(0, std::string(c.result).size()), c.result) << run.err;
    if (!passed) {
      EXPECT_NE(run.out.find("\n| function: ValidatePackageSignature\n"), std::string::npos) << run.out;
    }
    const std::vector<Call> calls = sandbox.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Strings{"--check-signature", "/tmp/Install.pkg"}));
    const Strings log = Entries(run.err);
    // Keeps the indexes below in range, those counted from the end included.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), "Validating signature of package </tmp/Install.pkg>\n");
    EXPECT_EQ(log[1], "Executing command </usr/sbin/pkgutil --check-signature /tmp/Install.pkg>\n");
    EXPECT_EQ(log[2], "pkgutil: Package \"Install.pkg\":\n");
    // Counted from the end, so the number of lines the tool prints in between does not matter.
    EXPECT_EQ(log[log.size() - 2], "Pkgutil returned " + std::to_string(c.status) + ", Orvelin cert " +
                                       (c.found ? "FOUND" : "NOT FOUND") + "\n");
    // Only the first line of the last entry is compared. Without a line break, find gives npos,
    // adding 1 wraps to 0, and the empty result fails the comparison.
    EXPECT_EQ(log.back().substr(0, log.back().find('\n') + 1),
              std::string("Signature validation finished with ") +
                  (passed ? "SUCCESS" : "Error 0x4000d: The file is corrupted.") + "\n");
  }
}

// Checks the address the probe prints for its package, by brand, build number and base address.
TEST(Signature, PackageAddresses) {
  E2E_REQUIRE_SANDBOX();
  const std::string server = std::string(Onramp::Settings::DownloadServer) + "/u/baas/4.0/";
  struct Case {
    const char* brand;
    Strings arguments;
    std::string url;
  };
  // The -b option replaces the last part of the version, turning 26.10.43461 into 26.10.42000. A
  // base address given as an argument replaces the server together with its "/u/baas/4.0/" path,
  // and the brand changes only the file name.
  const Case cases[] = {
      {"NEUTRAL", {}, server + "26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg"},
      {"ORVELIN", {}, server + "26.10.43461/multi/x64/osx/OrvelinMorvalquinteMacOSX64.pkg"},
      {"NEUTRAL", {"-b", "42000"}, server + "26.10.42000/multi/x64/osx/MorvalquinteMacOSX64.pkg"},
      {"NEUTRAL", {"--download-base-url", "https://127.0.0.1:8443/files/"},
       "https://127.0.0.1:8443/files/26.10.43461/multi/x64/osx/MorvalquinteMacOSX64.pkg"},
      // Joined as it is given.
      {"ORVELIN", {"--download-base-url", "https://mirror/base"},
       "https://mirror/base26.10.43461/multi/x64/osx/OrvelinMorvalquinteMacOSX64.pkg"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    Strings command{E2E::PlaceEngineProbe(sandbox, "", c.brand), "url"};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = sandbox.Run(command);
    EXPECT_EQ(run.out, c.url + "\n") << run.err;
  }
}

}  // namespace
