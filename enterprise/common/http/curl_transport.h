#ifndef ENTERPRISE_COMMON_HTTP_CURL_TRANSPORT_H
#define ENTERPRISE_COMMON_HTTP_CURL_TRANSPORT_H

// The transport on libcurl: one object per server address; each request gets a fresh easy handle,
// and all requests of one transport share one libcurl share object (cookies, resolved names, TLS
// sessions, connections). Requests run on the caller's thread unless the transport has an executor
// and the request a completion callback.

#include <curl/curl.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/curl_global_options.h"
#include "enterprise/common/http/transport.h"

namespace Http {
namespace Curl {

// Performs a handed-on request; it must run `CurlDetails::RunRequestScope` on the scope.
using Executor = std::function<void(std::shared_ptr<CurlDetails::RequestScope>)>;

class TransportWithSharedCaches : public Transport {
 public:
  TransportWithSharedCaches(const ServerAddress& address, const Common::Credentials& credentials,
                            const std::shared_ptr<GlobalOptions>& options, Executor executor);
  TransportWithSharedCaches(const ServerAddress& address, const IdpToken::TokenInfo& token,
                            const std::shared_ptr<GlobalOptions>& options, Executor executor);
  // Not while an executor still performs one of its requests.
  ~TransportWithSharedCaches() override;

  TransportResult Head(const TransportRequest& request) override;
  TransportResult Get(const TransportRequest& request) override;
  TransportResult Post(const TransportRequest& request) override;
  TransportResult PostFile(const TransportRequest& request, const FileToUpload& file) override;
  TransportResult Put(const TransportRequest& request) override;
  TransportResult Delete(const TransportRequest& request) override;
  TransportResult Patch(const TransportRequest& request) override;

  // The placeholder result of a request that was handed on: status 100, everything else default.
  static TransportResult AsyncResponse();

 private:
  void InitShare();
  TransportResult PrepareAndPerformRequest(std::shared_ptr<void> handle, const char* method,
                                           const TransportRequest& request, bool withBody,
                                           std::shared_ptr<curl_mime> form = nullptr);
  TransportResult PerformRequest(std::shared_ptr<CurlDetails::RequestScope> scope);

  std::shared_ptr<GlobalOptions> options_;
  std::string serverAddress_;
  std::int32_t port_;
  Common::Credentials credentials_;
  IdpToken::TokenInfo tokenInfo_;
  CURLSH* share_ = nullptr;
  // One for each libcurl lock-data kind 1 to 7.
  std::array<std::mutex, 7> shareLocks_;
  Executor executor_;
};

std::unique_ptr<Transport> CreateTransportWithSharedCaches(const ServerAddress& address,
                                                           const IdpToken::TokenInfo& token,
                                                           const std::shared_ptr<GlobalOptions>& options,
                                                           Executor executor);

// The share's lock callbacks; the user data is the transport's array of seven mutexes. Shared and
// exclusive access both lock exclusively.
void LockCurlCache(CURL* handle, curl_lock_data data, curl_lock_access access, void* userData);
void UnlockCurlCache(CURL* handle, curl_lock_data data, void* userData);

PerformanceMeters ReadPerformanceMeters(CURL* handle);

class TransportFactory : public Http::TransportFactory {
 public:
  explicit TransportFactory(std::shared_ptr<GlobalOptions> options) : options_(std::move(options)) {}
  std::unique_ptr<Transport> Create(const ServerAddress& address, const Common::Credentials& credentials) const override;
  std::unique_ptr<Transport> Create(const ServerAddress& address, const IdpToken::TokenInfo& token) const override;

 private:
  std::shared_ptr<GlobalOptions> options_;
};

namespace CurlDetails {

void SetGeneralOptions(RequestScope& scope);
void SetCredentials(RequestScope& scope, const Common::Credentials& credentials);
// Performs a prepared scope on the calling thread and delivers the error and the result to its
// completion callback (what an executor runs).
void RunRequestScope(const std::shared_ptr<RequestScope>& scope);

}  // namespace CurlDetails

}  // namespace Curl
}  // namespace Http

#endif
