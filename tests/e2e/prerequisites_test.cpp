// The installation prerequisites on machines built in the sandbox: the probe runs the installer's
// check inside a bundle of the wanted distribution.

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Sandbox;
using Strings = std::vector<std::string>;

// Where the probe's program lies inside the sandbox. RunProbe binds the bundle to the .app part of
// this path, so the two strings have to change together.
constexpr char Probe[] = "/Volumes/Probe/onramp_probe.app/Contents/MacOS/onramp_probe";
// The folder that holds the marker and configuration files of the cases. It is a char array, so
// the cases wrap it in std::string before adding a suffix: two char pointers cannot be added.
constexpr char Agent[] = "/Library/Application Support/Morvalquinte/Orvelin";

// The cases fill this by position, so the order of the fields matters. An empty {} keeps the
// defaults ANY, CLOUD and NEUTRAL, while {"ANY", "PENDROW", "NEUTRAL"} changes the product alone.
struct Distribution {
  std::string arch = "ANY", product = "CLOUD", brand = "NEUTRAL";
};

// Runs the probe with `arguments` in a bundle of `distribution` on the machine of `sandbox`.
E2E::RunResult RunProbe(Sandbox& sandbox, const Distribution& distribution, const Strings& arguments) {
  // The distribution belongs to the bundle and is not an argument of the probe, so a bundle is
  // made for the run instead of starting the test binary directly.
  const std::string bundle = E2E::MakeBundle(TestSupport::BinaryPath("tests/onramp_probe"), sandbox.Scratch() + "/probe",
                                             distribution.arch, distribution.product, distribution.brand);
  // Has to come before Run, because the command starts the probe from this mounted path and not
  // from the scratch folder.
  sandbox.Bind(bundle, "/Volumes/Probe/onramp_probe.app");
  Strings command{Probe};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return sandbox.Run(command);
}

