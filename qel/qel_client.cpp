/*
 * Sends requests to the agent core over one shared connection and keeps the client credentials and
 * token they depend on. A connect obtains credentials (from a registration reply, or from the
 * caller for OAuth2), trades them for a token and records how it connected, so that Reconnect can
 * replay it. Operations go through WithRetries, where a connection error leads to Reconnect and a
 * final 401 to a token refresh; RefreshToken itself goes straight to the connection. Credentials
 * and record share one mutex, and `reconnecting_` keeps reconnections from nesting.
 */
#include "qel/qel_client.h"

#include <stdexcept>
#include <tuple>
#include <utility>

#include "qel/api_requests.h"
#include "qel/curl.h"
#include "qel/json.h"
#include "qel/jwt.h"
#include "qel/keypair_auth.h"
#include "qel/log.h"
#include "qel/retry.h"
#include "qel/text_copy.h"

namespace Qel {

namespace {

const char ClientsPath[] = "/idp/clients";
const char EnvPath[] = "/api/agent/v1/env";
const char HiddenSecret[] = "******";

// Sets no token or user, so it also serves requests sent before the client has a token; a caller
// that needs authorization adds it to the result.
QelRequest MakeRequest(const char* method, const std::string& path) {
  QelRequest request;
  request.method = method;
  request.path = path;
  return request;
}

// A text argument that must be given; null is error 1 before anything is sent.
void Require(std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    if (!text) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  }
}

// Constructing a std::string from a null pointer is undefined, so an argument that may be null has
// to pass through here first.
std::string Optional(const char* text) { return text ? text : ""; }

// Turns the error object of the flat call into an exception with the same code; `error` owns the
// object, so it is released when the throw leaves the function.
void SetHeader(QelRequest& request, const char* name, const std::string& value) {
  const QelErrorPtr error(HttpRequestSetHeader(&request, name, value.c_str()));
  if (error) throw QelErrorException(error->code, error->message ? error->message : "");
}

// The client-registration reply for the log: the value of "client_secret" never appears.
std::string BodyForLog(const std::string& body, const picojson::object* reply) {
  // Without a parsed reply the end of the secret is unknown, so everything from the key's name on
  // is dropped: {"client_id":"a","client_secret":"b" is logged as {"client_id":"a","client_secret
  // ******.
  if (!reply) {
    const std::size_t secret = body.find("client_secret");
    return secret == std::string::npos ? body : body.substr(0, secret) + "client_secret " + HiddenSecret;
  }
  if (!reply->count("client_secret")) return body;
  // The caller still reads the real secret from its reply, so the mask goes into a copy.
  picojson::object masked = *reply;
  masked["client_secret"] = picojson::value(std::string(HiddenSecret));
  return picojson::value(masked).serialize();
}

// qel_keypair_free returns an error object that would leak if ignored; the temporary QelErrorPtr
// takes and releases it.
struct LoadedPairDeleter {
  void operator()(qel_keypair_t* pair) const { (void)QelErrorPtr(qel_keypair_free(pair)); }
};

}  // namespace

// The connection is stored untested; WithRetries answers a null one with code 3.
QelClient::QelClient(std::shared_ptr<QelConnection> connection) : connection_(std::move(connection)) {}

QelClient::~QelClient() = default;

std::unique_ptr<QelClient> CreateQelClient(const std::function<std::shared_ptr<QelConnection>()>& factory) {
  // Its own registry: the client that could abort these waits does not exist yet.
  CancellableWaitingRegistry registry;
  std::shared_ptr<QelConnection> connection;
  // The free function is meant here, not the member of the same name: there is no client yet,
  // hence no reconnection and no token refresh. The operation returns nothing, so the connection
  // comes out through the captured variable.
  Qel::WithRetries([&] { connection = factory(); }, &GlobalSettings.defaultRetryPolicy, registry);
  return std::make_unique<QelClient>(std::move(connection));
}

// Connecting.

void QelClient::RegisterClient(QelRequest request) { ParseClientAndSecret(PerformWithRetries(request)); }

