#ifndef NETWORK_HTTP_PROXY_SETTINGS_H
#define NETWORK_HTTP_PROXY_SETTINGS_H

// The HTTP proxy that every transfer of the installer goes through, and its sources: the system's
// settings with the environment as the fallback, the application registry, and proxy URL texts.
// Loaders never fail for a missing source: they answer whether the record is usable afterwards, and
// tell what they did only through trace events (never the login or the password).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/include/common/registry/registry.h"

namespace Network {

constexpr std::uint16_t DefaultHttpProxyPort = 80;

// How the proxy itself is spoken to. A proxy URL text and the registry's "Host" name it (an
// "https://" in front); the other sources have no scheme and mean plain HTTP.
enum class HttpProxyScheme { Http, Https };

struct HttpProxySettings {
  std::string host;  // UTF-8; an IPv6 address keeps its brackets
  std::uint16_t port = DefaultHttpProxyPort;
  std::string login;     // UTF-8, decoded; empty: none
  std::string password;  // UTF-8, decoded; empty: none
  HttpProxyScheme scheme = HttpProxyScheme::Http;
  // The environment variable the record was read from, for errors that name the proxy; empty for
  // every other source.
  std::string variable;
  // An environment variable whose entry was not used: another scheme with a user part. Empty when
  // none was refused.
  std::string refusedVariable;

  void Reset() { *this = HttpProxySettings(); }
  bool IsValid() const { return !host.empty() && port != 0; }
};

// Scheme and variable are not compared: a stored record equal in address and credentials does not
// take TLS away from a proxy the environment named as https://.
inline bool operator==(const HttpProxySettings& a, const HttpProxySettings& b) {
  return a.host == b.host && a.port == b.port && a.login == b.login && a.password == b.password;
}
inline bool operator!=(const HttpProxySettings& a, const HttpProxySettings& b) { return !(a == b); }

// The port a source's number gives: anything outside 1 to 65535 is no port at all (0, an invalid
// record), never its low 16 bits, which would name some other port.
template <class Number>
constexpr std::uint16_t ProxyPortFromNumber(Number number) {
  return number >= 1 && number <= 65535 ? static_cast<std::uint16_t>(number) : 0;
}

// The registry source, below the local-machine root.
constexpr char16_t OverridesKey[] = u"Software\\Orvelin\\Global\\HttpProxy";
constexpr char16_t OverrideEnabledValue[] = u"Enabled";
constexpr char16_t OverrideHostValue[] = u"Host";
constexpr char16_t OverridePortValue[] = u"Port";
constexpr char16_t OverrideLoginValue[] = u"Login";
constexpr char16_t OverridePasswordValue[] = u"Password";

// The environment source, read when the system has no proxy switched on.
constexpr char16_t HttpsProxyEnvVar[] = u"https_proxy";
constexpr char16_t HttpProxyEnvVar[] = u"http_proxy";

// Parses "[http://|https://][login[:password]@]host[:port][/]" into the record, changing only the
// fields the text determines; the login is always assigned, and with the host the scheme ("https://"
// means a proxy spoken to with TLS). Surrounding white space is dropped and the scheme compares
// without regard to case. A text of another scheme keeps it in the host ("socks5://proxy:1080"); one
// whose login would hold a '/' (another scheme's, or a scheme behind anything but blanks, with a
// user part) changes nothing, as its credentials are not for an HTTP proxy.
// Throws the error of `Common::DecodeSymbols` on a bad percent escape in the user part, after host
// and port are set.
void ParseProtocolProxyString(const std::string& text, HttpProxySettings& settings);

// A proxy host as texts may show it: a user part that the stored text carries ("http://alice:PW@h",
// pasted whole into the proxy window) left out, the scheme kept. The host is read as every client
// reads it (ReadProxyText, network/proxy_text.h).
std::string HostForDisplay(const std::string& host);
// The password of the user part that HostForDisplay leaves out; empty when there is none. A secret
// for every text that may quote the host.
std::string HostPassword(const std::string& host);

// The proxy's address as the proxy window shows it and the registry's "Host" stores it: the host, with
// "https://" in front for a proxy spoken to with TLS.
std::string ProxyAddress(const HttpProxySettings& settings);
// Host and scheme from such an address: "https://" in front (any case, blanks around) makes the
// scheme https and is taken off when anything follows it; any other text, "https://" alone included,
// is the host of a plain proxy, as it stands (a host the clients refuse when it names none).
void SetProxyAddress(HttpProxySettings& settings, const std::string& address);

// The system's HTTP proxy, else the one of "https_proxy" or "http_proxy" (the record then names the
// variable; an entry of another scheme with a user part is not used, the record names it as refused
// and a warning event names the variable); true when the record is valid afterwards. A bad percent escape in the variable's user part throws 0x260006 "Failed to parse
// URL-encoded string." with the field "variable" naming the variable, never its value, after host and
// port are set.
bool LoadSystemHttpProxySettings(HttpProxySettings& settings);
// The registry's proxy: false (record untouched) when "Enabled" is missing or 0, else whether the
// record is valid after the stored non-empty values replaced its fields ("Host" host and scheme, as
// SetProxyAddress reads it).
bool LoadOrvelinHttpProxySettings(HttpProxySettings& settings);
// Stores the record in the registry, "Enabled" = 1 when it has a host, "Host" as ProxyAddress gives
// it (blanks removed, but from a user part pasted into it, and where that would make a scheme of the
// host's text: "https ://p" of a plain proxy is stored as it stands and loads back as it was). Every write is checked: an enabled proxy gets "Enabled" written last (and, when
// the stored proxy is on, 0 first), a disabled one first, so that a failure that cannot be undone
// leaves the proxy off; when a write fails the values already written are put back as they were and
// the answer is false. When the stored values cannot be read first, nothing is written and the answer
// is false.
bool SaveOrvelinHttpProxySettings(const HttpProxySettings& settings);
// The proxy for downloads: the system's (or the environment's), overridden by the registry's; where
// both name the same proxy, it is spoken to with TLS when either names it so. True when the record is
// valid afterwards.
bool LoadGlobalHttpProxySettings(HttpProxySettings& settings);

namespace Detail {

// Builds a registry view and opens the root key the handle names; the functions above use the
// application registry, tests a registry over a folder of their own.
using RegistryView = std::function<Common::Error(std::unique_ptr<Common::RegKey>& key, Common::RegRoot root)>;

bool LoadOrvelinHttpProxySettings(HttpProxySettings& settings, const RegistryView& registry);
bool SaveOrvelinHttpProxySettings(const HttpProxySettings& settings, const RegistryView& registry);
bool LoadGlobalHttpProxySettings(HttpProxySettings& settings, const RegistryView& registry);

}  // namespace Detail

}  // namespace Network

#endif
