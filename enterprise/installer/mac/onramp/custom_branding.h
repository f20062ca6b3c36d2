#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_CUSTOM_BRANDING_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_CUSTOM_BRANDING_H

// A partner's branding found at run time: it replaces the product name and the logo.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Onramp {

struct CustomBrandingSettings {
  std::string productName;                          // UTF-8; empty: the distribution's own name
  std::optional<std::vector<std::uint8_t>> logo;    // picture data; none: the distribution's own logo
};

}  // namespace Onramp

#endif