// Taken by value and moved in, because the record owns its key pair and cannot be copied. The pair
// of the former record is released by the assignment.
void QelClient::Record(ConnectionInfo info) {
  std::lock_guard<std::mutex> lock(credentialsMutex_);
  info_ = std::move(info);
}

std::uint32_t QelClient::ConnectionKind() {
  std::lock_guard<std::mutex> lock(credentialsMutex_);
  return info_.kind;
}

// Both values are copied under one lock, so the id and secret belong together even if a
// reconnection on another thread replaces them.
std::pair<std::string, std::string> QelClient::StoredCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex_);
  return {clientId_, clientSecret_};
}

// The record is written last: a failing registration or token request leaves the former one in
// place. On a first connect the kind is therefore still NotConnected during RefreshToken, and a
// rejected token request goes to the caller instead of starting a reconnection.
void QelClient::ConnectSSO() {
  QelRequest request = MakeRequest("POST", ClientsPath);
  request.useUnixSocket = true;
  RegisterClient(std::move(request));
  RefreshToken();
  ConnectionInfo info;
  info.kind = ConnectionInfo::SingleSignOn;
  Record(std::move(info));
}

// User and password authorize the registration request only; the token comes from the credentials
// in its reply. They are still recorded, because a reconnection has to register again.
void QelClient::ConnectBasic(const std::string& user, const std::string& password) {
  QelRequest request = MakeRequest("POST", ClientsPath);
  request.user = user;
  request.password = password;
  RegisterClient(std::move(request));
  RefreshToken();
  ConnectionInfo info;
  info.kind = ConnectionInfo::Basic;
  info.user = user;
  info.password = password;
  Record(std::move(info));
}

// The bearer token is used for the registration alone; later tokens are requested with the client
// id and secret from the reply.
void QelClient::ConnectToken(const std::string& token) {
  QelRequest request = MakeRequest("POST", ClientsPath);
  request.headers.push_back("Authorization: Bearer " + token);
  RegisterClient(std::move(request));
  RefreshToken();
  ConnectionInfo info;
  info.kind = ConnectionInfo::BearerToken;
  info.token = token;
  Record(std::move(info));
}

void QelClient::ConnectOAuth2(const std::string& client_id, const std::string& client_secret) {
  // No registration is needed, as the caller already holds client credentials. They are tried
  // before being stored, so a rejected pair does not replace the one in use.
  RefreshToken(OAuthData{client_id, client_secret}, "");
  ConnectionInfo info;
  info.kind = ConnectionInfo::OAuth2;
  info.clientId = client_id;
  info.clientSecret = client_secret;
  // One lock covers the credentials and the record, so no reader sees one changed without the
  // other. Record cannot be called here, since it locks the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(credentialsMutex_);
  clientId_ = client_id;
  clientSecret_ = client_secret;
  info_ = std::move(info);
}

void QelClient::ConnectKeyPair(const qel_keypair_t* keypair) {
  // Without a pair: the agent's own, from its temporary folder, used for this signature only.
  std::unique_ptr<qel_keypair_t, LoadedPairDeleter> loaded;
  // A borrowed pointer: the pair belongs either to the caller or to `loaded`, which releases it
  // when the method ends.
  const qel_keypair_t* signing = keypair;
  if (!keypair) {
    loaded.reset(LoadKeysFromDir(GetTempPath(PerformWithRetries(MakeRequest("GET", EnvPath)))));
    signing = loaded.get();
  }
  QelRequest request = MakeRequest("POST", ClientsPath);
  request.headers.push_back("Authorization: Bearer pki." +
                            PrepareAuthStringForPkiAuth(connection_->GetUnitName(), signing));
  RegisterClient(std::move(request));
  // Recorded before the first token, so a rejected token request can already reconnect.
  ConnectionInfo info;
  info.kind = ConnectionInfo::KeyPair;
  // The caller may free its pair after the call, so the record keeps a copy. Without a pair it
  // stays null, and a reconnection loads the agent's own pair again.
  if (keypair) info.keypair.reset(CopyKeyPair(keypair));
  Record(std::move(info));
  RefreshToken();
}

