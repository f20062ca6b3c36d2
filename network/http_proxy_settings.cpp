#include "network/http_proxy_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/variant/get.hpp>

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/common/text_conversion.h"
#include "core/common/trace.h"
#include "core/common/trim.h"
#include "core/common/uri/uri_encoding.h"
#include "core/common/uri/uri_errors.h"
#include "network/proxy_text.h"
#include "platform/system_proxy.h"

COMMON_ERROR_KIND(ProxyVariableError, "variable,$module", {"variable", ::Common::ErrorField::AString});

namespace Network {

namespace {

constexpr std::string_view HttpScheme = "http://";
constexpr std::string_view HttpsScheme = "https://";
constexpr std::string_view HttpsItem = "https=";
constexpr std::string_view HttpItem = "http=";

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Schemes compare without regard to case (RFC 3986, section 3.1).
bool StartsWithScheme(const std::string& text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
  return true;
}

// Whether the text's user part is not one to read: it holds a scheme's ":/", or its login (what
// precedes the password) a '/', once an "http://" or "https://" in any case is taken off. So it is for another scheme
// ("socks5://alice:PW@"), and for a scheme that no test sees, behind a no-break space, a kept quote
// or a single slash ("https:/alice:PW@"): the split at the last '@' would make the scheme part of the
// login, and the credentials would go to a proxy spoken to in another protocol than the text asks
// for, or in clear.
bool UnreadableUserPart(std::string text) {
  if (StartsWithScheme(text, HttpScheme)) {
    text.erase(0, HttpScheme.size());
  } else if (StartsWithScheme(text, HttpsScheme)) {
    text.erase(0, HttpsScheme.size());
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos) return false;
  const std::string user = text.substr(0, at);
  return user.find(":/") != std::string::npos || user.substr(0, user.rfind(':')).find('/') != std::string::npos;
}

void Trace(const char* text) { Common::Event(Common::EventLevelDebug, 0, 0, text); }

// `what`, then host and port only: the login and the password never reach a trace, nor a user part
// that a stored host carries.
void Trace(const char* what, const HttpProxySettings& settings) {
  char text[4096];
  std::snprintf(text, sizeof text, "%s%s:%d", what, HostForDisplay(settings.host).c_str(),
                static_cast<int>(settings.port));
  Trace(text);
}

// The port after the last ':' of a proxy address, read as atoi reads it.
std::uint16_t PortFromText(const std::string& text) {
  // strtoll saturates where atoi would overflow; either way the number is out of range.
  return ProxyPortFromNumber(std::strtoll(text.c_str(), nullptr, 10));
}

// The system's host name when every character is ASCII, up to a NUL as in a C string.
std::optional<std::string> AsciiHost(const std::u16string& name) {
  std::string ascii;
  for (char16_t c : name) {
    if (c == 0) break;
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  return ascii;
}

// One entry of a ';'-separated proxy list: the first "https=" item, else the last "http=" item,
// else the last item without '='. Empty items (";;", a trailing ';') name nothing.
std::string SelectEnvironmentEntry(const std::string& value) {
  std::string plain;
  std::string http;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = value.find(';', at);
    const std::string item = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (item.empty()) {
      // nothing to take
    } else if (item.find('=') == std::string::npos) {
      plain = item;
    } else if (StartsWith(item, HttpsItem)) {
      return item.substr(HttpsItem.size());
    } else if (StartsWith(item, HttpItem)) {
      http = item.substr(HttpItem.size());
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return http.empty() ? plain : http;
}

Common::Error DefaultView(std::unique_ptr<Common::RegKey>& key, Common::RegRoot root) {
  return Common::CreateApplicationRegistry(key, root, false);
}

Common::Error ReadStored(const Detail::RegistryView& registry, const char16_t* name, Common::RegVariant& value) {
  return Common::Registry::ReadVarValue(registry, HKEY_LOCAL_MACHINE, OverridesKey, name, value);
}

template <class T>
std::optional<T> ReadStoredAs(const Detail::RegistryView& registry, const char16_t* name) {
  Common::RegVariant value;
  if (ReadStored(registry, name, value).IsError()) return std::nullopt;
  if (const T* held = boost::get<T>(&value)) return *held;
  return std::nullopt;
}

// A non-empty stored text replaces the field.
void TakeStoredText(const Detail::RegistryView& registry, const char16_t* name, std::string& field) {
  const std::optional<std::u16string> text = ReadStoredAs<std::u16string>(registry, name);
  if (text && !text->empty()) field = Common::ToUtf8(*text);
}

// One value of the registry source as it is, or as it is to be.
struct StoredValue {
  const char16_t* name;
  Common::RegVariant value;
  // Before a save: whether the value could be read or was known to be missing, and what it held.
  bool known = false;
  bool present = false;
};

// Reads what the values hold now, so that a save that fails part-way can put them back.
void ReadPrevious(const Detail::RegistryView& registry, std::vector<StoredValue>& values) {
  std::unique_ptr<Common::RegKey> key;
  const Common::Error opened = Common::Registry::OpenKey(registry, HKEY_LOCAL_MACHINE, OverridesKey, key);
  for (StoredValue& v : values) {
    if (opened.GetCode() == Common::RegistryError::SubkeyNotFound) {
      v.known = true;
      continue;
    }
    if (opened.IsError() || !key) continue;
    const Common::Error read = Common::RegistryReadVarValue(*key, v.name, v.value);
    v.known = read.IsSuccess() || read.GetCode() == Common::RegistryError::ValueNotFound;
    v.present = read.IsSuccess();
  }
}

// Puts the written values back in one view, which writes the key file once when it is released.
// Best effort: the save has failed already, and what cannot be put back stays as written.
void RestorePrevious(const Detail::RegistryView& registry, const std::vector<const StoredValue*>& written) {
  std::unique_ptr<Common::RegKey> key;
  if (Common::Registry::OpenKey(registry, HKEY_LOCAL_MACHINE, OverridesKey, key).IsError() || !key) return;
  for (const StoredValue* v : written) {
    if (!v->known) continue;
    if (!v->present) {
      (void)key->DeleteValue(v->name);  // best effort, see above
      continue;
    }
    std::unique_ptr<Common::RegValue> value;
    if (key->CreateValue(v->name, value).IsSuccess() && value)
      (void)value->SetValue(v->value);  // best effort, see above
  }
}

}  // namespace

std::string HostForDisplay(const std::string& host) {
  const ProxyText parts = ReadProxyText(host);
  return parts.userPart ? host.substr(0, parts.userBegin) + host.substr(parts.hostBegin) : host;
}

std::string HostPassword(const std::string& host) { return ReadProxyText(host).password; }

std::string ProxyAddress(const HttpProxySettings& settings) {
  return settings.scheme == HttpProxyScheme::Https ? std::string(HttpsScheme) + settings.host : settings.host;
}

void SetProxyAddress(HttpProxySettings& settings, const std::string& address) {
  const ProxyText parts = ReadProxyText(address);
  std::string rest = parts.scheme == "https" ? address.substr(parts.userBegin) : std::string();
  rest.erase(rest.find_last_not_of(" \t\n\v\f\r") + 1);
  // "https://" alone stays the host: taken off, it would leave no host, which is no proxy at all where
  // the user asked for one, and no client would say why.
  if (!rest.empty()) {
    settings.host = rest;
    settings.scheme = HttpProxyScheme::Https;
  } else {
    settings.host = address;
    settings.scheme = HttpProxyScheme::Http;
  }
}

namespace {

std::string WithoutBlanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// The registry's "Host": the address with its blanks removed, but for a user part pasted into it,
// which is kept as typed: its password is what the proxy is to get.
std::string StoredProxyAddress(const HttpProxySettings& settings) {
  const ProxyText parts = ReadProxyText(settings.host);
  std::string host = WithoutBlanks(settings.host.substr(0, parts.userBegin)) +
                     settings.host.substr(parts.userBegin, parts.hostBegin - parts.userBegin) +
                     WithoutBlanks(settings.host.substr(parts.hostBegin));
  // Blanks stay where taking them out would name a scheme that the address does not ("https ://p"
  // of a plain proxy would load back as an https proxy).
  if (ReadProxyText(host).scheme != parts.scheme) host = settings.host;
  HttpProxySettings stored = settings;
  stored.host = host;
  return ProxyAddress(stored);
}

}  // namespace

void ParseProtocolProxyString(const std::string& text, HttpProxySettings& settings) {
  std::string rest = Common::Trim(text);
  if (UnreadableUserPart(rest)) return;
  HttpProxyScheme scheme = HttpProxyScheme::Http;
  if (StartsWithScheme(rest, HttpScheme)) {
    rest.erase(0, HttpScheme.size());
  } else if (StartsWithScheme(rest, HttpsScheme)) {
    rest.erase(0, HttpsScheme.size());
    scheme = HttpProxyScheme::Https;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();

  std::string user;
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    user = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  if (rest.empty()) return;
  settings.scheme = scheme;

  // A ':' inside the brackets of an IPv6 address does not start a port.
  const std::size_t colon = rest.rfind(':');
  const std::size_t bracket = rest.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon)) {
    settings.host = rest;
  } else {
    settings.host = rest.substr(0, colon);
    settings.port = PortFromText(rest.substr(colon + 1));
  }

  const std::size_t separator = user.rfind(':');
  settings.login = Common::DecodeSymbols(user.substr(0, separator));
  if (separator != std::string::npos) settings.password = Common::DecodeSymbols(user.substr(separator + 1));
}

bool LoadSystemHttpProxySettings(HttpProxySettings& settings) {
  if (const std::optional<Platform::SystemHttpProxy> system = Platform::CopySystemHttpProxy()) {
    if (system->enable && *system->enable != 0) {
      settings.Reset();
      if (system->host) {
        if (std::optional<std::string> host = AsciiHost(*system->host)) settings.host = *host;
      }
      if (system->port) settings.port = ProxyPortFromNumber(*system->port);
    }
  }
  // Also a record that was valid before, when the system has no proxy switched on.
  if (settings.IsValid()) return true;

  const char16_t* variable = HttpsProxyEnvVar;
  std::u16string value = Common::GetEnvVariable(variable);
  if (value.empty()) value = Common::GetEnvVariable(variable = HttpProxyEnvVar);
  if (value.empty()) {
    Trace("HTTP proxy environment variable is not set");
    return false;
  }
  const std::string entry = SelectEnvironmentEntry(Common::ToUtf8(value));
  if (UnreadableUserPart(Common::Trim(entry))) {
    // The variable only: its value holds the credentials.
    settings.refusedVariable = Common::ToUtf8(variable);
    const std::string text =
        "HTTP proxy variable " + settings.refusedVariable + " names a proxy of another scheme with a login: not used";
    Common::Event(Common::EventLevelWarning, 0, 0, text.c_str());
    return settings.IsValid();
  }
  settings.variable = Common::ToUtf8(variable);
  try {
    ParseProtocolProxyString(entry, settings);
  } catch (const Common::Error&) {
    // The decoder's error (and its reason) quote the text, and with it the password: only the
    // variable is named.
    throw Common::MakeError(COMMON_LINE_TAG, UriImpl::DecodeStringErrorCode, _ErrorMetaclass_ProxyVariableError,
                            GetTextFromMessageFile(TEXT_URI_INCORRECT_STRING), Common::ToUtf8(variable).c_str());
  }
  Trace("Environment variable provided HTTP proxy settings ", settings);
  return settings.IsValid();
}

bool LoadOrvelinHttpProxySettings(HttpProxySettings& settings) {
  return Detail::LoadOrvelinHttpProxySettings(settings, DefaultView);
}

bool SaveOrvelinHttpProxySettings(const HttpProxySettings& settings) {
  return Detail::SaveOrvelinHttpProxySettings(settings, DefaultView);
}

bool LoadGlobalHttpProxySettings(HttpProxySettings& settings) {
  return Detail::LoadGlobalHttpProxySettings(settings, DefaultView);
}

namespace Detail {

bool LoadOrvelinHttpProxySettings(HttpProxySettings& settings, const RegistryView& registry) {
  const std::optional<std::uint32_t> enabled = ReadStoredAs<std::uint32_t>(registry, OverrideEnabledValue);
  if (!enabled || *enabled == 0) {
    Trace("HTTP proxy is disabled by Orvelin settings");
    return false;
  }
  Trace("HTTP proxy is enabled by Orvelin settings");
  std::string address;
  TakeStoredText(registry, OverrideHostValue, address);
  if (!address.empty()) SetProxyAddress(settings, address);
  const std::optional<std::uint32_t> port = ReadStoredAs<std::uint32_t>(registry, OverridePortValue);
  if (port && *port != 0) settings.port = ProxyPortFromNumber(*port);
  Trace("Orvelin provided HTTP proxy settings ", settings);
  TakeStoredText(registry, OverrideLoginValue, settings.login);
  TakeStoredText(registry, OverridePasswordValue, settings.password);
  return settings.IsValid();
}

bool SaveOrvelinHttpProxySettings(const HttpProxySettings& settings, const RegistryView& registry) {
  const std::string host = StoredProxyAddress(settings);
  const bool enable = !settings.host.empty();

  std::vector<StoredValue> values;
  values.push_back({OverrideHostValue, Common::FromUtf8(host)});
  values.push_back({OverridePortValue, std::uint32_t{settings.port}});
  values.push_back({OverrideLoginValue, Common::FromUtf8(settings.login)});
  values.push_back({OverridePasswordValue, Common::FromUtf8(settings.password)});
  // A failed save never leaves a switched-on proxy with a half-written address: the switch goes
  // last when it turns the proxy on, first when it turns it off.
  const StoredValue enabled{OverrideEnabledValue, std::uint32_t{enable ? 1u : 0u}};
  values.insert(enable ? values.end() : values.begin(), enabled);

  std::vector<StoredValue> previous = values;
  ReadPrevious(registry, previous);
  // Without the old values a failed write could not be undone: nothing is written, so the stored
  // settings stay whole (never a new host with the old credentials).
  if (std::any_of(previous.begin(), previous.end(), [](const StoredValue& v) { return !v.known; })) {
    Trace("Failed to save Orvelin HTTP proxy settings");
    return false;
  }
  // A proxy that is on now goes off before its address changes: should the undoing of a failed write
  // fail too (a disk that fills during the save), the proxy is left off, never mixed.
  const StoredValue& stored = previous.back();
  const auto* storedSwitch = boost::get<std::uint32_t>(&stored.value);
  if (enable && stored.present && storedSwitch && *storedSwitch != 0) {
    values.insert(values.begin(), StoredValue{OverrideEnabledValue, std::uint32_t{0}});
    previous.insert(previous.begin(), StoredValue(stored));
  }

  std::vector<const StoredValue*> written;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Common::Error error =
        Common::Registry::WriteValue(registry, HKEY_LOCAL_MACHINE, OverridesKey, values[i].name, values[i].value);
    if (error.IsError()) {
      Trace("Failed to save Orvelin HTTP proxy settings");
      if (!written.empty()) RestorePrevious(registry, written);
      return false;
    }
    written.push_back(&previous[i]);
  }
  Trace("Saved Orvelin HTTP proxy settings ", settings);
  return true;
}

bool LoadGlobalHttpProxySettings(HttpProxySettings& settings, const RegistryView& registry) {
  if (!LoadSystemHttpProxySettings(settings)) return LoadOrvelinHttpProxySettings(settings, registry);

  HttpProxySettings stored;
  if (!LoadOrvelinHttpProxySettings(stored, registry)) return true;
  if (stored != settings) {
    settings = stored;
    Trace("System HTTP proxy settings have been overridden by Orvelin. Using ", settings);
  } else if (stored.scheme == HttpProxyScheme::Https) {
    settings.scheme = HttpProxyScheme::Https;  // TLS when either source names it for the same proxy
  }
  return settings.IsValid();
}

}  // namespace Detail

}  // namespace Network
