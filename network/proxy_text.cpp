#include "network/proxy_text.h"

#include <algorithm>
#include <cctype>

#include "network/http_proxy_settings.h"

namespace Network {

namespace {

// What a proxy text may have around it: the C locale's white space.
constexpr char Blanks[] = " \t\n\v\f\r";
constexpr char SchemeEnd[] = "://";

// The schemes libcurl reads in front of a proxy.
bool IsProxyScheme(const std::string& word) {
  for (const char* scheme : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (word == scheme) return true;
  return false;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The port after a host: 1 to 65535 in decimal digits only; 0 for any other text.
long PortText(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const long port = std::stol(text);
  return port <= 65535 ? port : 0;
}

// The length of the character at `at` when it is one a pasted address may carry unseen before its
// scheme: the C locale's blanks and other control characters, and in UTF-8 Unicode's blanks and
// invisible format characters (U+00A0, U+200B, U+3000, U+FEFF ...); 0 for any other character.
std::size_t UnseenLength(const std::string& text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c <= 0x20 || c == 0x7f) return 1;
  if (c < 0xc2 || c > 0xef) return 0;
  const std::size_t length = c < 0xe0 ? 2 : 3;
  if (at + length > text.size()) return 0;
  char32_t code = c & (length == 2 ? 0x1f : 0x0f);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = code << 6 | (next & 0x3f);
  }
  if (length == 3 && code < 0x800) return 0;  // an overlong form is no character
  const bool unseen = (code >= 0x80 && code <= 0xa0) || code == 0xad || code == 0x1680 || code == 0x180e ||
                      (code >= 0x2000 && code <= 0x200f) || (code >= 0x2028 && code <= 0x202f) ||
                      (code >= 0x205f && code <= 0x206f) || code == 0x3000 || code == 0xfeff;
  return unseen ? length : 0;
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Whether a proxy scheme's name and "://" stand in `user`, the name at its start or behind a character
// that no scheme holds: a paste that kept something in front of its scheme ('"https://', "URL:
// https://"). "xhttps://" and "S3cr://" are no scheme's.
bool HoldsScheme(const std::string& user) {
  for (std::size_t separator = user.find(SchemeEnd); separator != std::string::npos;
       separator = user.find(SchemeEnd, separator + 1)) {
    std::size_t name = separator;
    while (name > 0 && IsSchemeCharacter(user[name - 1])) --name;
    if (IsProxyScheme(Lower(user.substr(name, separator - name)))) return true;
  }
  return false;
}

void Credentials(ProxyText& proxy, const std::string& login, const std::string& password) {
  proxy.userPart = true;
  proxy.login = login;
  proxy.password = password;
}

}  // namespace

ProxyText ReadProxyText(const std::string& text) {
  ProxyText proxy;
  const std::size_t last = text.find_last_not_of(Blanks);
  const std::size_t end = last == std::string::npos ? 0 : last + 1;
  // A scheme behind characters that nobody sees is still the address's: a pasted https proxy stays
  // https rather than give its user part in clear to the host.
  std::size_t first = 0;
  for (std::size_t n; first < end && (n = UnseenLength(text, first)) != 0;) first += n;
  const std::size_t separator = text.find(SchemeEnd, first);
  std::size_t begin = 0;
  if (separator != std::string::npos && separator + 3 <= end) {
    const std::string word = Lower(text.substr(first, separator - first));
    if (IsProxyScheme(word)) {
      proxy.scheme = word;
      begin = separator + 3;
    }
  }
  proxy.userBegin = proxy.hostBegin = begin;
  const std::size_t at = begin < end ? text.rfind('@', end - 1) : std::string::npos;
  if (at != std::string::npos && at >= begin) {
    const std::string user = text.substr(begin, at - begin);
    const std::size_t colon = user.find(':');
    Credentials(proxy, user.substr(0, colon), colon == std::string::npos ? std::string() : user.substr(colon + 1));
    proxy.hostBegin = at + 1;
    proxy.schemeInside = proxy.scheme.empty() && HoldsScheme(user);
  }
  const std::string rest = text.substr(proxy.hostBegin, end - std::min(end, proxy.hostBegin));
  // A ':' inside the brackets of an IPv6 address starts no port.
  const std::size_t colon = rest.rfind(':');
  const std::size_t bracket = rest.rfind(']');
  const bool inBrackets = !rest.empty() && rest.front() == '[' && (bracket == std::string::npos || bracket > colon);
  proxy.port = colon == std::string::npos || inBrackets ? 0 : PortText(rest.substr(colon + 1));
  proxy.host = proxy.port != 0 ? rest.substr(0, colon) : rest;
  return proxy;
}

ProxyText ProxyToUse(const HttpProxySettings& settings) {
  if (settings.host.empty()) return {};
  const ProxyText host = ReadProxyText(settings.host);
  ProxyText proxy;
  // TLS that the record names stays; "http://" in the host is the plain proxy the record names anyway.
  const bool tls = settings.scheme == HttpProxyScheme::Https;
  proxy.scheme = tls ? "https" : host.scheme.empty() ? "http" : host.scheme;
  proxy.host = host.host;
  proxy.port = host.port != 0 ? host.port : settings.port;
  // A record that names TLS was typed with "https://" in front (the address field takes it off): its
  // text starts with a scheme, whatever its user part holds.
  proxy.schemeInside = host.schemeInside && !tls;
  if (host.userPart)
    Credentials(proxy, host.login, host.password);
  else if (!settings.login.empty())
    Credentials(proxy, settings.login, settings.password);
  return proxy;
}

ProxyText ProxyToUse(const std::string& text) {
  if (text.find_first_not_of(Blanks) == std::string::npos) return {};
  ProxyText proxy = ReadProxyText(text);
  if (proxy.scheme.empty()) proxy.scheme = "http";
  return proxy;
}

bool SendsCredentials(const ProxyText& proxy) {
  return proxy.userPart && (!proxy.login.empty() || !proxy.password.empty());
}

std::string Unusable(const ProxyText& proxy) {
  if (proxy.scheme.empty()) return {};
  if (proxy.host.empty()) return "names no host";
  if (proxy.schemeInside) return "names a scheme it does not start with";
  return {};
}

bool SameProxy(const ProxyText& a, const ProxyText& b) {
  const std::string unusable = Unusable(a);
  if (unusable != Unusable(b)) return false;
  if (!unusable.empty()) return true;  // nothing reaches a proxy
  const auto sent = [](const ProxyText& p) { return SendsCredentials(p) ? p.login + ":" + p.password : std::string(); };
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && sent(a) == sent(b);
}

std::string WriteProxyText(const ProxyText& proxy) {
  // A scheme in front would make a usable proxy of a text that names one only inside its user part.
  std::string text = proxy.schemeInside ? std::string() : proxy.scheme + SchemeEnd;
  // The ':' also without a password after a login that holds one, which would end the login there.
  const bool colon = !proxy.password.empty() || proxy.login.find(':') != std::string::npos;
  if (proxy.userPart) text += proxy.login + (colon ? ":" + proxy.password : std::string()) + "@";
  return text + proxy.host + (proxy.port != 0 ? ":" + std::to_string(proxy.port) : std::string());
}

}  // namespace Network