void QelClient::Reconnect() {
  // exchange returns the former value, so just one caller gets past this line; others get code 7,
  // including a nested call from a token request rejected during the reconnection. That ends the
  // recursion between RefreshToken and Reconnect.
  if (reconnecting_.exchange(true)) throw QelErrorException(QEL_ERROR_INTERNAL, "reentrant reconnection attempt");
  // Clears the flag on every exit, exceptions included. It is set up after the test, so a refused
  // call does not clear the flag of the reconnection still running.
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag.exchange(false); }
  } clear{reconnecting_};

  // Comes before the connect, whose requests are meant for the refreshed location. With the flag
  // set, WithReconnect hands this operation back unwrapped.
  WithRetries([this] { connection_->RefreshLocation(); }, &GlobalSettings.defaultRetryPolicy);

  ConnectionInfo info;
  {
    // Works on a copy, because the connects below take this mutex themselves and replace `info_`;
    // holding the lock across them would deadlock. The bearer token is left out, as no case below
    // uses it.
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    info.kind = info_.kind;
    info.user = info_.user;
    info.password = info_.password;
    info.clientId = info_.clientId;
    info.clientSecret = info_.clientSecret;
    if (info_.keypair) info.keypair.reset(CopyKeyPair(info_.keypair.get()));
  }
  switch (info.kind) {
    case ConnectionInfo::NotConnected:
      throw QelErrorException(QEL_ERROR_INTERNAL, "reconnection for not connected client is impossible");
    case ConnectionInfo::SingleSignOn:
      ConnectSSO();
      break;
    case ConnectionInfo::Basic:
      ConnectBasic(info.user, info.password);
      break;
    case ConnectionInfo::OAuth2:
      ConnectOAuth2(info.clientId, info.clientSecret);
      break;
    case ConnectionInfo::KeyPair:
      ConnectKeyPair(info.keypair.get());
      break;
    default:  // a bearer token: the new location is all
      break;
  }
}

void QelClient::ParseClientAndSecret(const std::string& body) {
  picojson::value value;
  std::string error;
  // The type is tested only after a successful parse; valid JSON that is not an object, such as
  // [1], is refused like unreadable text.
  if (!Json::Parse(body, value, error) || !value.is<picojson::object>()) {
    // The parser quotes the rest of the line, which may hold the secret: only its position.
    Log(QEL_LOG_ERR, "can't parse client ID and secret from '", BodyForLog(body, nullptr),
        "': ", error.substr(0, error.find(" near:")));
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "");
  }
  const picojson::object& reply = value.get<picojson::object>();
  const picojson::value& id = Json::Member(reply, "client_id");
  const picojson::value& secret = Json::Member(reply, "client_secret");
  if (!id.is<std::string>() || !secret.is<std::string>()) {
    // With a parsed reply only the secret's value is masked, and the other members stay readable
    // in the log.
    Log(QEL_LOG_ERR, "can't parse client ID and secret from '", BodyForLog(body, &reply), "'");
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "");
  }
  // Reached once both values have passed, so a bad reply leaves the former credentials untouched.
  std::lock_guard<std::mutex> lock(credentialsMutex_);
  clientId_ = id.get<std::string>();
  clientSecret_ = secret.get<std::string>();
}

// Tokens.

std::string QelClient::RefreshToken() { return RefreshToken(OAuthData{}, ""); }

