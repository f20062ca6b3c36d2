// The installer's command line, run as the installer runs it: the probe parses with the installer's
// own code inside a bundle of the wanted distribution, and prints what it got.

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ShellQuote;
using Strings = std::vector<std::string>;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` for at most 20 seconds (a parse that never ends fails instead of hanging).
Outcome RunProgram(const std::string& program, const Strings& args) {
  TestSupport::TempDir dir;
  std::string line = "timeout -s KILL 20 " + ShellQuote(program);
  for (const std::string& arg : args) line += " " + ShellQuote(arg);
  Outcome outcome;
  outcome.out = TestSupport::RunCommand(line + " 2>" + ShellQuote(dir / "err") + " </dev/null", &outcome.status);
  outcome.err = TestSupport::ReadFile(dir / "err");
  return outcome;
}

// The probe in a bundle of the given product (keys left at their defaults otherwise).
class Bundles {
 public:
  std::string Probe(const std::string& product) {
    return E2E::MakeBundle(TestSupport::BinaryPath("tests/onramp_probe"), dir_ / product, "DEFAULT", product, "DEFAULT") +
           "/Contents/MacOS/onramp_probe";
  }
  std::string Installer(const std::string& product) {
    return E2E::CopyBundle(TestSupport::BinaryPath("enterprise/installer/mac/Onramp.app"), dir_ / product, "DEFAULT",
                           product, "DEFAULT") +
           "/Contents/MacOS/Onramp";
  }

 private:
  TestSupport::TempDir dir_;
};

// The probe's report: every field at its default but those `set` names.
std::string Parsed(const std::map<std::string, std::string>& set, const std::string& download) {
  const char* const fields[][2] = {{"build", "0"},
                                   {"force-download", "0"},
                                   {"package", ""},
                                   {"skip-registration", "0"},
                                   {"zdq-onboarding-auto-start", "0"},
                                   {"unattended", "0"},
                                   {"no-reexec", "0"},
                                   {"branding-logo-path", ""},
                                   {"branding-product-name", ""},
                                   {"download-base-url", ""}};
  std::string out;
  for (const auto& field : fields) {
    const auto given = set.find(field[0]);
    out += (out.empty() ? "" : " ") + std::string(field[0]) + "=" + (given != set.end() ? given->second : field[1]);
  }
  return out + "\ndownload=" + download + "\n";
}

TEST(Cmdline, ArgumentsToParametersOrErrors) {
  struct Case {
    const char* product;
    Strings args;
    std::map<std::string, std::string> parsed;  // the fields set, or
    std::string error;                          // the library's reason of a parse error
    std::string download = "26.10.43461";
  };
  const Case cases[] = {
      {"CLOUD", {}, {}, ""},
      {"CLOUD", {"-b", "43000"}, {{"build", "43000"}}, "", "26.10.43000"},
      {"CLOUD", {"--build=0"}, {{"build", "0"}}, ""},
      {"CLOUD", {"-b4294967295"}, {{"build", "4294967295"}}, "", "26.10.4294967295"},
      {"CLOUD", {"--bu", "7"}, {{"build", "7"}}, "", "26.10.7"},
      {"CLOUD", {"--force-download", "yes"}, {{"force-download", "1"}}, ""},
      {"CLOUD", {"--force-download=0"}, {{"force-download", "0"}}, ""},
      {"CLOUD", {"--force-download", "On"}, {{"force-download", "1"}}, ""},
      {"CLOUD", {"-a", "--zdq-onboarding-auto-start"}, {{"zdq-onboarding-auto-start", "1"}, {"unattended", "1"}}, ""},
      {"CLOUD", {"stray", "--unatt", "words"}, {{"unattended", "1"}}, ""},
      {"CLOUD", {"-psn_0_1234567"}, {}, ""},
      {"CLOUD", {"--skip-registration"}, {{"skip-registration", "1"}}, ""},
      {"PENDROW", {}, {{"skip-registration", "1"}}, ""},
      {"CLOUD",
       {"--no-reexec", "--download-base-url", "https://dl.example/u/baas/4.0/", "--branding-logo-path=/l.png",
        "--branding-product-name", "Acme", "--package", "/p.pkg"},
       {{"package", "/p.pkg"},
        {"no-reexec", "1"},
        {"branding-logo-path", "/l.png"},
        {"branding-product-name", "Acme"},
        {"download-base-url", "https://dl.example/u/baas/4.0/"}},
       ""},
      {"CLOUD", {"--skip-signature-check"}, {}, "unrecognised option '--skip-signature-check'"},
      {"PENDROW", {"--skip-registration"}, {}, "unrecognised option '--skip-registration'"},
      {"CLOUD", {"--force-download"}, {}, "the required argument for option '--force-download' is missing"},
      {"CLOUD", {"--force-download", "maybe"}, {},
       "the argument ('maybe') for option '--force-download' is invalid. Valid choices are 'on|off', 'yes|no', '1|0' "
       "and 'true|false'"},
      {"CLOUD", {"-a", "--unattended"}, {}, "option '--unattended' cannot be specified more than once"},
      {"CLOUD", {"-b", "1", "--build=2"}, {}, "option '--build' cannot be specified more than once"},
      {"CLOUD", {"--build=-5"}, {}, "the argument ('-5') for option '--build' is invalid"},
      {"CLOUD", {"--build", "4294967296"}, {}, "the argument ('4294967296') for option '--build' is invalid"},
      {"CLOUD", {"--build", "+5"}, {}, "the argument ('+5') for option '--build' is invalid"},
      {"CLOUD", {"--b", "4"}, {},
       "option '--b' is ambiguous and matches '--branding-logo-path', '--branding-product-name', and '--build'"},
      {"CLOUD", {"--help", "--bogus"}, {}, "unrecognised option '--bogus'"},
      // The library's message placeholders in arguments stay the arguments' own text.
      {"CLOUD", {"--package=%value%", "--branding-product-name", "100%"},
       {{"package", "%value%"}, {"branding-product-name", "100%"}}, ""},
      {"CLOUD", {"--build=%value%"}, {}, "the argument ('%value%') for option '--build' is invalid"},
      {"CLOUD", {"--force-download", "%original_token%%canonical_option%"}, {},
       "the argument ('%original_token%%canonical_option%') for option '--force-download' is invalid. Valid choices "
       "are 'on|off', 'yes|no', '1|0' and 'true|false'"},
      {"CLOUD", {"--%canonical_option%"}, {}, "unrecognised option '--%canonical_option%'"},
      // Outside text: terminal controls and line breaks shown escaped, passwords of addresses masked.
      {"CLOUD", {"--build=1\x1B[2J\r2026-01-01 00:00:00 FORGED\xE2\x80\xA8x"}, {},
       "the argument ('1\\x1B[2J\\r2026-01-01 00:00:00 FORGED\\u2028x') for option '--build' is invalid"},
      {"CLOUD", {"--force-download=https://dl:CMDPW77@127.0.0.1/"}, {},
       "the argument ('https://dl:***@127.0.0.1/') for option '--force-download' is invalid. Valid choices are "
       "'on|off', 'yes|no', '1|0' and 'true|false'"},
      {"CLOUD", {"--bogus=https://u:PW@h/\n"}, {}, "unrecognised option '--bogus=https://u:***@h/\\n'"},
  };
  Bundles bundles;
  const std::string cloud = bundles.Probe("CLOUD"), pendrow = bundles.Probe("PENDROW");
  for (const Case& c : cases) {
    std::string shown = c.product;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    Strings args{"cmdline"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunProgram(std::string(c.product) == "PENDROW" ? pendrow : cloud, args);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.out, Parsed(c.parsed, c.download));
      EXPECT_EQ(outcome.err, "");
    } else {
      const std::string line = "Failed to parse command-line parameters: " + c.error;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      // The system log's entry, then the same line plain.
      EXPECT_EQ(TestSupport::LogEntries(outcome.err, "onramp_probe"), Strings{line + "\n" + line + "\n"});
    }
  }
}

const char CloudUsage[] =
    "Usage:\n"
    "  -h [ --help ]                Display this help message\n"
    "  -b [ --build ] arg           Download the agent of specified build\n"
    "  --force-download arg         Ignore the bundled pkg if present, and always \n"
    "                               download a new one\n"
    "  --package arg                Install the pkg located at specified path\n"
    "  --zdq-onboarding-auto-start  Show onboarding wizard (unattended mode only)\n"
    "  -a [ --unattended ]          Run in unattended mode without GUI\n"
    "  --skip-registration          Skip agent registration\n";

// The installer itself ends at once with 1 for help and bad command lines, before anything elevates
// or writes, so it runs outside the sandbox here.
TEST(Cmdline, TheInstallerEndsWithOneForHelpAndBadCommandLines) {
  Bundles bundles;
  const std::string cloud = bundles.Installer("CLOUD"), pendrow = bundles.Installer("PENDROW");
  const std::string uid = "uid: " + std::to_string(getuid()) + " euid:" + std::to_string(geteuid()) + "\n";
  for (const char* help : {"-h", "--help", "--he"}) {
    const Outcome outcome = RunProgram(cloud, {help, "--unattended"});
    EXPECT_EQ(outcome.status, 1) << help;
    EXPECT_EQ(outcome.out, CloudUsage) << help;
    EXPECT_EQ(TestSupport::LogEntries(outcome.err, "Onramp"), Strings{uid});
  }
  std::string pendrowUsage = CloudUsage;
  pendrowUsage.erase(pendrowUsage.find("  --skip-registration"));
  EXPECT_EQ(RunProgram(pendrow, {"-h"}).out, pendrowUsage);

  const Outcome bad = RunProgram(cloud, {"--skip-signature-check"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  const std::string line = "Failed to parse command-line parameters: unrecognised option '--skip-signature-check'\n";
  EXPECT_EQ(TestSupport::LogEntries(bad.err, "Onramp"), (Strings{uid, line + line}));
}

}  // namespace
