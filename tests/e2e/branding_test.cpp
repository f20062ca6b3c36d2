// The partner branding and the injection records: the branding-settings service of the HTTPS rig on
// port 443 of the sandbox's network, the command line's fallback, and the registry values they write,
// read with Python's XML parser.

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/rigs/https_rig.h"
#include "tests/support/test_support.h"

namespace {

using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

using E2E::GlobalKeyFile;

// Each test gets its own sandbox and probe, but the cases inside one test share them. They
// therefore delete the registry's folder before each run, so that a record can only come from the
// case at hand.
class Branding : public testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_SANDBOX();
    probe_ = E2E::PlaceEngineProbe(sandbox_);
    // Makes the rig's own certificate authority the probe's bundle, so that its HTTPS connections
    // to the rig can be verified. This has to follow PlaceEngineProbe: copy_file throws if the
    // Resources folder does not exist or the bundle is already there.
    std::filesystem::copy_file(TestRigs::TestPki::Get().caCert,
                               sandbox_.Scratch() + "/probe/engine_probe.app/Contents/Resources/cert_bundle.pem");
  }

  // The probe's command beside the rig's services.
  RunResult Probe(const Strings& arguments) {
    // The returned command is a prefix that takes the program to run as its further arguments, so
    // the order is prefix, probe, probe arguments.
    Strings command = E2E::BesideServicesRig(sandbox_);
    command.push_back(probe_);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return sandbox_.Run(command);
  }

  std::string Global(const std::string& name) const { return E2E::RegistryValues(sandbox_, GlobalKeyFile, name); }

  Sandbox sandbox_;
  std::string probe_;
};

TEST_F(Branding, FromTheServiceOrTheCommandLine) {
  // The probe prints a logo's bytes in hex, so these four characters are expected as 504e4721 when
  // the command line's logo is used.
  sandbox_.Write("/rigs/logo.png", "PNG!");
  struct Case {
    const char* name;
    Strings arguments;
    std::string out;
    std::string record;  // "BrandingProductName" afterwards
  };
  // "(nil)" stands for a missing logo, "(null)" for no branding at all. A logo path on the command
  // line gives a result even if its file is missing: an empty name and no logo. "(no file)" means
  // that no key file was written.
  const Case cases[] = {
      {"service", {"https://127.0.0.1", "acme"}, "name Acme Shield\nlogo 89504e470d0a1a0a\n",
       "registry Global ['TString:\"Acme Shield\"']\n"},
      // A logo alone is recorded with an empty name.
      {"logo only", {"https://127.0.0.1", "logo-only"}, "name \nlogo 89504e470d0a1a0a\n", "registry Global ['TString:\"\"']\n"},
      // Nothing from the service: the command line's values, recorded nowhere.
      {"empty service", {"https://127.0.0.1", "nothing", "--branding-product-name", "Named"}, "name Named\nlogo (nil)\n",
       "(no file)"},
      {"unknown brand", {"https://127.0.0.1", "no-such-brand", "--branding-logo-path", "/rigs/logo.png"},
       "name \nlogo 504e4721\n", "(no file)"},
      {"unreachable, missing logo file", {"https://127.0.0.2", "acme", "--branding-logo-path", "/rigs/missing.png"},
       "name \nlogo (nil)\n", "(no file)"},
      {"nothing at all", {"https://127.0.0.1", "nothing"}, "(null)\n", "(no file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox_.Host("/Library/Application Support/Orvelin"));
    Strings arguments{"branding"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = Probe(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
    EXPECT_EQ(Global("BrandingProductName"), c.record);
  }
}

TEST_F(Branding, InjectionRecords) {
  struct Case {
    const char* address;
    const char* brand;
    std::string brandRecord, addressRecord, err;
  };
  // The two values are handled independently: an empty one is reported and left out while the
  // other is still recorded. "registry Global []" is a key file without the value asked for; with
  // both empty, no key file comes into being.
  const Case cases[] = {
      {"https://reg.example", "acme", "registry Global ['TString:\"acme\"']\n",
       "registry Global ['TString:\"https://reg.example\"']\n", ""},
      {"https://reg.example", "", "registry Global []\n", "registry Global ['TString:\"https://reg.example\"']\n",
       "SaveInjectionDataToRegistry: empty brandId\n"},
      {"", "acme", "registry Global ['TString:\"acme\"']\n", "registry Global []\n",
       "SaveInjectionDataToRegistry: empty DefaultDataCenterAddress\n"},
      {"", "", "(no file)", "(no file)",
       "SaveInjectionDataToRegistry: empty brandId\nSaveInjectionDataToRegistry: empty DefaultDataCenterAddress\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.brand);
    std::filesystem::remove_all(sandbox_.Host("/Library/Application Support/Orvelin"));
    const RunResult run = sandbox_.Run({probe_, "records", c.address, c.brand});
    // Empty input does not count as a failure, so the result is 1 even when nothing was recorded.
    EXPECT_EQ(run.out, "records 1\n");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Global("BrandId"), c.brandRecord);
    EXPECT_EQ(Global("DefaultDataCenterAddress"), c.addressRecord);
  }
  // A registry that cannot be written: both values are tried, the result is false.
  std::filesystem::remove_all(sandbox_.Host("/Library/Application Support/Orvelin"));
  // A plain file in the place of the registry's folder makes both writes fail.
  sandbox_.Write("/Library/Application Support/Orvelin/Registry", "a file, not the registry's folder");
  const RunResult run = sandbox_.Run({probe_, "records", "https://reg.example", "acme"});
  EXPECT_EQ(run.out, "records 0\n");
  // Searched for rather than compared as a whole, since the log may hold other lines. Finding the
  // message for each name shows that the first failure does not stop the second attempt.
  EXPECT_NE(run.err.find("SaveInjectionDataToRegistry: Failed to write into registry in mac web-installer: BrandId\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("SaveInjectionDataToRegistry: Failed to write into registry in mac web-installer: "
                         "DefaultDataCenterAddress\n"),
            std::string::npos) << run.err;
}

}  // namespace