std::string QelClient::RefreshToken(const OAuthData& data, const std::string& scope) {
  std::string id = data.clientId;
  std::string secret = data.clientSecret;
  // The id alone decides: a given id with an empty secret is not completed from the store but ends
  // in code 5 below, before anything is sent.
  if (id.empty()) std::tie(id, secret) = StoredCredentials();
  if (id.empty() || secret.empty()) throw QelErrorException(QEL_ERROR_CREDENTIALS, "");

  const QelRequest request = CreateTokenRequest(id, secret, scope);
  // The handler only notes what to do next; the reconnection and the second request run after it,
  // with the first exception finished.
  enum class Next { Parse, Reconnect, Again } next = Next::Parse;
  std::string body;
  try {
    body = connection_->Perform(request);
  } catch (const QelErrorException& error) {
    // A client that never connected has no record to replay, so its rejection is passed on.
    if (IsInvalidClient(error) && ConnectionKind() != ConnectionInfo::NotConnected)
      next = Next::Reconnect;
    else if (error.Code() == QEL_ERROR_UNSUPPORTED_PROTOCOL)
      next = Next::Again;
    else
      throw;
  }
  if (next == Next::Reconnect) {
    Log(QEL_LOG_WARN, "token request failed with 401. Client Id and Secret are expired or not valid. Trying to reconnect...");
    Reconnect();
    Log(QEL_LOG_INFO, "reconnected, now repeat a token's request..");
    // The reconnection may have stored a new id and secret, so the rejected ones are replaced,
    // even if the caller had passed them in. The scope is kept.
    std::tie(id, secret) = StoredCredentials();
    // Not guarded again: a second failure reaches the caller.
    body = connection_->Perform(CreateTokenRequest(id, secret, scope));
    Log(QEL_LOG_INFO, "new token has been received");
  } else if (next == Next::Again) {
    Log(QEL_LOG_WARN, "token request failed with unsupported protocol error. Try again...");
    body = connection_->Perform(request);
  }
  const OAuth2Token token = ParseToken(body);
  // Set only after parsing, so a reply that ParseToken throws on leaves the current token in use.
  SetToken(token);
  return token.accessToken;
}

void QelClient::GetAuthToken(char* buf, const char* scope, size_t size, size_t* needed) {
  // Checked here because RefreshToken would read an empty id as a request for the stored one. The
  // new token also becomes the client's current token, scope included.
  const auto [id, secret] = StoredCredentials();
  if (id.empty() || secret.empty()) throw QelErrorException(QEL_ERROR_CREDENTIALS, "");
  CopyStringToBuffer(RefreshToken(OAuthData{id, secret}, Optional(scope)), buf, size, needed);
}

void QelClient::GetGlobalAuthToken(char* buf, const char* scope, size_t size, size_t* needed) {
  const std::string scopeText = Optional(scope);
  std::string body;
  const auto attempt = [&] {
    // The current token is part of the request, so it is read anew for each attempt; otherwise the
    // repeat after RefreshToken would send the old one.
    body = PerformEachAttempt([&] { return CreateGlobalTokenRequest(GetToken(), scopeText); });
  };
  bool again = false;
  try {
    attempt();
  } catch (const QelErrorException& error) {
    // Only a 400 is handled here, since WithRetries has already dealt with a 401. A 400 from the
    // second round goes to the caller.
    if (error.HttpStatus() != 400) throw;
    Log(QEL_LOG_WARN, "failed to perform request: Bad Request (400). ", Common::OwnText(error.what()));
    again = true;
  }
  if (again) {
    Log(QEL_LOG_WARN, "refreshing token and trying one more time...");
    RefreshToken();
    attempt();
  }
  CopyStringToBuffer(ParseToken(body).accessToken, buf, size, needed);
}

void QelClient::GetOAuthId(char* buf, size_t size, size_t* needed) {
  // Before any successful connect the stored id is empty, and the empty text is passed on rather
  // than an error raised.
  CopyStringToBuffer(StoredCredentials().first, buf, size, needed);
}

void QelClient::GetOAuthSecret(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(StoredCredentials().second, buf, size, needed);
}

void QelClient::VerifyAuthToken(const char* token, size_t length, ScopeDecision callback, void* user_data) {
  Require({token});
  // Fetched before the token is decoded, so even a malformed token costs an exchange.
  const std::string keys = PerformEachAttempt([&] { return CreateKeysRequest(GetToken()); });
  // Built from pointer and length: the token needs no terminator, but `length` characters must be
  // readable.
  const Jwt::DecodedJwt decoded(std::string(token, length));
  // Stays empty when the header names no key, and GetKey is then asked with the empty id. A key id
  // that is present but not a string is refused.
  std::string kid;
  if (decoded.HasHeaderClaim("kid")) {
    const picojson::value& id = decoded.Header().at("kid");
    if (!id.is<std::string>()) throw std::runtime_error("the token's key id is not a text");
    kid = id.get<std::string>();
  }
  ValidateToken(decoded, GetKey(keys, kid));
  // Runs after ValidateToken, so the callback is not asked about a token that ValidateToken throws
  // on. Without a callback no scope decision is made.
  if (callback) VerifyToken(decoded, callback, user_data);
}

