#include "enterprise/installer/mac/onramp/distribution.h"

#include <gtest/gtest.h>

#include "platform/property_list.h"
#include "tests/support/test_support.h"

namespace {

using Onramp::ArchType;
using Onramp::BrandType;
using Onramp::ProductType;

// The log lines of one call, without the system prefix.
std::vector<std::string> Lines(const std::string& captured) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < captured.size();) {
    const std::size_t end = captured.find('\n', start);
    const std::string line = captured.substr(start, end - start);
    lines.push_back(line.substr(line.find("] ") + 2));
    start = end + 1;
  }
  return lines;
}

std::string Dictionary(const std::string& entries) { return "<plist><dict>" + entries + "</dict></plist>"; }
std::string Entry(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>";
}

TEST(DistributionParams, InfoPlistKeysAndTheirDefaults) {
  struct Case {
    const char* name;
    bool bundle;
    std::string plist;  // empty: no readable Info.plist
    ArchType arch;
    ProductType product;
    BrandType brand;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"NoBundle", false, "", ArchType::ANY, ProductType::CLOUD, BrandType::NEUTRAL,
       {"ReadParameter: bundle reference is nil, returning default for key VexloArch",
        "ReadParameter: bundle reference is nil, returning default for key VexloProduct",
        "ReadParameter: bundle reference is nil, returning default for key VexloBrand"}},
      {"NoInfoPlist", true, "", ArchType::ANY, ProductType::CLOUD, BrandType::NEUTRAL,
       {"ReadParameter: key VexloArch not found in bundle, returning default",
        "ReadParameter: key VexloProduct not found in bundle, returning default",
        "ReadParameter: key VexloBrand not found in bundle, returning default"}},
      {"Explicit", true,
       Dictionary(Entry("VexloArch", "ARM64") + Entry("VexloProduct", "PENDROW") + Entry("VexloBrand", "ORVELIN")),
       ArchType::ARM64, ProductType::PENDROW, BrandType::ORVELIN, {}},
      {"Others", true,
       Dictionary(Entry("VexloArch", "X86_64") + Entry("VexloProduct", "ONPREM") + Entry("VexloBrand", "NEUTRAL")),
       ArchType::X86_64, ProductType::ONPREM, BrandType::NEUTRAL, {}},
      {"DefaultWords", true,
       Dictionary(Entry("VexloArch", "DEFAULT") + Entry("VexloProduct", "DEFAULT") + Entry("VexloBrand", "DEFAULT")),
       ArchType::ANY, ProductType::CLOUD, BrandType::NEUTRAL, {}},
      {"LowerCaseAndMissing", true, Dictionary(Entry("VexloProduct", "cloud") + Entry("VexloBrand", "DEFAULT")),
       ArchType::ANY, ProductType::CLOUD, BrandType::NEUTRAL,
       {"ReadParameter: key VexloArch not found in bundle, returning default",
        "ReadParameter: unrecognized value cloud for key VexloProduct, returning default"}},
      {"NotAString", true,
       Dictionary("<key>VexloArch</key><integer>1</integer><key>VexloProduct</key><true/>" + Entry("VexloBrand", "ORVELIN")),
       ArchType::ANY, ProductType::CLOUD, BrandType::ORVELIN,
       {"ReadParameter: unrecognized value 1 for key VexloArch, returning default",
        "ReadParameter: unrecognized value 1 for key VexloProduct, returning default"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Platform::PropertyList> info =
        c.plist.empty() ? std::nullopt : Platform::ParsePropertyList(c.plist);
    ASSERT_EQ(info.has_value(), !c.plist.empty());
    testing::internal::CaptureStderr();
    const Onramp::DistributionParams params = Onramp::Detail::ReadDistributionParams(c.bundle, info ? &*info : nullptr);
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(params.arch, c.arch);
    EXPECT_EQ(params.product, c.product);
    EXPECT_EQ(params.edition, 0u);
    EXPECT_EQ(params.brand, c.brand);
    EXPECT_EQ(Lines(captured), c.log);
  }
}

TEST(DistributionParams, FixedValuesOfThisCopy) {
  EXPECT_EQ(Onramp::GetBuildToDownload(), "26.10.43461");  // no build on the command line
  EXPECT_EQ(Onramp::GetSystemArch(), ArchType::X86_64);     // never translated here
  EXPECT_EQ(Onramp::GetFDAAssistantPath(), "/Applications/Utilities/Vexlo Protect Agent Assistant.app");
  EXPECT_EQ(Onramp::GetUninstallerPath(),
            "/Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app/Contents/MacOS/Offramp");
  {
    TestSupport::ScopedVariable tmp("TMPDIR", "/var/folders/zz/T/");
    EXPECT_EQ(Onramp::GetTempDir(), "/var/folders/zz/T/");
  }
  {
    TestSupport::ScopedVariable tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(Onramp::GetTempDir(), "/tmp");
  }
  // A test program has no bundle, so no CA certificates; the lookup is logged.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Onramp::GetCABundlePath(), "");
  EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()), std::vector<std::string>{"CA bundle path: (null)"});
}

}  // namespace
