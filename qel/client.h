#ifndef QEL_CLIENT_H
#define QEL_CLIENT_H

// The interface behind every client handle of the flat interface, with the token, retry-policy and
// back-off state that all clients share.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qel/api_replies.h"
#include "qel/cancellable_waiting.h"
#include "qel/error.h"
#include "qel/qel.h"
#include "qel/request.h"
#include "qel/settings.h"
#include "qel/token_check.h"

// The record a raw exchange hands to its caller: a copy of the exchange's QelResponse.
struct qel_http_response {
  std::uint32_t status = 0;
  std::string request;  // method, a blank, the URL
  std::string body;
  std::vector<std::string> headers;
  std::int64_t retryAfterMs = 0;
};

namespace Qel {

struct UnitEnvDeleter {
  void operator()(qel_unit_env_t* env) const;
};
using UnitEnvPtr = std::unique_ptr<qel_unit_env_t, UnitEnvDeleter>;

struct ProxyDeleter {
  void operator()(qel_http_proxy_t* proxy) const { delete[] reinterpret_cast<char*>(proxy); }
};
using ProxyPtr = std::unique_ptr<qel_http_proxy_t, ProxyDeleter>;

using HttpResponsePtr = std::unique_ptr<qel_http_response_t>;

// Every operation reports failure by throwing (QelErrorException or a standard exception). A buffer is
// the triple (destination, its size, the size needed with the terminator), filled by
// CopyStringToBuffer.
class Client {
 public:
  virtual ~Client();

  virtual void ConnectSSO() = 0;
  virtual void ConnectBasic(const std::string& user, const std::string& password) = 0;
  virtual void ConnectToken(const std::string& token) = 0;
  virtual void ConnectOAuth2(const std::string& client_id, const std::string& client_secret) = 0;
  // Null: the agent's own key pair.
  virtual void ConnectKeyPair(const qel_keypair_t* keypair) = 0;
  virtual void Reconnect() = 0;
  virtual void GetAuthToken(char* buf, const char* scope, size_t size, size_t* needed) = 0;
  virtual void GetGlobalAuthToken(char* buf, const char* scope, size_t size, size_t* needed) = 0;
  virtual void GetOAuthId(char* buf, size_t size, size_t* needed) = 0;
  virtual void GetOAuthSecret(char* buf, size_t size, size_t* needed) = 0;
  // Checks the first `length` bytes of `token` against the identity service's keys, then hands its
  // scope entries to the callback when one is given.
  virtual void VerifyAuthToken(const char* token, size_t length, ScopeDecision callback, void* user_data) = 0;
  virtual void Ping() = 0;
  virtual void NotifyReady(const std::string& host, unsigned short port) = 0;
  virtual void GetServerLocation(char* buf, size_t size, size_t* needed) = 0;
  virtual void GetServerId(char* buf, size_t size, size_t* needed) = 0;
  // The one-time password may be null.
  virtual void RegisterUserCredentials(const char* user, const char* password, const char* totp,
                                       const qel_register_info* info) = 0;
  virtual void RegisterToken(const char* token, const qel_register_info* info) = 0;
  // The user id may be null.
  virtual void RegisterRefreshToken(const char* refresh_token, const char* client_id, const char* user_id,
                                    const char* server_url, const qel_register_info* info) = 0;
  virtual void RegisterEnrollmentToken(const char* token, const char* server) = 0;
  virtual void RefreshRegistration() = 0;
  virtual bool IsRegistered() = 0;
  virtual bool RegistrationIsCloud() = 0;
  virtual void RegistrationGetServerAddress(char* buf, size_t size, size_t* needed) = 0;
  virtual void RegistrationGetClusterId(char* buf, size_t size, size_t* needed) = 0;
  virtual void RegistrationGetTenantId(char* buf, size_t size, size_t* needed) = 0;
  virtual void RegistrationGetTenantUUID(char* buf, size_t size, size_t* needed) = 0;
  virtual void RegistrationGetZmqGatewayAddress(char* buf, size_t size, size_t* needed) = 0;
  virtual void RegistrationGetZmqGatewayPublicKey(char* buf, size_t size, size_t* needed) = 0;
  // The one-time password may be null.
  virtual void UnregisterUserCredentials(const char* user, const char* password, const char* totp, bool force) = 0;
  virtual void UnregisterToken(const char* token, bool force) = 0;
  virtual void Unregister(bool force) = 0;
  // A new response in *out, also for an HTTP error status unless it is to be thrown.
  virtual void HttpRoundtrip(const qel_http_request_t* request, qel_http_response_t** out,
                             unsigned char throwAgentCoreErrors) = 0;
  // Ends running transfers and back-off waits of this client; they fail with code 12.
  virtual void AbortAll() = 0;
  virtual UnitEnvPtr GetUnitEnv() = 0;
  virtual ProxyPtr GetProxyConfig() = 0;
  virtual void SetProxyConfig(const qel_http_proxy_t* proxy) = 0;
  virtual qel_upstream_status_t GetUpstreamStatus() = 0;
  // Null when the agent has no pending enrollment.
  virtual EnrollmentInfoPtr GetEnrollmentInfo() = 0;
  // Obtains a new token, makes it the current one and returns its access token.
  virtual std::string RefreshToken() = 0;
  virtual void WithRetries(const std::function<void()>& operation, const RetryPolicy* policy) = 0;

  // The current access token; refreshed first when it expires within 30 seconds (or there is none).
  std::string GetToken();
  void SetToken(const OAuth2Token& token);
  // The request's policy when it has a budget; else the client's; else the settings' custom one; else
  // the settings' default one.
  const RetryPolicy* GetRetryPolicy(const QelRequest* request) const;
  // Whether a raw exchange throws this reply's error when asked to: not for 401, and only for the agent
  // core's own errors.
  static bool IsErrorToThrow(const QelErrorException& error);

 protected:
  Client() = default;
  // The tail of a raw exchange: runs `attempt`, which leaves the raw request's reply in `reply`, with
  // the request's retries, and hands that reply out in *out, also for an error status. Thrown instead:
  // a failure without a reply, an agent-core error the caller asks to throw, and a failure of another
  // request (the token's), which is no reply to hand out.
  void RunRawExchange(const qel_http_request_t& request, const std::function<void()>& attempt,
                      const QelResponse& reply, unsigned char throwAgentCoreErrors, qel_http_response_t** out);
  CancellableWaitingRegistry& Waits() { return waits_; }
  // Unset (budget 0) unless a derived client sets it.
  RetryPolicy retryPolicy_;

 private:
  std::mutex tokenMutex_;
  OAuth2Token token_;  // no token: expiry at the clock's origin
  CancellableWaitingRegistry waits_;
};

// Margin before expiry within which a token is refreshed before use.
constexpr std::chrono::seconds TokenRefreshMargin{30};

}  // namespace Qel

// A handle of the flat interface: owns one client.
struct qel_client {
  std::unique_ptr<Qel::Client> client;
};

#endif