// The retry loop.

void QelClient::WithRetries(const std::function<void()>& operation, const RetryPolicy* policy) {
  // The operation may run several times: once per attempt of the policy and once more after a 401.
  // It must be repeatable and overwrite its earlier result.
  if (!connection_) throw QelErrorException(QEL_ERROR_CONNECTION, "client is not connected");
  try {
    // The reconnecting wrapper sits inside the retry loop, so each attempt can reconnect while the
    // policy still decides whether another one follows. Waits() is the registry AbortAll cancels.
    Qel::WithRetries(WithReconnect(operation), policy, Waits());
    return;
  } catch (const QelErrorException& error) {
    if (error.HttpStatus() != 401 || error.IsVossikDependencyError()) throw;
  }
  Log(QEL_LOG_WARN, "refreshing token and try one more time...");
  RefreshToken();
  // Outside both the loop and the handler: a second 401 or a connection error now goes straight to
  // the caller.
  operation();
}

std::function<void()> QelClient::WithReconnect(const std::function<void()>& operation) {
  // The connects and the location refresh of a reconnection never reconnect again.
  if (reconnecting_.load()) return operation;
  // The operation is captured by value, so the wrapper may outlive the argument; the client is
  // captured by pointer and must outlive the wrapper.
  return [this, operation] {
    try {
      operation();
    } catch (const QelErrorException& error) {
      if (error.Code() != QEL_ERROR_CONNECTION) throw;
      if (ConnectionKind() == ConnectionInfo::NotConnected) {
        Log(QEL_LOG_WARN, "can't reconnect because client is still not connected");
        throw;
      }
      Log(QEL_LOG_WARN, "reconnecting to vossik after connection error");
      // If this throws, its exception replaces the connection error.
      Reconnect();
      // Rethrown even after a successful reconnection: the wrapper does not repeat the operation
      // itself but leaves that to the retry loop.
      throw;
    }
  };
}

// The same request is sent on each attempt, so a token in it remains the one it was built with.
// PerformEachAttempt is for requests that must follow a token refresh.
std::string QelClient::PerformWithRetries(const QelRequest& request) {
  std::string body;
  WithRetries([&] { body = connection_->Perform(request); }, GetRetryPolicy(nullptr));
  return body;
}

// Example: the first attempt carries token A and gets a 401, WithRetries stores token B, and the
// next call of `makeRequest` reads B through GetToken.
std::string QelClient::PerformEachAttempt(const std::function<QelRequest()>& makeRequest) {
  std::string body;
  WithRetries([&] { body = connection_->Perform(makeRequest()); }, GetRetryPolicy(nullptr));
  return body;
}

// Status, location and id.

void QelClient::Ping() { (void)PerformWithRetries(CreateStatusRequest(GetToken())); }

void QelClient::NotifyReady(const std::string& host, unsigned short port) {
  (void)PerformWithRetries(CreateNotifyReadyRequest(host, port, connection_->GetUnitName(), GetToken()));
}

void QelClient::GetServerLocation(char* buf, size_t size, size_t* needed) {
  // Answered by the connection object directly, without the retry loop or a token.
  CopyStringToBuffer(connection_->GetQelLocation(), buf, size, needed);
}

void QelClient::GetServerId(char* buf, size_t size, size_t* needed) {
  const std::string body = PerformEachAttempt([&] { return CreateServerIdRequest(GetToken()); });
  // The exchange comes before the copy, so asking only for the size costs a request too. For the
  // id "abc", `*needed` is 4, and a size of 3 gives error 11.
  CopyStringToBuffer(ParseServerId(body), buf, size, needed);
}

qel_upstream_status_t QelClient::GetUpstreamStatus() {
  return ParseStatus(PerformEachAttempt([&] { return CreateStatusRequest(GetToken()); }));
}

