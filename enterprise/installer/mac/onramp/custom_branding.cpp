/*
 * Settles which product name and logo the installer shows, and stores branding and injection
 * values in the machine-wide registry. ResolveCustomBranding asks the branding service first and
 * turns to the command line when the service gives nothing or raises a Common::Error, so the
 * command line must be parsed before it runs. SaveInjectionDataToRegistry works separately but
 * writes under the same key through the same helper. Failures are reported on standard error.
 */
#include "enterprise/installer/mac/onramp/custom_branding.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry.h"
#include "enterprise/installer/branding_api/branding_api.h"
#include "enterprise/installer/mac/onramp/cmdline.h"

namespace Onramp {

namespace {

const char16_t GlobalRegKey[] = u"SOFTWARE\\Orvelin\\Global";

Common::Error WriteGlobalValue(const char16_t* name, const std::string& value) {
  return Common::RegistryWriteValue(HKEY_LOCAL_MACHINE, GlobalRegKey, name, Common::RegVariant(Common::FromUtf8(value)));
}

// The whole file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadLogo(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // An empty file that opens gives an empty vector, not nullopt.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The branding the command line gives; null without one.
std::unique_ptr<CustomBrandingSettings> FromCommandLine() {
  const CmdlineParams& params = GetCmdlineParams();
  // Either option is enough. With only a name given, the logo stays nullopt because ReadLogo
  // refuses an empty path.
  if (params.brandingProductName.empty() && params.brandingLogoPath.empty()) return nullptr;
  auto settings = std::make_unique<CustomBrandingSettings>();
  settings->productName = params.brandingProductName;
  settings->logo = ReadLogo(params.brandingLogoPath);
  return settings;
}

}  // namespace

std::unique_ptr<CustomBrandingSettings> ResolveCustomBranding(const std::string& registrationAddress,
                                                              const std::string& caBundlePath,
                                                              const Network::HttpProxySettings& proxy,
                                                              const std::string& brandId) {
  try {
    const std::unique_ptr<EnterpriseInstaller::BrandingApi> api =
        EnterpriseInstaller::CreateBrandingApi(registrationAddress, caBundlePath, proxy, brandId);
    std::string name = Common::ToUtf8(api->GetProductName());
    std::vector<unsigned char> logo = api->GetLogoData();
    // The service's answer is taken whole: a name without a logo gives an empty logo, and
    // command-line values do not fill the gap.
    if (!name.empty() || !logo.empty()) {
      // A failed write is only reported; the caller still gets the branding. The write comes
      // before the move below, which empties the name.
      if (WriteGlobalValue(u"BrandingProductName", name).IsError())
        std::fputs("Failed to write into registry in mac web-installer: custom branding parameters.\n", stderr);
      auto settings = std::make_unique<CustomBrandingSettings>();
      settings->productName = std::move(name);
      settings->logo = std::vector<std::uint8_t>(logo.begin(), logo.end());
      return settings;
    }
  } catch (const Common::Error& error) {
    // The service's reply may stand in the error's text.
    const std::string text = Common::EscapeOutsideText(Common::ToUtf8(error.GetText()));
    std::fprintf(stderr, "Unable to create branding api: %s\n", text.c_str());
  }
  return FromCommandLine();
}

// False means a write failed or a Common::Error was caught; an empty argument is reported but is
// no failure. With both arguments empty, the result is true and nothing is written.
bool SaveInjectionDataToRegistry(const std::string& registrationAddress, const std::string& brandId) {
  bool result = true;
  try {
    if (brandId.empty()) {
      std::fputs("SaveInjectionDataToRegistry: empty brandId\n", stderr);
    } else if (WriteGlobalValue(u"BrandId", brandId).IsError()) {
      std::fputs("SaveInjectionDataToRegistry: Failed to write into registry in mac web-installer: BrandId\n", stderr);
      // Recorded without returning, so that the address is still written.
      result = false;
    }
    if (registrationAddress.empty()) {
      std::fputs("SaveInjectionDataToRegistry: empty DefaultDataCenterAddress\n", stderr);
      // Returns the result so far, so an earlier failed BrandId write still yields false.
      return result;
    }
    if (WriteGlobalValue(u"DefaultDataCenterAddress", registrationAddress).IsError()) {
      std::fputs("SaveInjectionDataToRegistry: Failed to write into registry in mac web-installer: "
                 "DefaultDataCenterAddress\n",
                 stderr);
      result = false;
    }
  } catch (const Common::Error& error) {
    const std::string text = Common::EscapeOutsideText(Common::ToUtf8(error.GetText()));
    std::fprintf(stderr, "Error in SaveInjectionDataToRegistry: %s\n", text.c_str());
    // A BrandId written before the error stays in the registry; nothing is rolled back.
    return false;
  }
  return result;
}

}  // namespace Onramp
