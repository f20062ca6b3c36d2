#ifndef ENTERPRISE_COMMON_HTTP_CURL_GLOBAL_OPTIONS_H
#define ENTERPRISE_COMMON_HTTP_CURL_GLOBAL_OPTIONS_H

// The options shared by a transport factory and every transport it makes, applied to each request's
// libcurl handle: TLS verification and the certificate source, redirects, time-out, proxy, cookies.
// A record is configured before its factory makes transports; the setters are not synchronised.

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/line_tag.h"
#include "core/common/non_copyable.h"
#include "core/common/unix/mutex.h"
#include "network/http_proxy_settings.h"
#include "network/proxy_text.h"

namespace Core {

// A byte buffer held by a shared pointer, with its length.
struct SizedBuffer {
  std::shared_ptr<const unsigned char[]> data;
  std::size_t length = 0;
};

}  // namespace Core

namespace Http {
namespace Curl {

// Hosts that never go through the proxy.
extern const char NoProxyHosts[];

class GlobalOptions : private Common::NonCopyable {
 public:
  // Returns the DER-encoded CA certificates to trust, one a buffer; may throw.
  using CaDataProvider = std::function<std::vector<Core::SizedBuffer>()>;

  GlobalOptions();
  virtual ~GlobalOptions();

  void SetCACertificatesLocation(const std::string& path) { caLocation_ = path; }
  void SetVerifyHost(long value) { verifyHost_ = value; }
  void SetVerifyPeer(long value) { verifyPeer_ = value; }
  // An empty host means no proxy; user and password are stored in either case. The host is read as
  // every client reads it (Network::ProxyToUse): a port, a scheme or a user part in it wins.
  void SetProxySettings(const std::string& host, unsigned short port, const std::string& user,
                        const std::string& password);
  void SetProxySettings(const Network::HttpProxySettings& settings);
  void SetPinnedPublicKey(const std::string& key) { pinnedPublicKey_ = key; }
  // Seconds for the whole transfer; 0 keeps the request's own limit.
  void SetTimeout(long seconds) { timeout_ = seconds; }
  void SetCookies(bool on) { cookies_ = on; }
  // Certificates held in memory replace the CA file from the next request on; the provider runs once,
  // at the first request that needs it.
  void SetCADataProvider(CaDataProvider provider);

  // Applies the options to an easy handle, after the request's own options. Throws what the CA-data
  // provider throws, and 0x2470009 for a proxy that cannot be used (Network::Unusable: a host that
  // names no host, "alice:PW@"; or a scheme only inside its user part, '"https://alice:PW@proxy').
  void Set(CURL* handle);
  void SetHttpsOptions(CURL* handle);

  const std::string& Proxy() const { return proxy_; }
  const std::string& ProxyUser() const { return proxyUser_; }
  const std::string& ProxyPassword() const { return proxyPassword_; }
  // What texts about a request through the proxy must not show: the password, the one that the host
  // carries in a user part of its own, and the Basic form of login and password. Empty texts left out.
  std::vector<std::string> ProxySecrets() const;

 private:
  void LoadCaData();

  std::string caLocation_;
  std::string pinnedPublicKey_;
  long verifyHost_ = 2;
  long verifyPeer_ = 1;
  long timeout_ = 0;
  std::string proxy_;
  std::string proxyUser_;
  std::string proxyPassword_;
  // What the record's host, port and credentials name, as libcurl gets it.
  Network::ProxyText use_;
  // The installer's exchanges are HTTPS only: an address without a scheme means https.
  static constexpr char DefaultProtocol[] = "https";
  Mutex caDataLock_;
  // -1 no provider; 0 installed, not run yet; 1 run and its certificates stored.
  std::atomic<long long> caDataState_{-1};
  CaDataProvider caDataProvider_;
  bool cookies_ = false;
};

// The OpenSSL error queue's oldest error as 0x247FFFF "SSL: <OpenSSL's text>".
Common::Error GrabSslError(const Common::LineTag& tag);

// libcurl's TLS-context callback: loads the certificates of the option record given as user data
// into the context's certificate store. 0, or 42 (abort) on any failure, which is logged.
CURLcode ssl_ctx_callback(CURL* easy, void* sslContext, void* userData);

}  // namespace Curl
}  // namespace Http

#endif