EnrollmentInfoPtr QelClient::GetEnrollmentInfo() {
  // Reads the same status reply as GetUpstreamStatus but takes the enrollment from it; the
  // returned pointer owns the parsed record.
  return EnrollmentInfoPtr(ParseEnrollmentInfo(PerformEachAttempt([&] { return CreateStatusRequest(GetToken()); })));
}

// Registration.

void QelClient::Register(const std::function<std::string()>& exchange) {
  std::string body;
  WithRetries([&] { body = exchange(); }, GetRetryPolicy(nullptr));
  (void)ParseRegistration(body);  // checks the reply's form
  // Reached only if the reply parsed as a registration. RegisterToken and RegisterRefreshToken
  // skip this step and keep the current token.
  RefreshToken();
}

void QelClient::RegisterUserCredentials(const char* user, const char* password, const char* totp,
                                        const qel_register_info* info) {
  // Tested before the retry loop, so a missing argument is reported at once; a null `totp` is
  // allowed and becomes empty text.
  Require({user, password});
  Register([&] {
    return connection_->Perform(
        CreateUserCredentialsRegistrationRequest(GetToken(), user, password, Optional(totp), info));
  });
}

void QelClient::RegisterToken(const char* token, const qel_register_info* info) {
  Require({token});
  (void)ParseRegistration(PerformEachAttempt(
      [&] { return CreateRegistationRequest(GetToken(), std::string("Bearer ") + token, info); }));
}

void QelClient::RegisterRefreshToken(const char* refresh_token, const char* client_id, const char* user_id,
                                     const char* server_url, const qel_register_info* info) {
  Require({refresh_token, client_id, server_url});
  (void)ParseRegistration(PerformEachAttempt([&] {
    // The captured pointers are read again on each attempt; they only need to stay valid until
    // this call returns.
    return CreateRefreshTokenRegistrationRequest(GetToken(), refresh_token, client_id, Optional(user_id), server_url,
                                                 info);
  }));
}

void QelClient::RegisterEnrollmentToken(const char* token, const char* server) {
  // The reply of this request is not parsed: success means that no exception was thrown.
  Require({token, server});
  (void)PerformEachAttempt([&] { return CreateEnrollmentRegistrationRequest(GetToken(), token, server); });
}

void QelClient::RefreshRegistration() {
  (void)ParseRegistration(PerformEachAttempt([&] { return CreateRegistationRequest(GetToken(), "", nullptr); }));
}

// Nothing is cached: each registration getter makes its own exchange, so two getters called in a
// row may see different states.
RegistrationInfo QelClient::ReadRegistration() {
  return ParseRegistration(PerformEachAttempt([&] { return CreateGetRegistrationInfoRequest(GetToken()); }));
}

// An empty server address in the reply is what counts as not registered.
bool QelClient::IsRegistered() { return !ReadRegistration().server.empty(); }

bool QelClient::RegistrationIsCloud() { return ReadRegistration().cloud; }

void QelClient::RegistrationGetServerAddress(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(ReadRegistration().server, buf, size, needed);
}

void QelClient::RegistrationGetClusterId(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(ReadRegistration().clusterId, buf, size, needed);
}

void QelClient::RegistrationGetTenantId(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(ReadRegistration().tenantId, buf, size, needed);
}

void QelClient::RegistrationGetTenantUUID(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(ReadRegistration().tenantUUID, buf, size, needed);
}

// Address and public key are read by separate exchanges, so a change at the agent core between the
// two getters can give a mixed pair.
ZmqGateway QelClient::ReadZmqGateway() {
  return ParseZmqGateway(PerformEachAttempt([&] { return CreateZmqGatewayRequest(GetToken()); }));
}

void QelClient::RegistrationGetZmqGatewayAddress(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(ReadZmqGateway().address, buf, size, needed);
}

void QelClient::RegistrationGetZmqGatewayPublicKey(char* buf, size_t size, size_t* needed) {
  CopyStringToBuffer(ReadZmqGateway().publicKey, buf, size, needed);
}

void QelClient::UnregisterUserCredentials(const char* user, const char* password, const char* totp, bool force) {
  Require({user, password});
  (void)PerformEachAttempt(
      [&] { return CreateUnregisterUserCredentialsRequest(GetToken(), user, password, Optional(totp), force); });
}