// Builds the product record as a property list. An empty short name leaves its key out, while an
// empty long name still writes its key with an empty string; the cases rely on both forms. The
// names go in unescaped, so a case can pass numeric character references for line breaks, but a
// bare ampersand or angle bracket would damage the list.
std::string ProductInfo(const std::string& shortName, const std::string& longName) {
  std::string entries;
  if (!shortName.empty()) entries += "<key>ShortName</key><string>" + shortName + "</string>";
  entries += "<key>LongName</key><string>" + longName + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

// Each case builds a machine from a system version, some empty files and an optional product
// record, then compares everything the probe prints: a result number, a title and a text, each on
// its own line. The number is 0 when the machine passes, 1 when the system is newer than the
// supported range, and 2 when installation is refused.
TEST(Prerequisites, MachineStatesToResults) {
  E2E_REQUIRE_SANDBOX();
  const std::string Vexlo = "Vexlo Protect";
  const std::string Pendrow = "Orvelin Vexlo Protect Pendrow";
  // A pass carries neither title nor text, and the probe prints (nil) in the place of each.
  const std::string Passed = "0\n(nil)\n(nil)\n";
  auto error = [](const std::string& title, const std::string& text) { return "2\n" + title + "\n" + text + "\n"; };
  // The first name is the product being installed, as the bundle's product and brand make it; the
  // second is the one found on the machine, which the title of the same case names too.
  auto cannot = [](const std::string& product, const std::string& other) {
    return product + " cannot be installed in a system where " + other + " is already installed.";
  };
  struct Case {
    const char* name;
    Distribution distribution;
    std::string version;  // empty: the system cannot tell
    // An application counts by its folder, so a path such as "/Applications/Vexlo Files.app/x"
    // writes a file only to bring the .app folder into being. Cases with several files pin down
    // which one decides.
    Strings files;        // made empty
    // Empty means that no record is written, which is not the same as a damaged one. A record
    // counts only with an install_marker in the folder named by its short name: "Kzw" needs
    // Orvelin/Kzw/install_marker. The long name is reported, or the short one when the long one is
    // empty.
    std::string productInfo;
    std::string expected;
  };
  // The version cases sit on both sides of each limit: 10.12.6 is refused and 10.13 passes, for
  // PENDROW 10.14.6 is refused and 10.15 passes, and 27.9 passes where 28.0 gives result 1. Other
  // cases fix the order of the checks: with an application and the data loss prevention service
  // both present, the application is reported; with cloud_marker beside an on-premise
  // configuration, the CLOUD bundle passes, though the configuration alone is refused.
  const Case cases[] = {
      {"NoVersion", {}, "", {}, "", error("Unsupported operating system", Vexlo + " can only be installed in macOS 10.13 or later")},
      {"TooOld", {}, "10.12.6", {}, "", error("Unsupported operating system", Vexlo + " can only be installed in macOS 10.13 or later")},
      {"OldestSupported", {}, "10.13", {}, "", Passed},
      {"PendrowTooOld", {"ANY", "PENDROW", "NEUTRAL"}, "10.14.6", {}, "",
       error("Unsupported operating system", Pendrow + " can only be installed in macOS 10.15 or later")},
      {"PendrowOldestSupported", {"ANY", "PENDROW", "NEUTRAL"}, "10.15", {}, "", Passed},
      {"ArmOnIntel", {"ARM64", "CLOUD", "ORVELIN"}, "14.4", {}, "",
       error("Unsupported platform",
             "This distribution of Orvelin Vexlo Protect can be installed only on Mac with Apple Silicon CPU.")},
      {"IntelOnIntel", {"X86_64", "CLOUD", "NEUTRAL"}, "14.4", {}, "", Passed},
      {"FirstFailingCheckDecides", {}, "14.4",
       {"/Applications/Orvelin Plimsor.app/x", "/Library/QuillexAgent/Services/QYSystemService"}, "",
       error("Orvelin Plimsor for Mac is detected", cannot(Vexlo, "Orvelin Plimsor for Mac"))},
      {"PendrowApplication", {}, "14.4", {"/Applications/Orvelin Vexlo Protect Pendrow.app/x"}, "",
       error("Orvelin Vexlo Protect Pendrow for Mac is detected", cannot(Vexlo, "Orvelin Vexlo Protect Pendrow for Mac"))},
      {"VexloProtectApplication", {}, "14.4", {"/Applications/Orvelin Vexlo Protect.app/x"}, "",
       error("Orvelin Vexlo Protect Pendrow Beta for Mac is detected",
             cannot(Vexlo, "Orvelin Vexlo Protect Pendrow Beta for Mac"))},
      {"SorvaneApplication", {}, "14.4", {"/Applications/Orvelin Vexlo Protect Sorvane.app/x"}, "",
       error("Orvelin Vexlo Protect Sorvane for Mac is detected", cannot(Vexlo, "Orvelin Vexlo Protect Sorvane for Mac"))},
      {"RecordedProduct", {}, "14.4", {"/Library/Application Support/Orvelin/Kzw/install_marker"},
       ProductInfo("Kzw", "Orvelin Sorvane Cloud"),
       error("Orvelin Sorvane Cloud is detected", cannot(Vexlo, "Orvelin Sorvane Cloud"))},
      {"RecordedProductShortName", {"ANY", "ONPREM", "ORVELIN"}, "14.4",
       {"/Library/Application Support/Orvelin/Kzw/install_marker"}, ProductInfo("Kzw", ""),
       error("Kzw is detected", cannot("Orvelin Vexlo Protect", "Kzw"))},
      // The name comes from a file: its line breaks show escaped and start no line of their own.
      {"RecordedProductWithLineBreaks", {}, "14.4", {"/Library/Application Support/Orvelin/Kzw/install_marker"},
       ProductInfo("Kzw", "Orvelin&#10;2026-01-01 00:00:00 FORGED&#13;\xe2\x80\xa8X"),
       error("Orvelin\\n2026-01-01 00:00:00 FORGED\\r\\u2028X is detected",
             cannot(Vexlo, "Orvelin\\n2026-01-01 00:00:00 FORGED\\r\\u2028X"))},
      {"RecordedProductWithoutMarker", {}, "14.4", {}, ProductInfo("Kzw", "Orvelin Sorvane Cloud"), Passed},
      {"RecordedProductWithoutShortName", {}, "14.4", {"/Library/Application Support/Orvelin//install_marker"},
       ProductInfo("", "Orvelin Sorvane Cloud"), Passed},
      {"DamagedProductInfo", {}, "14.4", {"/Library/Application Support/Orvelin/Kzw/install_marker"}, "<plist><dict>",
       Passed},
      {"DataLossPrevention", {}, "14.4", {"/Library/QuillexAgent/Services/QYSystemService"}, "",
       error("Data loss prevention agent is detected",
             "Data loss prevention agent is already installed and managed by Quillex DLP. Please remove it to install " +
                 Vexlo + ".")},
      {"PendrowBesideTheCloudMonitor", {"ANY", "PENDROW", "NEUTRAL"}, "14.4",
       {"/Applications/Vexlo Protect Monitor.app/x", "/Applications/Vexlo Files.app/x"}, "",
       error("Orvelin Vexlo Protect Agent is detected", cannot(Pendrow, "Orvelin Vexlo Protect Agent"))},
      {"PendrowBesideVexloFiles", {"ANY", "PENDROW", "NEUTRAL"}, "14.4", {"/Applications/Vexlo Files.app/x"}, "",
       error("Orvelin Vexlo Files is detected", cannot(Pendrow, "Orvelin Vexlo Files"))},
      {"CloudBesideVexloFiles", {}, "14.4", {"/Applications/Vexlo Files.app/x"}, "", Passed},
      {"CloudOverOnPremiseConfiguration", {}, "14.4", {std::string(Agent) + "/Duvalent/disk_and_file_items.config"}, "",
       error("Orvelin Vexlo Protect is detected", cannot(Vexlo, "Orvelin Vexlo Protect"))},
      {"MarkersBeforeConfigurations", {}, "14.4",
       {std::string(Agent) + "/cloud_marker", std::string(Agent) + "/Duvalent/disk_and_file_items.config"}, "", Passed},
      {"OnPremiseOverCloudMarker", {"ANY", "ONPREM", "NEUTRAL"}, "14.4", {std::string(Agent) + "/cloud_marker"}, "",
       error("Orvelin Vexlo Protect Agent is detected", cannot(Vexlo, "Orvelin Vexlo Protect Agent"))},
      {"OnPremiseOverCloudConfiguration", {"ANY", "ONPREM", "NEUTRAL"}, "14.4",
       {std::string(Agent) + "/Duvalent/disk_and_file_items_msp.config"}, "",
       error("Orvelin Vexlo Protect Agent is detected", cannot(Vexlo, "Orvelin Vexlo Protect Agent"))},
      {"Zpn", {}, "14.4", {std::string(Agent) + "/cloud_marker", std::string(Agent) + "/zpn_marker"}, "",
       error("Orvelin Vexlo Protect is detected", cannot(Vexlo, "Orvelin Vexlo Protect"))},
      {"PendrowIgnoresEditionMarkers", {"ANY", "PENDROW", "NEUTRAL"}, "14.4",
       {std::string(Agent) + "/onpremise_marker", std::string(Agent) + "/cloud_marker"}, "", Passed},
      {"PendrowOverZpn", {"ANY", "PENDROW", "NEUTRAL"}, "14.4", {std::string(Agent) + "/zpn_marker"}, "",
       error("Orvelin Vexlo Protect is detected", cannot(Pendrow, "Orvelin Vexlo Protect"))},
      {"NewestSystem", {}, "28.0", {}, "",
       "1\nIncompatible operating system\n" + Vexlo + " may be incompatible with the current operating system. " + Vexlo +
           " is fully compatible with macOS 10.13 through 27.\n"},
      {"NewestSupported", {}, "27.9", {}, "", Passed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so files and versions left by one cannot decide the next.
    Sandbox sandbox;
    // With an empty version the call is left out, so the probe meets a system that gives no
    // version; NoVersion expects the same refusal as 10.12.6.
    if (!c.version.empty()) sandbox.SetSystemVersion(c.version);
    for (const std::string& file : c.files) sandbox.Write(file, "");
    if (!c.productInfo.empty()) sandbox.Write("/Library/Application Support/Orvelin/ProductInfo.plist", c.productInfo);
    const E2E::RunResult run = RunProbe(sandbox, c.distribution, {"prerequisites"});
    // The probe exits with 0 even when it refuses the machine; the verdict is in the output alone.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

// Asks the probe to compare the system's version with a major, minor and patch number. It answers
// with two digits, the first from major and minor only, the second from all three.
TEST(Prerequisites, SystemVersionQueries) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    std::string version;
    Strings query;
    std::string answer;  // greater-or-equal(major, minor), at-least(major, minor, patch)
  };
  // The answers differ when only the patch falls short: 10.14.1 against 10, 14, 2 gives "1 0". A
  // higher major wins whatever follows, so 11.0.1 against 10, 15, 7 gives "1 1" although 0 is
  // below 15. A missing version or one that is no number gives "0 0".
  const Case cases[] = {
      {"10.14", {"10", "14", "0"}, "1 1\n"},    {"10.13.6", {"10", "14", "0"}, "0 0\n"},
      {"10.14.1", {"10", "14", "2"}, "1 0\n"}, {"11.0.1", {"10", "15", "7"}, "1 1\n"},
      {"", {"10", "13", "0"}, "0 0\n"},        {"ten", {"10", "13", "0"}, "0 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Sandbox sandbox;
    if (!c.version.empty()) sandbox.SetSystemVersion(c.version);
    Strings arguments{"version"};
    arguments.insert(arguments.end(), c.query.begin(), c.query.end());
    // The braces stand for the default distribution; these cases vary only the system version and
    // the query.
    const E2E::RunResult run = RunProbe(sandbox, {}, arguments);
    EXPECT_EQ(run.out, c.answer);
  }
}

}  // namespace
