#ifndef QEL_QEL_CLIENT_H
#define QEL_QEL_CLIENT_H

// The client that works through the local agent core: connects (single sign-on, user and password,
// bearer token, OAuth2 client credentials, key pair), keeps its client credentials and token, and runs
// every operation through the retry loop with reconnection and one token refresh after a 401.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qel/client.h"
#include "qel/connection.h"
#include "qel/rsa.h"

namespace Qel {

class QelClient : public Client {
 public:
  struct KeyPairDeleter {
    void operator()(qel_keypair_t* pair) const { DeleteKeyPair(pair); }
  };

  // How the client last connected, for reconnection.
  struct ConnectionInfo {
    enum Kind : std::uint32_t { NotConnected = 0, SingleSignOn = 1, Basic = 2, BearerToken = 3, OAuth2 = 4, KeyPair = 5 };
    std::uint32_t kind = NotConnected;
    std::string user;
    std::string password;
    std::string clientId;
    std::string clientSecret;
    std::string token;
    std::unique_ptr<qel_keypair_t, KeyPairDeleter> keypair;
  };

  struct OAuthData {
    std::string clientId;
    std::string clientSecret;
  };

  explicit QelClient(std::shared_ptr<QelConnection> connection);
  ~QelClient() override;

  void ConnectSSO() override;
  void ConnectBasic(const std::string& user, const std::string& password) override;
  void ConnectToken(const std::string& token) override;
  void ConnectOAuth2(const std::string& client_id, const std::string& client_secret) override;
  void ConnectKeyPair(const qel_keypair_t* keypair) override;
  void Reconnect() override;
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
  void RefreshRegistration() override;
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
  UnitEnvPtr GetUnitEnv() override;
  ProxyPtr GetProxyConfig() override;
  void SetProxyConfig(const qel_http_proxy_t* proxy) override;
  qel_upstream_status_t GetUpstreamStatus() override;
  EnrollmentInfoPtr GetEnrollmentInfo() override;
  // With the stored client id and secret and no scope.
  std::string RefreshToken() override;
  // Refuses a client without connection (code 3); reconnects after a connection error; after a final
  // HTTP 401 (but the agent core's dependency error) refreshes the token and runs the operation once
  // more, directly.
  void WithRetries(const std::function<void()>& operation, const RetryPolicy* policy) override;

  // A token request with these credentials (empty id: the stored ones) and scope, made the current
  // token; an invalid-client rejection of a connected client reconnects once and asks again.
  std::string RefreshToken(const OAuthData& data, const std::string& scope);
  // The reply body of the request, performed under the retry loop with the client's policy.
  std::string PerformWithRetries(const QelRequest& request);
  // Stores "client_id" and "client_secret" of a client-registration reply; code 4 when either is not
  // a string (the secret never reaches the log).
  void ParseClientAndSecret(const std::string& body);
  // The operation wrapped so that a connection error first reconnects (unchanged while reconnecting).
  std::function<void()> WithReconnect(const std::function<void()>& operation);

 private:
  // Registers this client with the identity service by POST "/idp/clients" and stores the reply's
  // credentials.
  void RegisterClient(QelRequest request);
  void Record(ConnectionInfo info);
  std::uint32_t ConnectionKind();
  std::pair<std::string, std::string> StoredCredentials();
  // The body of a GET of the registration, after the retry loop.
  RegistrationInfo ReadRegistration();
  ZmqGateway ReadZmqGateway();
  // Runs the exchange (which returns the body) under the retry loop, checks the reply as a registration
  // and refreshes the token.
  void Register(const std::function<std::string()>& exchange);
  // Runs a request made anew for every attempt (with the current token) under the retry loop; returns
  // the body.
  std::string PerformEachAttempt(const std::function<QelRequest()>& makeRequest);

  const std::shared_ptr<QelConnection> connection_;
  std::string clientId_;
  std::string clientSecret_;
  std::mutex credentialsMutex_;  // guards the credentials and the connection record
  ConnectionInfo info_;
  std::atomic<bool> reconnecting_{false};
};

// A new client over the connection the factory makes, the factory run under the retry loop with the
// settings' default policy. Throws what the factory finally throws.
std::unique_ptr<QelClient> CreateQelClient(const std::function<std::shared_ptr<QelConnection>()>& factory);

}  // namespace Qel

#endif