void QelClient::UnregisterToken(const char* token, bool force) {
  Require({token});
  (void)PerformEachAttempt([&] { return CreateUnregisterRequest(GetToken(), std::string("Bearer ") + token, force); });
}

// Shares its request builder with UnregisterToken; the empty text takes the place of the caller's
// bearer authorization.
void QelClient::Unregister(bool force) {
  (void)PerformEachAttempt([&] { return CreateUnregisterRequest(GetToken(), "", force); });
}

// Raw exchanges, environment and proxy.

void QelClient::HttpRoundtrip(const qel_http_request_t* request, qel_http_response_t** out,
                              unsigned char throwAgentCoreErrors) {
  if (!request || !out) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  CheckHeaderLines(request->headers);
  // Decided once from the caller's request, since additions go into a copy made per attempt. An
  // Authorization or Expect header set by the caller is kept as it is.
  const bool addAuth = AuthHeaderIsNotSet(request);
  const bool addExpect = (request->method == "PUT" || request->method == "POST") && ExpectHeaderIsNotSet(request);

  // Lives outside the operation so that the last attempt's reply is still there after the
  // operation has thrown.
  QelResponse captured;
  const auto operation = [&] {
    // A failure before the reply (the token) must not pass off an earlier attempt's reply as this one's.
    captured = QelResponse();
    if (!addAuth && !addExpect) {
      captured = connection_->PerformNoAnalyze(*request);
    } else {
      // The caller's request is const, and a fresh copy per attempt picks up the token as it is
      // then, so a repeat after a refresh does not carry the old one.
      QelRequest copy = *request;
      if (addAuth) {
        Log(QEL_LOG_DEBUG, "auth header is not present and will be added automatically");
        SetHeader(copy, "Authorization", "Bearer " + GetToken());
      }
      if (addExpect) {
        Log(QEL_LOG_DEBUG, "Expect header has to be present and will be added automatically");
        SetHeader(copy, "Expect", "");
      }
      captured = connection_->PerformNoAnalyze(copy);
    }
    // Kept before it is judged: an error reply is both returned and raised.
    captured.ThrowIfFailed();
  };
  RunRawExchange(*request, operation, captured, throwAgentCoreErrors, out);
}

// An operation can be blocked in an exchange or in the pause between two attempts; the first call
// ends the exchanges, the second the pauses.
void QelClient::AbortAll() {
  connection_->AbortRunningRequests();
  Waits().CancelAll();
}

UnitEnvPtr QelClient::GetUnitEnv() {
  const std::string unit = connection_->GetUnitName();
  // The unit name becomes part of the query, so it is escaped: an '&' in it would otherwise start
  // another parameter.
  const UnitEnv env = ParseEnv(PerformWithRetries(MakeRequest("GET", std::string(EnvPath) + "?unit=" + CurlShared::Escape(unit))));
  // Value-initialized, so all five pointers are null at first; if a later copy throws, the owner
  // finds no uninitialized pointer.
  UnitEnvPtr result(new qel_unit_env_t{});
  result->working_directory = NewCString(env.workingDirectory);
  result->library_directory = NewCString(env.libraryDirectory);
  result->log_directory = NewCString(env.logDirectory);
  result->temp_directory = NewCString(env.tempDirectory);
  result->config_directory = NewCString(env.configDirectory);
  return result;
}

ProxyPtr QelClient::GetProxyConfig() {
  // Uses the environment path without a unit, unlike GetUnitEnv.
  const ProxyConfig proxy = ParseProxy(PerformWithRetries(MakeRequest("GET", EnvPath)));
  // The parsed texts end with this method; that is fine because qel_proxy_alloc copies them into
  // its own block.
  return ProxyPtr(qel_proxy_alloc(proxy.http.c_str(), proxy.https.c_str(), proxy.noProxy.c_str()));
}

void QelClient::SetProxyConfig(const qel_http_proxy_t* proxy) {
  (void)PerformEachAttempt([&] { return CreatePostProxyRequest(GetToken(), proxy); });
}

}  // namespace Qel
