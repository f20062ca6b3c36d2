#ifndef QEL_CLIENT_DIRECT_H
#define QEL_CLIENT_DIRECT_H

// The client that talks to the cloud management service itself, without the local agent core. Its
// registration state lives in the agent core's YAML files, read once when the client is made.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qel/client.h"
#include "qel/config_records.h"
#include "qel/curl_pool.h"

namespace Qel {

// An operation this client does not offer: code 8, and the text "<op> not implemented.".
class NotImplementedException : public QelErrorException {
 public:
  explicit NotImplementedException(const std::string& operation);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The address with "https://" in front unless it has a scheme of http or https (any case), and
// without one trailing "/".
std::string SanitizeUrl(const std::string& url);
// An on-premises server's sanitised address with the default port 9877 put on its host when it names
// no port; left as it is when it does not parse as a URL (the request then fails on it).
std::string WithDefaultPort(const std::string& url);
// A new machine id: a random version-4 UUID in lower case.
std::string MakeMachineId();

class ClientDirect : public Client {
 public:
  explicit ClientDirect(unsigned short poolCapacity);
  ~ClientDirect() override;

  void ConnectSSO() override {}
  void ConnectBasic(const std::string&, const std::string&) override {}
  void ConnectToken(const std::string&) override {}
  void ConnectOAuth2(const std::string&, const std::string&) override {}
  void ConnectKeyPair(const qel_keypair_t*) override {}
  void Reconnect() override {}
  void GetAuthToken(char* buf, const char* scope, size_t size, size_t* needed) override;
  void GetGlobalAuthToken(char* buf, const char* scope, size_t size, size_t* needed) override;
  void GetOAuthId(char* buf, size_t size, size_t* needed) override;
  void GetOAuthSecret(char* buf, size_t size, size_t* needed) override;
  void VerifyAuthToken(const char* token, size_t length, ScopeDecision callback, void* user_data) override;
  void Ping() override;
  void NotifyReady(const std::string& host, unsigned short port) override;
  void GetServerLocation(char* buf, size_t size, size_t* needed) override;
  void GetServerId(char* buf, size_t size, size_t* needed) override;
  void RegisterUserCredentials(const char* user, const char* password, const char* totp,
                               const qel_register_info* info) override;
  void RegisterToken(const char* token, const qel_register_info* info) override;
  void RegisterRefreshToken(const char* refresh_token, const char* client_id, const char* user_id,
                            const char* server_url, const qel_register_info* info) override;
  void RegisterEnrollmentToken(const char* token, const char* server) override;
  void RefreshRegistration() override {}
  bool IsRegistered() override;
  bool RegistrationIsCloud() override;
  void RegistrationGetServerAddress(char* buf, size_t size, size_t* needed) override;
  void RegistrationGetClusterId(char* buf, size_t size, size_t* needed) override;
  void RegistrationGetTenantId(char* buf, size_t size, size_t* needed) override;
  void RegistrationGetTenantUUID(char* buf, size_t size, size_t* needed) override;
  void RegistrationGetZmqGatewayAddress(char* buf, size_t size, size_t* needed) override;
  void RegistrationGetZmqGatewayPublicKey(char* buf, size_t size, size_t* needed) override;
  void UnregisterUserCredentials(const char* user, const char* password, const char* totp, bool force) override;
  void UnregisterToken(const char* token, bool force) override;
  void Unregister(bool force) override;
  void HttpRoundtrip(const qel_http_request_t* request, qel_http_response_t** out,
                     unsigned char throwAgentCoreErrors) override;
  void AbortAll() override;
  UnitEnvPtr GetUnitEnv() override { return nullptr; }
  ProxyPtr GetProxyConfig() override;
  void SetProxyConfig(const qel_http_proxy_t* proxy) override;
  qel_upstream_status_t GetUpstreamStatus() override;
  EnrollmentInfoPtr GetEnrollmentInfo() override;
  // A client-credentials token without scope made the current one; empty, without a request, when no
  // identity provider is stored.
  std::string RefreshToken() override;
  // Runs the operation; after an HTTP 401 refreshes the token and runs it once more.
  void WithRetries(const std::function<void()>& operation, const RetryPolicy* policy) override;

  // One exchange on a borrowed handle with the stored TLS switches and proxy; any status is a result.
  QelResponse Perform(void* handle, const std::string& method, const std::string& url,
                      const std::vector<std::string>& headers, const std::string& body,
                      std::chrono::milliseconds timeout);
  // A raw request to the server with the automatic "Authorization" and "Expect" headers.
  QelResponse SendRequest(const std::string& server, const qel_http_request_t& request);

  OAuth2Token AuthorizeBySecret(const std::string& idpAddress, const std::string& clientId,
                                const std::string& clientSecret, const std::string& scope);
  // The one-time password and the origin may be null.
  OAuth2Token AuthorizeByPassword(const std::string& server, bool cloud, const char* login, const char* password,
                                  const char* totp, const char* origin);

  // Each text may be null; cloud is 1 for a cloud registration.
  void Register(const char* server, std::uint8_t cloud, const char* login, const char* password, const char* totp,
                const char* token, const char* clusterId, const char* tenantId, const char* deploymentTag,
                const char* agentPublicKey, const char* oauthClientSecret, const char* origin);
  void Unregister(const char* login, const char* password, const char* totp, const char* token);

 private:
  // Perform on a handle borrowed for this one exchange, without time limit.
  QelResponse Exchange(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                       const std::string& body);
  // An accepted token reply read into a token.
  OAuth2Token RequestToken(const std::string& url, const std::vector<std::string>& headers, const std::string& body);
  // The stored identity provider, client id and secret.
  void CopyCredentials(std::string& address, std::string& id, std::string& secret);
  // The value for "Authorization: " that authenticates the user: the token, else a password token.
  std::string UserAuthorization(const std::string& server, bool cloud, const char* login, const char* password,
                                const char* totp, const char* token, const char* origin);
  // The proxy record's text, else the agent core's proxy.
  std::string Proxy();
  // A text of the record, copied under the lock.
  void CopyField(const std::string RegConfig::*field, char* buf, size_t size, size_t* needed);

  VossikConfig vossik_;
  RegConfig reg_;
  HttpProxyConfig proxy_;
  std::string tenantUUID_;
  CURLEasyHandlePool pool_;
  std::recursive_mutex mutex_;  // guards the three records and the tenant UUID
  // Also guards the proxy record: an exchange reads it while holding a pooled handle, and must not
  // wait for a registration that holds the lock above and waits for a handle itself.
  std::mutex proxyMutex_;
};

}  // namespace Qel

#endif
