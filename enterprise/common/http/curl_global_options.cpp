/*
 * Configures a libcurl handle for HTTPS, proxy, timeout and cookies, and supplies certificates
 * from a provider to its TLS context. LoadCaData runs the provider and files the result in a
 * process-wide store under the address of the option record. When libcurl sets up TLS,
 * ssl_ctx_callback finds the certificates again by that address, so the record must outlive the
 * transfers it configured. caDataState_ steers this: -1 means no provider, 0 a provider still to
 * be run, 1 certificates stored.
 */
#include "enterprise/common/http/curl_global_options.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/common/error_message.h"
#include "core/common/static_mutex.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_log.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/shared/curl_shared.h"

namespace Http {
namespace Curl {

// Loopback names that bypass the proxy; the list is given to libcurl only when a proxy is in use.
const char NoProxyHosts[] = "localhost,127.0.0.1,::1";

namespace {

// The certificates one option record's provider returned.
struct CaDataEntry : private Common::NonCopyable {
  virtual ~CaDataEntry() = default;
  std::vector<Core::SizedBuffer> buffers;
};

// Entries by the address of their option record.
struct CaDataContext : private Common::NonCopyable {
  virtual ~CaDataContext() = default;
  std::map<std::uint64_t, std::shared_ptr<CaDataEntry>> entries;
};

// The store lives while any option record does; all three are guarded by the static mutex, which
// works before construction and after destruction of globals.
Common::StaticMutex CaDataGlobalContextGuard;
// A plain pointer and counter are initialized before any constructor runs, so an option record may
// itself be a global.
CaDataContext* CaDataGlobalContext = nullptr;
long long CaDataGlobalContextRefCount = 0;

class GuardLock {
 public:
  GuardLock() { CaDataGlobalContextGuard.Lock(); }
  ~GuardLock() { CaDataGlobalContextGuard.Unlock(); }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
};

// The address identifies a record only during its lifetime, as a later record may get the same
// one.
std::uint64_t KeyOf(const GlobalOptions* options) { return reinterpret_cast<std::uintptr_t>(options); }

// Adds each certificate of the entry to the store, in order. A certificate already in the store is
// skipped; anything else that fails throws the OpenSSL error.
void PopulateX509Store(X509_STORE* store, const CaDataEntry& entry) {
  for (const Core::SizedBuffer& buffer : entry.buffers) {
    // The BIO reads the buffer's memory without copying it, and is freed before the loop moves on.
    // Each buffer yields one DER certificate.
    BIO* bio = BIO_new_mem_buf(buffer.data.get(), static_cast<int>(buffer.length));
    X509* certificate = bio ? d2i_X509_bio(bio, nullptr) : nullptr;
    // BIO_free accepts null, so a failed allocation and unreadable data both end at the check
    // below.
    BIO_free(bio);
    if (!certificate) throw GrabSslError(COMMON_LINE_TAG);
    if (X509_STORE_add_cert(store, certificate) != 1) {
      // The error is only peeked at, because GrabSslError still has to take it from the queue if
      // it is not a duplicate.
      const unsigned long error = ERR_peek_last_error();
      const bool duplicate = !ERR_SYSTEM_ERROR(error) && ERR_GET_LIB(error) == ERR_LIB_X509 &&
                             ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
      if (!duplicate) {
        X509_free(certificate);
        throw GrabSslError(COMMON_LINE_TAG);
      }
      // A tolerated duplicate must not stay in the thread's error queue, where a later
      // GrabSslError would report it.
      ERR_clear_error();
    }
    // The store holds its own reference to a certificate it accepted, so this one is released in
    // every case.
    X509_free(certificate);
  }
}

}  // namespace

GlobalOptions::GlobalOptions() {
  GuardLock lock;
  if (CaDataGlobalContextRefCount++ == 0) CaDataGlobalContext = new CaDataContext;
}

GlobalOptions::~GlobalOptions() {
  GuardLock lock;
  // The last record takes the whole store with it. Any other removes just its own entry, so that a
  // new record at the same address cannot find old certificates.
  if (--CaDataGlobalContextRefCount == 0) {
    delete CaDataGlobalContext;
    CaDataGlobalContext = nullptr;
  } else if (CaDataGlobalContext) {
    CaDataGlobalContext->entries.erase(KeyOf(this));
  }
}

void GlobalOptions::SetProxySettings(const std::string& host, unsigned short port, const std::string& user,
                                     const std::string& password) {
  Network::HttpProxySettings settings;
  settings.host = host;
  settings.port = port;
  settings.login = user;
  settings.password = password;
  SetProxySettings(settings);
}

void GlobalOptions::SetProxySettings(const Network::HttpProxySettings& settings) {
  proxy_ = settings.host.empty() ? std::string() : settings.host + ":" + std::to_string(settings.port);
  // The scheme makes libcurl speak TLS to the proxy, checked against the system's trust store.
  if (!proxy_.empty() && settings.scheme == Network::HttpProxyScheme::Https) proxy_ = "https://" + proxy_;
  proxyUser_ = settings.login;
  proxyPassword_ = settings.password;
  use_ = Network::ProxyToUse(settings);
}

// Covers the credentials as given and as chosen by ProxyToUse, each also in the form a Basic
// header carries: login "u" with password "p" adds "dTpw", the Base64 of "u:p".
std::vector<std::string> GlobalOptions::ProxySecrets() const {
  std::vector<std::string> secrets;
  for (const std::string& secret : {proxyPassword_, use_.password})
    if (!secret.empty()) secrets.push_back(secret);
  for (const auto& [login, password] : {std::make_pair(proxyUser_, proxyPassword_), std::make_pair(use_.login, use_.password)})
    if (!password.empty()) secrets.push_back(CurlShared::Base64Encode(login + ":" + password));
  return secrets;
}

void GlobalOptions::SetCADataProvider(CaDataProvider provider) {
  caDataProvider_ = std::move(provider);
  long long none = -1;
  // Only the step from -1 to 0 is made. Once certificates are loaded the state stays 1, and a
  // provider set later is not run.
  caDataState_.compare_exchange_strong(none, 0);
}

void GlobalOptions::LoadCaData() {
  if (caDataState_.load() != 0) return;
  MutexLocker locker(caDataLock_);
  // Checked again under the lock, since another thread may have finished loading while this one
  // waited.
  if (caDataState_.load() != 0) return;
  if (!caDataProvider_) throw std::bad_function_call();
  auto entry = std::make_shared<CaDataEntry>();
  // The provider runs outside the global guard, so a slow one does not hold up other records. If
  // it throws, the state stays 0 and the next call tries again.
  entry->buffers = caDataProvider_();
  {
    GuardLock lock;
    if (CaDataGlobalContext) CaDataGlobalContext->entries[KeyOf(this)] = std::move(entry);
  }
  // Stored last: a thread that sees 1 and skips the lock must find the entry already in the store.
  caDataState_.store(1);
}

void GlobalOptions::SetHttpsOptions(CURL* handle) {
  // Comes first, so that a provider's exception leaves the handle untouched and the state tested
  // below is settled.
  LoadCaData();
  CurlShared::SetOption(handle, CURLOPT_SSL_VERIFYPEER, verifyPeer_);
  // 2 makes libcurl require that the certificate names the host; 0 turns that check off.
  CurlShared::SetOption(handle, CURLOPT_SSL_VERIFYHOST, verifyHost_ ? 2L : 0L);
  CurlShared::SetOption(handle, CURLOPT_DEFAULT_PROTOCOL, DefaultProtocol);
  // A provider takes precedence: caLocation_ is used only when none was set.
  if (caDataState_.load() != -1) {
    CurlShared::SetOption(handle, CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_callback);
    CurlShared::SetOption(handle, CURLOPT_SSL_CTX_DATA, this);
  } else if (!caLocation_.empty()) {
    CurlShared::SetOption(handle, CURLOPT_CAINFO, caLocation_.c_str());
  }
  if (!pinnedPublicKey_.empty()) CurlShared::SetOption(handle, CURLOPT_PINNEDPUBLICKEY, pinnedPublicKey_.c_str());
}

void GlobalOptions::Set(CURL* handle) {
  SetHttpsOptions(handle);
  // Counted in whole seconds; at 0 the option is left alone.
  if (timeout_ != 0) CurlShared::SetOption(handle, CURLOPT_TIMEOUT, timeout_);
  CurlShared::SetOption(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // HTTPS only: neither the address nor a redirect takes a transfer to plain HTTP or another protocol.
  CurlShared::SetOption(handle, CURLOPT_PROTOCOLS_STR, "https");
  CurlShared::SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Always set, so that libcurl never takes a proxy from the environment.
  CurlShared::SetOption(handle, CURLOPT_PROXY, "");
  if (!use_.scheme.empty()) {
    const std::string unusable = Network::Unusable(use_);
    if (!unusable.empty()) throw Common::Error(COMMON_LINE_TAG, Errors::AddressError, ("The proxy's address " + unusable).c_str());
    // Parts of their own: libcurl reads neither credentials nor a port out of the host.
    CurlShared::SetOption(handle, CURLOPT_PROXY, (use_.scheme + "://" + use_.host).c_str());
    CurlShared::SetOption(handle, CURLOPT_PROXYPORT, use_.port);
    // libcurl percent-decodes both: given encoded once, they arrive as typed ("%41" stays).
    const bool credentials = Network::SendsCredentials(use_);
    const std::string user = CurlShared::Escape(use_.login), password = CurlShared::Escape(use_.password);
    // Null clears what a reused handle may still hold. libcurl copies the strings, so the locals
    // may end with this block.
    CurlShared::SetOption(handle, CURLOPT_PROXYUSERNAME, credentials ? user.c_str() : nullptr);
    CurlShared::SetOption(handle, CURLOPT_PROXYPASSWORD, credentials && !password.empty() ? password.c_str() : nullptr);
    if (credentials) CurlShared::SetOption(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    CurlShared::SetOption(handle, CURLOPT_NOPROXY, NoProxyHosts);
  }
  if (cookies_) CurlShared::SetOption(handle, CURLOPT_COOKIEFILE, "");
}

// Takes the oldest error off the calling thread's queue, so it must run on the thread where the
// OpenSSL call failed, before other calls change the queue.
Common::Error GrabSslError(const Common::LineTag& tag) {
  char text[1024] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return Common::Error(tag, Errors::SslError, (std::string("SSL: ") + text).c_str());
}

// The guard is held just for the lookup; the shared pointer then keeps the certificates alive even
// if their entry is erased meanwhile.
CURLcode ssl_ctx_callback(CURL*, void* sslContext, void* userData) {
  std::shared_ptr<CaDataEntry> entry;
  {
    GuardLock lock;
    if (CaDataGlobalContext) {
      auto found = CaDataGlobalContext->entries.find(KeyOf(static_cast<const GlobalOptions*>(userData)));
      if (found != CaDataGlobalContext->entries.end()) entry = found->second;
    }
  }
  X509_STORE* store = sslContext ? SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext)) : nullptr;
  // Without its certificates the transfer is stopped, instead of going on with whatever the
  // context trusts already.
  if (!entry || !store) {
    HTTP_CURL_LOG(4, LogChannel, "== ssl_ctx_callback: %s", "not ready");
    return CURLE_ABORTED_BY_CALLBACK;
  }
  try {
    PopulateX509Store(store, *entry);
  } catch (const Common::Error& error) {
    const std::string text = Common::ToUtf8(Common::FormatErrorMessage(error));
    HTTP_CURL_LOG(4, LogChannel, "== ssl_ctx_callback: %s", text.c_str());
    return CURLE_ABORTED_BY_CALLBACK;
  } catch (...) {
    return CURLE_ABORTED_BY_CALLBACK;  // as from every callback: an exception ends the transfer
  }
  return CURLE_OK;
}

}  // namespace Curl
}  // namespace Http
