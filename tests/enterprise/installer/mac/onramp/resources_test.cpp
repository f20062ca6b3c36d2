// The installer's texts by number, per product and brand, against the English texts they must show.

#include "enterprise/installer/mac/onramp/resources_repo.h"

#include <gtest/gtest.h>

#include "core/common/text_conversion.h"

namespace {

using Onramp::BrandType;
using Onramp::DistributionParams;
using Onramp::ProductType;
using Onramp::TextID;

std::string Text(const Onramp::ResourcesRepo& repo, unsigned id) {
  const std::optional<std::u16string> text = repo.GetText(static_cast<TextID>(id));
  return text ? Common::ToUtf8(*text) : "(nil)";
}

DistributionParams Distribution(ProductType product, BrandType brand) {
  DistributionParams params;
  params.product = product;
  params.brand = brand;
  return params;
}

TEST(ResourcesRepo, ProductNameAndTemplatesPerProductAndBrand) {
  struct Case {
    ProductType product;
    BrandType brand;
    const char* name;
  };
  const Case cases[] = {
      {ProductType::CLOUD, BrandType::NEUTRAL, "Vexlo Protect"},
      {ProductType::ONPREM, BrandType::ORVELIN, "Orvelin Vexlo Protect"},
      {ProductType::CLOUD, BrandType::ORVELIN, "Orvelin Vexlo Protect"},
      {ProductType::PENDROW, BrandType::NEUTRAL, "Orvelin Vexlo Protect Pendrow"},
      {ProductType::PENDROW, BrandType::ORVELIN, "Orvelin Vexlo Protect Pendrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto repo = Onramp::Detail::CreateResourcesRepo(Distribution(c.product, c.brand));
    const std::string name = c.name;
    EXPECT_EQ(Text(*repo, 0), name);
    EXPECT_EQ(Text(*repo, 1), name + " Installer");
    EXPECT_EQ(Text(*repo, 2), "About " + name + " Installer");
    EXPECT_EQ(Text(*repo, 6), name + " Installer Help");
    EXPECT_EQ(Text(*repo, 11), "Welcome to Setup for " + name + " Agent for Mac");
    EXPECT_EQ(Text(*repo, 34), name + " was installed on your workload.");
    EXPECT_EQ(Text(*repo, 61), name + " can only be installed in macOS 10.13 or later");
    EXPECT_EQ(Text(*repo, 70), name + " may be incompatible with the current operating system. " + name +
                                   " is fully compatible with macOS 10.13 through 27.");
    // The product name stops at the first other placeholder, which stays for the caller.
    EXPECT_EQ(Text(*repo, 74), name + " cannot be installed in a system where {1} is already installed.");
    EXPECT_EQ(Text(*repo, 72), "This software will be upgraded to " + name +
                                   " but some functionality will be disabled for security reasons. " + name +
                                   " is a powerful hardened product that complies with the most stringent safety "
                                   "requirements. Most of your settings and protection plans, applicable to the new "
                                   "version, will be upgraded.");
  }
}

TEST(ResourcesRepo, PlainTextsStandAsTheyAre) {
  const auto repo = Onramp::Detail::CreateResourcesRepo(Distribution(ProductType::CLOUD, BrandType::ORVELIN));
  const std::pair<unsigned, const char*> cases[] = {
      {4, "Proxy settings"},
      {7, "Preparing..."},
      {8, "Version {0}"},
      {12, "Vexlo Protect Pendrow"},
      {13, "Click Install to begin. This device will be registered to your organization, {0}, {1}."},
      {15, "Cancel"},
      {17, "Preparing..."},
      {18, "Downloading... {0} MB of {1} MB ({2}%)"},
      {28, "<url=\"{0}\">privacy statement</url>"},
      {35, "Orvelin Vexlo Protect Pendrow was installed on your workload."},
      {46, "Unsupported operating system"},
      {57, "{0} is detected"},
      {58, "Unsupported platform"},  // a template without placeholder
      {73, "Data loss prevention agent is already installed and managed by Quillex DLP. Please remove it to install "
           "Orvelin Vexlo Protect."},
      {77, "Quit anyway"},
      {78, "Cancel"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(Text(*repo, id), text) << id;
}

TEST(ResourcesRepo, EveryNumberHasAText) {
  const auto repo = Onramp::Detail::CreateResourcesRepo(Distribution(ProductType::CLOUD, BrandType::NEUTRAL));
  testing::internal::CaptureStderr();
  for (unsigned id = 0; id <= 78; ++id) {
    const std::optional<std::u16string> text = repo->GetText(static_cast<TextID>(id));
    ASSERT_TRUE(text) << id;
    EXPECT_FALSE(text->empty()) << id;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ResourcesRepo, AnUnknownNumberIsNilWithOneAssertionReport) {
  const auto repo = Onramp::Detail::CreateResourcesRepo(Distribution(ProductType::CLOUD, BrandType::NEUTRAL));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(repo->GetText(static_cast<TextID>(79)));
  const std::string report = testing::internal::GetCapturedStderr();
  const std::string expression = "!\"Failed to find text resource\"";
  const std::size_t first = report.find(expression);
  EXPECT_NE(first, std::string::npos) << report;
  EXPECT_EQ(report.find(expression, first + 1), std::string::npos) << report;
}

}  // namespace

namespace {

TEST(ResourcesRepo, CustomBrandNameReplacesTheProductNameEverywhere) {
  struct Case {
    ProductType product;
    BrandType brand;
    const char* custom;  // the custom brand's name
    const char* name;    // the product name then
  };
  const Case cases[] = {
      {ProductType::CLOUD, BrandType::NEUTRAL, "Partner Shield", "Partner Shield"},
      {ProductType::CLOUD, BrandType::NEUTRAL, "", "Vexlo Protect"},
      {ProductType::PENDROW, BrandType::ORVELIN, "Partner \xc3\x9c", "Partner \xc3\x9c"},
      {ProductType::PENDROW, BrandType::NEUTRAL, "", "Orvelin Vexlo Protect Pendrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto repo = Onramp::Detail::CreateResourcesRepo(Distribution(c.product, c.brand));
    Onramp::CustomBrandingSettings settings;
    settings.productName = c.custom;
    repo->SetCustomBranding(settings);
    const std::string name = c.name;
    EXPECT_EQ(Text(*repo, 0), name);
    EXPECT_EQ(Text(*repo, 1), name + " Installer");
    EXPECT_EQ(Text(*repo, 74), name + " cannot be installed in a system where {1} is already installed.");
    EXPECT_EQ(Text(*repo, 12), "Vexlo Protect Pendrow");  // plain texts keep their own names
  }
}

TEST(ResourcesRepo, ALaterCustomBrandReplacesTheEarlierOne) {
  const auto repo = Onramp::Detail::CreateResourcesRepo(Distribution(ProductType::CLOUD, BrandType::NEUTRAL));
  Onramp::CustomBrandingSettings first;
  first.productName = "First";
  repo->SetCustomBranding(first);
  EXPECT_EQ(Text(*repo, 2), "About First Installer");
  Onramp::CustomBrandingSettings second;
  second.productName = "Second";
  repo->SetCustomBranding(second);
  EXPECT_EQ(Text(*repo, 2), "About Second Installer");
  repo->SetCustomBranding(Onramp::CustomBrandingSettings());
  EXPECT_EQ(Text(*repo, 2), "About Vexlo Protect Installer");
}

}  // namespace
