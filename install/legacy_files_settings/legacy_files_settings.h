#ifndef INSTALL_LEGACY_FILES_SETTINGS_LEGACY_FILES_SETTINGS_H
#define INSTALL_LEGACY_FILES_SETTINGS_LEGACY_FILES_SETTINGS_H

// The settings of the earlier file-sharing agent, kept per user in that user's defaults suite
// "com.orvelin.velquarine" and keychain: its HTTP proxy and its registration data. They are read as
// the user whose id the installer recorded in the registry ("UID" of "SOFTWARE\Orvelin\Installer"),
// with the process's effective user switched to that user while reading. Every failure is thrown as a
// `Common::Error` of module 0x02F4 (or of the registry, URI or JSON service, as a reason).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "network/http_proxy_settings.h"

namespace LegacyFiles {

namespace Errors {
constexpr unsigned UnexpectedJsonFormat = 0x2F40005;
constexpr unsigned GetHttpProxySettings = 0x2F40006;
constexpr unsigned GetUid = 0x2F40008;
constexpr unsigned DropPrivileges = 0x2F40009;
constexpr unsigned SettingsNotFound = 0x2F4000B;
constexpr unsigned EmptyRegistrationAddress = 0x2F4000C;
constexpr unsigned EmptyRefreshToken = 0x2F4000D;
constexpr unsigned GetRegistrationData = 0x2F4000E;
constexpr unsigned HttpProxySettingsNotUsed = 0x2F4000F;
constexpr unsigned EmptyHttpProxyAddress = 0x2F40010;
constexpr unsigned EmptyHttpProxyPassword = 0x2F40011;
}  // namespace Errors

struct RegistrationData {
  RegistrationData(std::u16string registrationAddress, std::string refreshToken, std::string clientId,
                   std::string userId)
      : registrationAddress(std::move(registrationAddress)),
        refreshToken(std::move(refreshToken)),
        clientId(std::move(clientId)),
        userId(std::move(userId)) {}

  std::u16string registrationAddress;  // the agent's server URL without its path
  std::string refreshToken;            // secret: never logged
  std::string clientId;                // the agent's OAuth client identifier (a textual UUID)
  std::string userId;                  // the recorded user id text
};

class Settings : private Common::NonCopyable {
 public:
  virtual ~Settings() = default;
  // Throws 0x2F4000E whose reason is the error that stopped it.
  virtual RegistrationData GetRegistrationData() const = 0;
  // Throws 0x2F40006 whose reason is the error that stopped it.
  virtual Network::HttpProxySettings GetHttpProxySettings() const = 0;
};

// Reads the recorded user id from the application registry; throws 0x2F40008 (the registry's error
// as its reason) when there is no such text value.
std::unique_ptr<Settings> CreateSettings();

// The member "refresh_token" of the keychain item's JSON object: a text as it stands, "true" or
// "false" for a boolean, the empty text for null. Throws 0xAC0004 for a text that is not JSON and
// 0x2F40005 for any other form (no object, no member, or a number, array or object in it).
std::string GetRefreshTokenFromJson(const std::string& json);

// The OAuth client identifier of the earlier agent.
std::string LegacyClientId();

namespace Detail {

// `CreateSettings` over any registry view.
std::unique_ptr<Settings> CreateSettings(const Network::Detail::RegistryView& registry);

// The user id a recorded text names: decimal digits only, and a valid id; none for anything else
// (an empty text included: it never reads as root).
std::optional<uid_t> ParseUserId(const std::string& text);

// The port of a "p2ProxyPort" text, read as a decimal number as the target system's number formatter
// reads it (an optional sign, digits, optional decimals, which are cut off); 0 when the text is none,
// is no number, or gives no port from 1 to 65535.
std::uint16_t ProxyPortFromText(const std::optional<std::string>& text);

}  // namespace Detail

}  // namespace LegacyFiles

#endif
