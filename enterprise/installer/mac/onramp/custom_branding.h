#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_CUSTOM_BRANDING_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_CUSTOM_BRANDING_H

// A partner's branding found at run time: it replaces the product name and the logo.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/http_proxy_settings.h"

namespace Onramp {

struct CustomBrandingSettings {
  std::string productName;                          // UTF-8; empty: the distribution's own name
  std::optional<std::vector<std::uint8_t>> logo;    // picture data; none: the distribution's own logo
};

// The branding of `brandId` from the branding-settings service of `registrationAddress`, verified
// against `caBundlePath` (empty: the system's store), through `proxy`. What the service gives is
// recorded as "BrandingProductName" for the uninstaller. Without branding from the service the
// options "branding-product-name" and "branding-logo-path" give it; null when they do not either.
// Failures are written to standard error (the install log); nothing is thrown.
std::unique_ptr<CustomBrandingSettings> ResolveCustomBranding(const std::string& registrationAddress,
                                                              const std::string& caBundlePath,
                                                              const Network::HttpProxySettings& proxy,
                                                              const std::string& brandId);

// Records the injected brand id ("BrandId") and registration address ("DefaultDataCenterAddress");
// empty values are not written. False when a value could not be written.
bool SaveInjectionDataToRegistry(const std::string& registrationAddress, const std::string& brandId);

}  // namespace Onramp

#endif
