/*
 * Builds the requests for the agent core and its token endpoint as plain QelRequest values;
 * nothing is sent here. Small helpers set the method, path, bearer header and JSON body, and the
 * public functions combine them. Registration and removal carry two identities: the bearer token
 * in "Authorization" and, when given, the user's or client's own credentials in
 * "X-Forward-Authorization". The variants for user credentials and refresh tokens only build that
 * second value and pass on to the general function. The replies to several of these requests are
 * read by the parsers in qel/api_replies.
 */
#include "qel/api_requests.h"

#include <picojson.h>

#include <stdexcept>

#include "qel/base64.h"

namespace Qel {

namespace {

QelRequest MakeRequest(const char* method, const std::string& path) {
  QelRequest request;
  request.method = method;
  request.path = path;
  return request;
}

// The token is put in as it stands; an empty one still gives the header, with nothing after
// "Bearer ".
QelRequest MakeBearerRequest(const char* method, const std::string& path, const std::string& token) {
  QelRequest request = MakeRequest(method, path);
  request.headers.push_back("Authorization: Bearer " + token);
  return request;
}

// A JSON body (compact, members in byte order of their keys), then its length and an empty "Expect:".
void SetJsonBody(QelRequest& request, const picojson::object& body) {
  // The length is taken from the serialized text in bytes, so the body must not change after this
  // call. An empty object is still a body: "{}" with a length of 2.
  request.body = picojson::value(body).serialize();
  request.headers.push_back("Content-Length: " + std::to_string(request.body.size()));
  request.headers.push_back("Expect:");
}

// A std::string must not be made from a null pointer, so optional C strings pass through here and
// null becomes "".
std::string TextOrEmpty(const char* text) { return text ? text : ""; }

// The one-time code decides the scheme: "user" and "pw" without a code encode "user:pw" under
// "Basic", and with code "123456" they encode "user:pw:123456" under "Totp".
std::string CredentialsForm(const std::string& user, const std::string& password, const std::string& totp) {
  if (totp.empty()) return "Basic " + Base64Encode(user + ":" + password);
  return "Totp " + Base64Encode(user + ":" + password + ":" + totp);
}

// An empty value adds no header at all, so the request then rests on the bearer token alone.
void AddForwardedAuthorization(QelRequest& request, const std::string& forwardedAuth) {
  if (!forwardedAuth.empty()) request.headers.push_back("X-Forward-Authorization: " + forwardedAuth);
}

}  // namespace

QelRequest CreateStatusRequest(const std::string& token) {
  return MakeBearerRequest("GET", "/api/agent/v1/status", token);
}

// There is no bearer header, since this request is what obtains the token. The body is a form, not
// JSON, and an empty scope leaves the parameter out rather than sending it empty.
QelRequest CreateTokenRequest(const std::string& clientId, const std::string& clientSecret, const std::string& scope) {
  QelRequest request = MakeRequest("POST", "/idp/token");
  request.body = "grant_type=client_credentials&client_id=" + clientId + "&client_secret=" + clientSecret;
  if (!scope.empty()) request.body += "&scope=" + scope;
  return request;
}

// Same endpoint and scope rule as CreateTokenRequest, but a signed assertion stands in for the
// client's id and secret.
QelRequest CreateGlobalTokenRequest(const std::string& assertion, const std::string& scope) {
  QelRequest request = MakeRequest("POST", "/idp/token");
  request.body = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" + assertion;
  if (!scope.empty()) request.body += "&scope=" + scope;
  return request;
}

QelRequest CreateKeysRequest(const std::string& token) { return MakeBearerRequest("GET", "/idp/keys", token); }

QelRequest CreateNotifyReadyRequest(const std::string& host, unsigned short port, const std::string& unit,
                                    const std::string& token) {
  QelRequest request = MakeBearerRequest("PUT", "/api/agent/v1/units/" + unit, token);
  // Written by the JSON library, so a host with a quote or a backslash cannot break the object.
  picojson::object body;
  body["location"] = picojson::value("http://" + host + ":" + std::to_string(port));
  request.body = picojson::value(body).serialize();
  return request;
}

QelRequest CreateServerIdRequest(const std::string& token) {
  return MakeBearerRequest("GET", "/api/agent/v1/id", token);
}

QelRequest CreateGetRegistrationInfoRequest(const std::string& token) {
  return MakeBearerRequest("GET", "/api/agent/v1/registration", token);
}

QelRequest CreateZmqGatewayRequest(const std::string& token) {
  return MakeBearerRequest("GET", "/api/agent/v1/registration/zmq", token);
}

QelRequest CreatePostProxyRequest(const std::string& token, const qel_http_proxy_t* proxy) {
  QelRequest request = MakeBearerRequest("POST", "/api/agent/v1/env/proxy", token);
  picojson::object body;
  // A null proxy sends "{}", while a proxy whose fields are null sends all three members as empty
  // strings.
  if (proxy) {
    body["http"] = picojson::value(TextOrEmpty(proxy->http));
    body["https"] = picojson::value(TextOrEmpty(proxy->https));
    body["noProxy"] = picojson::value(TextOrEmpty(proxy->no_proxy));
  }
  SetJsonBody(request, body);
  return request;
}

QelRequest CreateRegistationRequest(const std::string& token, const std::string& forwardedAuth,
                                    const qel_register_info* info) {
  // Checked before anything is built, because the server is copied without a null test below. A
  // null info is allowed and sends "{}".
  if (info && !info->server) throw std::invalid_argument("the registration server must not be null");
  QelRequest request = MakeBearerRequest("PUT", "/api/agent/v1/registration", token);
  AddForwardedAuthorization(request, forwardedAuth);
  picojson::object body;
  if (info) {
    body["server"] = picojson::value(std::string(info->server));
    // Only server type 0 is sent as cloud; every other value gives false.
    body["cloud"] = picojson::value(info->server_type == 0);
    // The cluster and tenant ids are present even when null, as empty strings. The optional
    // members further down are left out when null, but a non-null empty text is still sent.
    body["clusterId"] = picojson::value(TextOrEmpty(info->cluster_id));
    body["tenantId"] = picojson::value(TextOrEmpty(info->tenant_id));
    body["clean"] = picojson::value(info->clean);
    if (info->deployment_tag) body["deploymentTag"] = picojson::value(std::string(info->deployment_tag));
    if (info->zmq_client_public_key) {
      picojson::object zmqClient;
      zmqClient["publicKey"] = picojson::value(std::string(info->zmq_client_public_key));
      body["zmqClient"] = picojson::value(zmqClient);
    }
    if (info->oauth_client_secret) body["oauthClientSecret"] = picojson::value(std::string(info->oauth_client_secret));
    if (info->origin) body["origin"] = picojson::value(std::string(info->origin));
  }
  SetJsonBody(request, body);
  return request;
}

QelRequest CreateUserCredentialsRegistrationRequest(const std::string& token, const std::string& user,
                                                    const std::string& password, const std::string& totp,
                                                    const qel_register_info* info) {
  return CreateRegistationRequest(token, CredentialsForm(user, password, totp), info);
}

QelRequest CreateRefreshTokenRegistrationRequest(const std::string& token, const std::string& refreshToken,
                                                 const std::string& clientId, const std::string& userId,
                                                 const std::string& serverUrl, const qel_register_info* info) {
  // This credential is compact JSON text, not Base64. The JSON library escapes line breaks inside
  // values, so the result stays on one header line. The user id is left out when empty.
  picojson::object form;
  form["serverUrl"] = picojson::value(serverUrl);
  form["clientId"] = picojson::value(clientId);
  form["refreshToken"] = picojson::value(refreshToken);
  if (!userId.empty()) form["userId"] = picojson::value(userId);
  return CreateRegistationRequest(token, "RefreshToken " + picojson::value(form).serialize(), info);
}

QelRequest CreateEnrollmentRegistrationRequest(const std::string& token, const std::string& enrollmentToken,
                                               const std::string& server) {
  // Enrollment has a path of its own and no forwarded credentials: the enrollment token travels in
  // the body, apart from the bearer token in the header.
  QelRequest request = MakeBearerRequest("PUT", "/api/agent/v1/enrollment", token);
  picojson::object body;
  body["enrollment_token"] = picojson::value(enrollmentToken);
  body["server"] = picojson::value(server);
  SetJsonBody(request, body);
  return request;
}

QelRequest CreateUnregisterRequest(const std::string& token, const std::string& forwardedAuth, bool force) {
  // The force flag is written out in the query either way, and the request has no body. The first
  // piece is made a std::string because two C strings cannot be joined with +.
  QelRequest request =
      MakeBearerRequest("DELETE", std::string("/api/agent/v1/registration?force=") + (force ? "true" : "false"), token);
  AddForwardedAuthorization(request, forwardedAuth);
  return request;
}

QelRequest CreateUnregisterUserCredentialsRequest(const std::string& token, const std::string& user,
                                                  const std::string& password, const std::string& totp, bool force) {
  return CreateUnregisterRequest(token, CredentialsForm(user, password, totp), force);
}

// Both the status and the code must match: a 401 with another code is not this case, nor is either
// spelling under another status. The comparison is exact, so other mixes of upper and lower case
// do not count.
bool IsInvalidClient(const QelErrorException& error) {
  return error.HttpStatus() == 401 && (error.CodeString() == "InvalidClient" || error.CodeString() == "INVALID_CLIENT");
}

}  // namespace Qel
