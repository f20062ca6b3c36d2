#ifndef ENTERPRISE_INSTALLER_BRANDING_API_BRANDING_API_H
#define ENTERPRISE_INSTALLER_BRANDING_API_BRANDING_API_H

// A partner brand's settings from the registration server's branding-settings service, asked once
// when the object is made: the product name, the main brand colour, the logo and a web help address.
// An object that exists holds all four; any failure is thrown by the creating call.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"
#include "network/http_proxy_settings.h"

namespace EnterpriseInstaller {

namespace BrandingErrors {
constexpr unsigned UnexpectedJsonFormat = 0x2F10004;
constexpr unsigned OptionNotFound = 0x2F10005;
constexpr unsigned OptionIsNotString = 0x2F10006;
constexpr unsigned ReceiveDataFromServer = 0x2F10008;
constexpr unsigned EmptyResponse = 0x2F10009;
constexpr unsigned InvalidLogoData = 0x2F1000A;
constexpr unsigned ColorSchemeNotFound = 0x2F1000B;
}  // namespace BrandingErrors

class BrandingApi : private Common::NonCopyable {
 public:
  virtual ~BrandingApi() = default;
  virtual std::u16string GetProductName() const = 0;
  // 0xAARRGGBB.
  virtual std::uint32_t GetMainBrandColor() const = 0;
  virtual std::vector<unsigned char> GetLogoData() const = 0;
  virtual std::u16string GetWebHelpUrl() const = 0;
};

// The colour of each colour-scheme name (case-sensitive).
extern const std::map<std::string, std::uint32_t> ColorMap;

// Asks "api/presentation/v1/branding-settings/<brand id>" of `server` (UTF-8 texts). Throws
// `Common::Error`: the transport's, 0x2F10008 for a status outside 200-299, 0x2F10009 for an empty
// reply, 0xAC0004 for one that is no JSON, and 0x2F10004 to 0x2F1000B for replies of another form.
std::unique_ptr<BrandingApi> CreateBrandingApi(const std::string& server, const std::string& caBundlePath,
                                               const Network::HttpProxySettings& proxy, const std::string& brandId);

}  // namespace EnterpriseInstaller

#endif
