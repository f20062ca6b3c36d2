#ifndef NETWORK_PROXY_TEXT_H
#define NETWORK_PROXY_TEXT_H

// The one reader of a proxy text, "[scheme://][login[:password]@]host[:port]" with login and password
// unescaped (the agent core's form, a proxy host as a source gives it, the address field's text), and
// the proxy that a record names once its host is read that way. Every client that sends to a proxy,
// and every text that shows or masks one, takes the parts from here.

#include <cstddef>
#include <string>

namespace Network {

struct HttpProxySettings;

struct ProxyText {
  // One of libcurl's proxy schemes (http, https, socks4, socks4a, socks5, socks5h) in lower case; empty
  // when the text names none.
  std::string scheme;
  bool userPart = false;  // a user part ('@') was given, also an empty one
  std::string login;      // to the user part's first ':'
  std::string password;   // after it, to the last '@'
  std::string host;       // with the brackets of an IPv6 address, and whatever follows it but a port
  long port = 0;          // 1 to 65535 in decimal digits; 0 when the text gives none
  // The text does not start with a scheme, but its user part holds one's name and "://" (a paste that
  // kept a quote or a label in front: '"https://alice:PW@proxy'). Read so, the scheme would be the
  // login's and the password would go in clear; no client uses such a text.
  bool schemeInside = false;
  // Where the user part starts (after the scheme) and where the host starts (after the last '@'), in
  // the text as it was given.
  std::size_t userBegin = 0;
  std::size_t hostBegin = 0;
};

// Blanks (the C locale's white space) after the text are dropped. In front, blanks, control
// characters and Unicode's blanks and invisible format characters (U+00A0, U+3000, U+FEFF ...) are
// dropped only with a scheme behind them: a login keeps its own. A scheme is only one of libcurl's proxy schemes, in any case,
// followed by "://"; any other word in front of "://" is part of the user part or the host. The user
// part runs to the last '@', its login to its first ':'. A ':' inside the brackets of an IPv6 address
// starts no port. A scheme's name in the user part counts where it begins the user part or follows a
// character that is not an ASCII letter, digit, '+', '-' or '.' ("S3cr://et" and "xhttps://y" are
// passwords).
ProxyText ReadProxyText(const std::string& text);

// What a record names, as every client sends it: its host read as a proxy text, whose scheme,
// user part and port win over the record's (a pasted "https://bob:pw@proxy:3128" is spoken to with
// TLS, with bob's credentials, on 3128, as libcurl reads such a host), except that nothing in the
// host takes TLS away from a record that names https. Without a user part in the host the
// credentials are the record's, when its login is not empty. The scheme is empty only for no proxy
// (an empty host); a scheme with an empty host (a host "alice:PW@" or "https://") names no proxy
// that can be used: an error for the clients, never a transfer without the proxy.
ProxyText ProxyToUse(const HttpProxySettings& settings);
// The same for a whole proxy text (the agent core's value), read once: no scheme is "http", port 0
// when the text gives none; a text of blanks is no proxy.
ProxyText ProxyToUse(const std::string& text);

// Why a proxy as ProxyToUse gives it cannot be used, to follow the proxy's name in an error text
// ("names no host"); empty when it can be used, or names no proxy. Never quotes the text.
std::string Unusable(const ProxyText& proxy);

// Whether credentials go to the proxy: a user part that is not empty (the service requests and the
// registration client send an empty password as "login:", the download sends none).
bool SendsCredentials(const ProxyText& proxy);

// Whether the same reaches the proxy: scheme, host, port and the credentials as the clients send them
// ("login:password"); or nothing, for the same reason (Unusable).
bool SameProxy(const ProxyText& a, const ProxyText& b);

// A text that ReadProxyText reads back as the same proxy (SameProxy): scheme and "://" (none for a
// text that names a scheme only inside its user part), then the user part when there is one (the ':'
// after a login that holds one also without a password), the host, ':' and the port when not 0.
std::string WriteProxyText(const ProxyText& proxy);

}  // namespace Network

#endif
