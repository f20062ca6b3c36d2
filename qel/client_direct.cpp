/*
 * Talks to the management server and its identity service over HTTP. Registration logs the user
 * in, posts the agent's data, obtains a token with the credentials it gets back, confirms, and
 * only then stores the record and puts it in reg_. Later requests take server and credentials from
 * reg_, obtain a token by client secret and are repeated once after a 401. mutex_ guards reg_ and
 * is taken before proxyMutex_ where both are needed; the current token has its own lock in the
 * base class.
 */
#include "qel/client_direct.h"

#include <openssl/rand.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "qel/connection.h"
#include "qel/curl.h"
#include "qel/flat.h"
#include "qel/json.h"
#include "qel/clock.h"
#include "qel/log.h"
#include "qel/text_copy.h"

namespace Qel {

namespace {

const char FormContentType[] = "Content-Type: application/x-www-form-urlencoded";
const char JsonContentType[] = "Content-Type: application/json";
const char RegistrationsPath[] = "/api/agent_manager/v2/agent_registrations";
const char DefaultPort[] = "9877";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Optional(const char* text) { return text ? text : ""; }

bool HasPrefixIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// What a reply looks like without any of its values: member names and value types. Replies carry
// tokens and secrets, which must reach neither the log nor an error text.
std::string Shape(const picojson::value& value, int depth = 0) {
  if (value.is<picojson::object>()) {
    // The outermost object has depth 0, so four levels are written out and an object below them is
    // just "object". For example {"a":{"b":1}} becomes "{a: {b: integer}}".
    if (depth > 3) return "object";
    std::string out = "{";
    for (const auto& member : value.get<picojson::object>()) {
      if (out.size() > 1) out += ", ";
      out += member.first + ": " + Shape(member.second, depth + 1);
    }
    return out + "}";
  }
  if (value.is<picojson::array>()) return "array of " + std::to_string(value.get<picojson::array>().size());
  if (value.is<std::string>()) return "string";
  // Asked before double, because picojson also answers yes to is<double>() for a value it holds as
  // an integer.
  if (value.is<std::int64_t>()) return "integer";
  if (value.is<double>()) return "number";
  if (value.is<bool>()) return "boolean";
  return "null";
}

// The reply as a JSON object; code 4 naming only its form otherwise.
picojson::object ReplyObject(const std::string& body) {
  picojson::value value;
  std::string error;
  if (!Json::Parse(body, value, error)) {
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE,
                            "can't parse json (" + std::to_string(body.size()) + " bytes that are not JSON)");
  }
  if (!value.is<picojson::object>()) throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "can't parse json " + Shape(value));
  return value.get<picojson::object>();
}

// Joins the caller's words into one sentence: "'id' field in 'tenant'" gives "can't find 'id'
// field in 'tenant' json {...}". The whole reply's shape is appended, not just that of the object
// searched, so the message shows where the member might have been instead.
[[noreturn]] void Malformed(const std::string& what, const picojson::object& reply) {
  throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "can't find " + what + " json " + Shape(picojson::value(reply)));
}

const picojson::object& ObjectMember(const picojson::object& object, const std::string& key,
                                     const picojson::object& reply) {
  const picojson::value& value = Json::Member(object, key);
  // Malformed does not return, so the get below runs on an object only. The result is a reference
  // and not a copy: callers keep the parsed reply in a local while they use it.
  if (!value.is<picojson::object>()) Malformed("'" + key + "' object in", reply);
  return value.get<picojson::object>();
}

std::string StringMember(const picojson::object& object, const std::string& key, const std::string& where,
                         const picojson::object& reply) {
  const picojson::value& value = Json::Member(object, key);
  if (!value.is<std::string>()) Malformed("'" + key + "' field in" + where, reply);
  return value.get<std::string>();
}

// A token that would split the header line it is sent in: refused with code 6 wherever it comes
// from, also inside a registration phase (which takes other failures for internal ones).
class UnusableToken : public QelErrorException {
 public:
  UnusableToken() : QelErrorException(QEL_ERROR_INVALID_ARGUMENT, "a token holds CR, LF or NUL") {}
};

void CheckToken(const std::string& token) {
  // The explicit length 3 puts the NUL into the search set; built from the literal alone, the
  // string would end before it and a token with a NUL would pass.
  if (token.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) throw UnusableToken();
}

OAuth2Token ParseAuthorizationResponse(const std::string& body) {
  const picojson::object reply = ReplyObject(body);
  OAuth2Token token;
  token.tokenType = StringMember(reply, "token_type", "", reply);
  token.accessToken = StringMember(reply, "access_token", "", reply);
  // Checked as it arrives: it is sent back in a header line.
  CheckToken(token.tokenType);
  CheckToken(token.accessToken);
  const picojson::value& expiresIn = Json::Member(reply, "expires_in");
  if (!expiresIn.is<std::int64_t>()) Malformed("'expires_in' field in", reply);
  // The reply gives a lifetime in seconds, which becomes a point on the local clock. With 3600,
  // GetToken hands the token out for 3570 seconds and refreshes it after that, because of its
  // margin of 30.
  token.expiry = GetClock().Now() + std::chrono::seconds(static_cast<std::int32_t>(expiresIn.get<std::int64_t>()));
  return token;
}

// The values Register collects for the registration's POST. Empty text is how an optional value is
// marked as not given; SerializeRegistrationRequest then leaves its member out.
struct AgentRegistrationRequest {
  struct Unit {
    std::string name, releaseId, build;
  };
  std::string machineId;
  std::string clusterId;
  std::string hostName;
  std::string coreReleaseId;
  std::string coreBuild;
  std::vector<Unit> units;
  std::string tenantId;
  std::string platformFamily;
  std::string platformArch;
  std::string platformName;
  std::string deploymentTag;
  std::string agentPublicKey;
  std::string oauthClientSecret;
};

// What the registration reply tells about the agent. Register holds it in a local until the
// confirmation has succeeded, and then copies it into the record.
struct AgentRegistrationResult {
  std::string clientId;
  std::string clientSecret;
  std::string tenantId;
  std::string tenantUUID;
  std::string registrationId;
  std::string idpAddress;
  std::string idpName;
  std::vector<std::string> gatewayAddresses;
  std::string gatewayPublicKey;
};

// Gives the nested form used for the core and for units alike: release "1.0.1" and build "1"
// become {"current":{"build":"1","release_id":"1.0.1"}}.
picojson::value Version(const std::string& releaseId, const std::string& build) {
  picojson::object current;
  current["build"] = picojson::value(build);
  current["release_id"] = picojson::value(releaseId);
  picojson::object version;
  version["current"] = picojson::value(current);
  return picojson::value(version);
}

// picojson's objects keep their members sorted by name and it writes no white space.
std::string SerializeRegistrationRequest(const AgentRegistrationRequest& request) {
  picojson::object body;
  // Leaves the member out for an empty value instead of sending "". The members assigned directly,
  // such as "hostname" and "id", are sent even when empty, so a failed host name lookup still
  // yields a "hostname".
  const auto optional = [&](const char* name, const std::string& value) {
    if (!value.empty()) body[name] = picojson::value(value);
  };
  optional("cluster_id", request.clusterId);
  body["core_version"] = Version(request.coreReleaseId, request.coreBuild);
  optional("deployment_tag", request.deploymentTag);
  body["hostname"] = picojson::value(request.hostName);
  body["id"] = picojson::value(request.machineId);
  optional("oauth_client_secret", request.oauthClientSecret);
  picojson::object platform;
  platform["arch"] = picojson::value(request.platformArch);
  platform["family"] = picojson::value(request.platformFamily);
  platform["name"] = picojson::value(request.platformName);
  body["platform"] = picojson::value(platform);
  optional("tenant_id", request.tenantId);
  if (!request.units.empty()) {
    picojson::array units;
    for (const AgentRegistrationRequest::Unit& unit : request.units) {
      picojson::object entry;
      entry["name"] = picojson::value(unit.name);
      entry["version"] = Version(unit.releaseId, unit.build);
      units.emplace_back(entry);
    }
    body["units"] = picojson::value(units);
  }
  optional("zmq_agent_public_key", request.agentPublicKey);
  return picojson::value(body).serialize();
}

// Demands the "oauth", "tenant" and "idp" objects and "registration_id", and throws code 4 when
// one is missing or of another type. "zmq_gateway" may be absent. The result is filled as the
// reading goes on, so after a throw it may be half filled and must not be used.
void ParseRegistrationResponse(const std::string& body, AgentRegistrationResult& result) {
  const picojson::object reply = ReplyObject(body);
  const picojson::object& oauth = ObjectMember(reply, "oauth", reply);
  result.clientId = StringMember(oauth, "client_id", " 'oauth'", reply);
  result.clientSecret = StringMember(oauth, "client_secret", " 'oauth'", reply);
  const picojson::object& tenant = ObjectMember(reply, "tenant", reply);
  result.tenantId = StringMember(tenant, "id", " 'tenant'", reply);
  result.tenantUUID.clear();
  result.registrationId = StringMember(reply, "registration_id", "", reply);
  const picojson::object& idp = ObjectMember(reply, "idp", reply);
  // An empty address stays empty through SanitizeUrl, which lets Register recognise it and fall
  // back to the server's own address.
  result.idpAddress = SanitizeUrl(StringMember(idp, "address", " 'idp'", reply));
  result.idpName = StringMember(idp, "name", " 'idp'", reply);
  // Emptied before the optional part, so that a reply without a gateway leaves no values of an
  // earlier use behind.
  result.gatewayAddresses.clear();
  result.gatewayPublicKey.clear();
  const picojson::value& gateway = Json::Member(reply, "zmq_gateway");
  // No gateway object ends the parsing without an error. Once there is one, its "addresses" array
  // and "public_key" are both required, while array elements that are not strings are passed over.
  if (!gateway.is<picojson::object>()) return;
  const picojson::value& addresses = Json::Member(gateway.get<picojson::object>(), "addresses");
  if (!addresses.is<picojson::array>()) Malformed("'addresses' array in 'zmq_gateway'", reply);
  const std::string key = StringMember(gateway.get<picojson::object>(), "public_key", " 'zmq_gateway'", reply);
  for (const picojson::value& address : addresses.get<picojson::array>())
    if (address.is<std::string>()) result.gatewayAddresses.push_back(address.get<std::string>());
  result.gatewayPublicKey = key;
}

std::string HostName() {
  // A name that is cut short may come back without a terminator. The array is zeroed and one byte
  // longer than the length passed on, so the last byte stays NUL in every case.
  char name[257] = {};
  if (gethostname(name, 256) != 0) return {};
  return name;
}

// Runs a phase of registration or unregistration; what fails in it becomes one of the library's
// errors with the phase's wording for transport failures.
template <typename Phase>
void Converted(const char* transportWording, Phase phase) {
  // The order of the handlers matters: the narrow types stand before std::exception, which would
  // otherwise take them too. Other library errors land in that last handler as well, so a rejected
  // login inside a phase reaches the caller as an internal error with the original text appended,
  // not with its HTTP status.
  try {
    phase();
  } catch (const UnusableToken&) {
    throw;
  } catch (const Curl::Exception& e) {
    throw QelErrorException(QEL_ERROR_CONNECTION, std::string(transportWording) + e.what());
  } catch (const std::bad_alloc&) {
    throw QelErrorException(QEL_ERROR_NO_MEMORY, "");
  } catch (const std::exception& e) {
    throw QelErrorException(QEL_ERROR_INTERNAL, std::string("internal error has occurred: ") + e.what());
  }
}

void StoreConverted(RegConfig& record) {
  try {
    // Kept apart from the phases so that a failure to save is worded as such and not as a failed
    // exchange.
    record.Store();
  } catch (const std::exception& e) {
    throw QelErrorException(QEL_ERROR_INTERNAL, std::string("can't save a registration data: ") + e.what());
  }
}

}  // namespace

// The base class gets an empty description; the readable text is put together here in text_. For
// "Ping" its description line reads "Description: Ping not implemented."
NotImplementedException::NotImplementedException(const std::string& operation)
    : QelErrorException(QEL_ERROR_NOT_IMPLEMENTED, ""),
      text_("\n\tError Code: " + std::to_string(QEL_ERROR_NOT_IMPLEMENTED) + "\n\tDescription: " + operation +
            " not implemented.") {}

std::string SanitizeUrl(const std::string& url) {
  if (url.empty()) return url;
  std::string out = HasPrefixIgnoringCase(url, "http://") || HasPrefixIgnoringCase(url, "https://") ? url : "https://" + url;
  if (out.back() == '/') out.pop_back();
  return out;
}

std::string WithDefaultPort(const std::string& url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  char* port = nullptr;
  const CURLUcode hasPort = curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0);
  curl_free(port);
  if (hasPort != CURLUE_NO_PORT) return url;
  char* path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) return url;
  const bool rootPath = std::string(path) == "/";
  curl_free(path);
  char* text = nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_PORT, DefaultPort, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
    return url;
  std::string out = text;
  curl_free(text);
  // libcurl writes the root path of an address that had none; the address keeps its form.
  if (rootPath && url.back() != '/' && !out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Makes a random UUID of version 4 in lower-case text. It throws when the random source fails,
// since an id from unfilled bytes might not be unique.
std::string MakeMachineId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw QelErrorException(QEL_ERROR_INTERNAL, "can't make a machine id: the random source failed");
  unsigned groups[8];
  // Two bytes make one group, the low byte first: 0x34 and 0x12 give 0x1234. A group is therefore
  // at most 0xFFFF and prints as exactly four digits.
  for (int k = 0; k < 8; ++k) groups[k] = bytes[2 * k] + 256u * bytes[2 * k + 1];
  // Sets the version and variant bits the UUID format prescribes and keeps the random rest: a
  // group 3 of 0xABCD becomes 0x4BCD, and group 4 ends up between 0x8000 and 0xBFFF.
  groups[3] = 0x4000 + (groups[3] & 0x0FFF);
  groups[4] = 0x8000 + (groups[4] & 0x3FFF);
  // 32 digits, 4 hyphens and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", groups[0], groups[1], groups[2], groups[3],
                groups[4], groups[5], groups[6], groups[7]);
  return text;
}

std::unique_ptr<Client> CreateClientDirect(unsigned short poolCapacity) {
  return std::make_unique<ClientDirect>(poolCapacity);
}

ClientDirect::ClientDirect(unsigned short poolCapacity) : pool_(poolCapacity) {
  if (reg_.machineId.empty()) {
    // The id is stored before it is taken into reg_. If storing throws, so does the constructor,
    // and no client exists whose id is missing from the files.
    RegConfig updated = reg_;
    updated.machineId = MakeMachineId();
    updated.Store();
    reg_ = std::move(updated);
  }
  Log(QEL_LOG_DEBUG, static_cast<const void*>(this), " ClientDirect");
}

ClientDirect::~ClientDirect() = default;

// Accessors.

void ClientDirect::CopyField(const std::string RegConfig::*field, char* buf, size_t size, size_t* needed) {
  std::string text;
  {
    // The lock covers the copy alone. The caller's buffer is written after its release, and a
    // registration on another thread can't change the text halfway.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    text = reg_.*field;
  }
  CopyStringToBuffer(text, buf, size, needed);
}

void ClientDirect::GetOAuthId(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::clientId, buf, size, needed);
}

void ClientDirect::GetOAuthSecret(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::clientSecret, buf, size, needed);
}

void ClientDirect::GetServerLocation(char* buf, size_t size, size_t* needed) {
  // Succeeds with an empty text, unlike the operations further down that throw.
  CopyStringToBuffer("", buf, size, needed);
}

void ClientDirect::GetServerId(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::machineId, buf, size, needed);
}

bool ClientDirect::IsRegistered() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A server address that is not empty is the mark of a registered agent; HttpRoundtrip,
  // GetUpstreamStatus and Unregister test the same field.
  return !reg_.server.empty();
}

bool ClientDirect::RegistrationIsCloud() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return reg_.isCloud;
}

void ClientDirect::RegistrationGetServerAddress(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::server, buf, size, needed);
}

void ClientDirect::RegistrationGetClusterId(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::clusterId, buf, size, needed);
}

void ClientDirect::RegistrationGetTenantId(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::tenantId, buf, size, needed);
}

void ClientDirect::RegistrationGetTenantUUID(char* buf, size_t size, size_t* needed) {
  std::string text;
  {
    // Held beside the record and not in it, so CopyField, which takes a member of RegConfig, can't
    // serve it.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    text = tenantUUID_;
  }
  CopyStringToBuffer(text, buf, size, needed);
}

void ClientDirect::RegistrationGetZmqGatewayAddress(char* buf, size_t size, size_t* needed) {
  std::string text;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Hands out the first address of the list; an agent without a gateway gets an empty text and
    // no error.
    if (!reg_.gatewayAddresses.empty()) text = reg_.gatewayAddresses.front();
  }
  CopyStringToBuffer(text, buf, size, needed);
}

void ClientDirect::RegistrationGetZmqGatewayPublicKey(char* buf, size_t size, size_t* needed) {
  CopyField(&RegConfig::gatewayPublicKey, buf, size, needed);
}

ProxyPtr ClientDirect::GetProxyConfig() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ProxyPtr(qel_proxy_alloc(Proxy().c_str(), "", ""));
}

void ClientDirect::SetProxyConfig(const qel_http_proxy_t* proxy) {
  if (!proxy) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Needs no proxyMutex_ to read: proxy_ is changed at the end of this method, under both mutexes,
  // so holding mutex_ already keeps it still. The work is done on a copy, so a failing Store
  // leaves the current proxy in force.
  HttpProxyConfig updated = proxy_;
  updated.proxy = Optional(proxy->http);
  updated.Store();
  // Taken last and briefly. Proxy() uses this mutex alone, so an exchange can read its proxy while
  // another thread holds mutex_ for a long registration.
  std::lock_guard<std::mutex> proxyLock(proxyMutex_);
  proxy_ = std::move(updated);
}

std::string ClientDirect::Proxy() {
  std::lock_guard<std::mutex> lock(proxyMutex_);
  // The proxy set through SetProxyConfig wins; setting an empty one brings back the proxy from
  // vossik_.
  return proxy_.proxy.empty() ? vossik_.httpProxy : proxy_.proxy;
}

// Operations this client does not offer.

void ClientDirect::VerifyAuthToken(const char*, size_t, ScopeDecision, void*) {
  throw NotImplementedException("VerifyAuthToken");
}
void ClientDirect::Ping() { throw NotImplementedException("Ping"); }
void ClientDirect::NotifyReady(const std::string&, unsigned short) { throw NotImplementedException("NotifyReady"); }
void ClientDirect::RegisterRefreshToken(const char*, const char*, const char*, const char*, const qel_register_info*) {
  throw NotImplementedException("RegisterRefreshToken");
}
void ClientDirect::RegisterEnrollmentToken(const char*, const char*) {
  throw NotImplementedException("RegisterEnrollmentToken");
}
void ClientDirect::Unregister(bool) { throw NotImplementedException("Unregister"); }
void ClientDirect::AbortAll() { throw NotImplementedException("AbortAll"); }
EnrollmentInfoPtr ClientDirect::GetEnrollmentInfo() { throw NotImplementedException("GetEnrollmentInfo"); }

// Exchanges.

QelResponse ClientDirect::Perform(void* handle, const std::string& method, const std::string& url,
                                  const std::vector<std::string>& headers, const std::string& body,
                                  std::chrono::milliseconds timeout) {
  // `verify` is the master switch: when it is off, both checks are off whatever their own settings
  // say.
  const bool verifyHost = vossik_.verify && vossik_.verifyHost;
  const bool verifyPeer = vossik_.verify && vossik_.verifyPeer;
  return Curl::Perform(handle, Proxy(), verifyHost, verifyPeer, method, url, headers, body, timeout);
}

QelResponse ClientDirect::Exchange(const std::string& method, const std::string& url,
                                   const std::vector<std::string>& headers, const std::string& body) {
  // Borrowed for this one exchange and given up on return, so a caller that makes several
  // exchanges in a row, as Register does, holds one handle at a time.
  CURLEasyHandlePool::BorrowedHandle handle = pool_.Borrow();
  return Perform(handle, method, url, headers, body, std::chrono::milliseconds(0));
}

// Ignores the retry policy: the operation runs once, and a second time only after a 401 and a
// token refresh. It must therefore bear being repeated. Other errors, a failing refresh and a
// failure of the second run go to the caller.
void ClientDirect::WithRetries(const std::function<void()>& operation, const RetryPolicy*) {
  try {
    operation();
    return;
  } catch (const QelErrorException& e) {
    if (e.HttpStatus() != 401) throw;
    Log(QEL_LOG_WARN, "failed to perform request: Unauthorized (401). ", Common::OwnText(e.what()));
    Log(QEL_LOG_WARN, "refreshing token and try one more time...");
  }
  (void)RefreshToken();  // only makes the new token current
  operation();
}

QelResponse ClientDirect::SendRequest(const std::string& server, const qel_http_request_t& request) {
  // A caller's own Authorization header takes the place of the token, and no token is fetched
  // then.
  const bool needAuth = AuthHeaderIsNotSet(&request);
  const bool needExpect = (request.method == "PUT" || request.method == "POST") && ExpectHeaderIsNotSet(&request);
  std::vector<std::string> headers = request.headers;
  if (needAuth) {
    // Asked for anew on every attempt, so the second run of WithRetries sends the token that was
    // just refreshed and not the rejected one.
    std::string token = GetToken();
    if (token.empty()) token = RefreshToken();
    headers.push_back("Authorization: Bearer " + token);
  }
  // A header without a value makes libcurl leave out its own "Expect: 100-continue", so a body is
  // sent without waiting for an interim reply.
  if (needExpect) headers.emplace_back("Expect: ");
  // Borrowed after the token is at hand: fetching one is an exchange with a handle of its own, and
  // in this order a request never holds two.
  CURLEasyHandlePool::BorrowedHandle handle = pool_.Borrow();
  return Perform(handle, request.method, CombineUrlParts(server, request.path), headers, request.body,
                 std::chrono::milliseconds(request.timeoutMs));
}

void ClientDirect::HttpRoundtrip(const qel_http_request_t* request, qel_http_response_t** out,
                                 unsigned char throwAgentCoreErrors) {
  if (!request || !out) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  // Comes before anything is sent, as these lines go into the request as the caller wrote them.
  CheckHeaderLines(request->headers);
  std::string server;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copied so that the lock is not held during the transfer. Both attempts then go to the same
    // server, even when a registration changes the record between them.
    server = reg_.server;
  }
  if (server.empty()) throw QelErrorException(QEL_ERROR_NOT_REGISTERED, "vossik is not registered");
  QelResponse stored;
  const auto operation = [&] {
    // Stored before the check throws, because RunRawExchange compares the error with this reply.
    // For a 404 with throwAgentCoreErrors 0 the status and request match, and the caller gets the
    // reply as a response.
    stored = SendRequest(server, *request);
    stored.ThrowIfFailed();
  };
  RunRawExchange(*request, operation, stored, throwAgentCoreErrors, out);
}

qel_upstream_status_t ClientDirect::GetUpstreamStatus() {
  std::string address;
  bool cloud = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    address = reg_.server;
    cloud = reg_.isCloud;
  }
  if (address.empty()) throw QelErrorException(QEL_ERROR_NOT_REGISTERED, "vossik is not registered");
  // Starts as offline and is changed by a reply alone. The second member stays false.
  qel_upstream_status_t status{false, false};
  try {
    const QelResponse response = Exchange("HEAD", CombineUrlParts(address, cloud ? ".ping" : "idp/authorize"), {}, "");
    // The status is compared and not thrown on: a 404 or 500 means offline just like a failed
    // transfer. Failures other than curl's still reach the caller.
    status.online = response.status == 200;
  } catch (const Curl::Exception&) {
    // unreachable: offline
  }
  return status;
}

// Authorization.

OAuth2Token ClientDirect::RequestToken(const std::string& url, const std::vector<std::string>& headers,
                                       const std::string& body) {
  const QelResponse response = Exchange("POST", url, headers, body);
  // Checked before the parsing, so a rejected login is reported by its HTTP status and not as a
  // reply that can't be read.
  response.ThrowIfFailed();
  return ParseAuthorizationResponse(response.body);
}

OAuth2Token ClientDirect::AuthorizeBySecret(const std::string& idpAddress, const std::string& clientId,
                                            const std::string& clientSecret, const std::string& scope) {
  // The values are escaped because they stand in a form body: an '&' in a secret would otherwise
  // begin a new field. The token is only returned; whether it becomes the current one is up to the
  // caller, and Register waits with that until its record is stored.
  std::string body = "grant_type=client_credentials&client_id=" + CurlShared::Escape(clientId) +
                     "&client_secret=" + CurlShared::Escape(clientSecret);
  if (!scope.empty()) body += "&scope=" + CurlShared::Escape(scope);
  return RequestToken(idpAddress + "/idp/token", {FormContentType}, body);
}

OAuth2Token ClientDirect::AuthorizeByPassword(const std::string& server, bool cloud, const char* login,
                                              const char* password, const char* totp, const char* origin) {
  std::vector<std::string> headers = {FormContentType};
  // An empty value needs libcurl's "Name;" form: "Name:" alone would remove the header.
  if (origin) headers.push_back(*origin ? std::string("Origin: ") + origin : std::string("Origin;"));
  // The origin is the caller's text and goes into a header line, so it is checked before the login
  // is sent.
  CheckHeaderLines(headers);
  std::string body = "grant_type=password&username=" + CurlShared::Escape(Optional(login)) +
                     "&password=" + CurlShared::Escape(Optional(password));
  // A null and an empty one-time password both mean that there is none, and the field is left out.
  if (totp && *totp) body += "&totp_code=" + CurlShared::Escape(totp);
  return RequestToken(server + (cloud ? "/api/2/idp/token" : "/idp/token"), headers, body);
}

void ClientDirect::CopyCredentials(std::string& address, std::string& id, std::string& secret) {
  // Address, id and secret are read under one lock, so they belong to the same registration. The
  // token request that follows runs without this lock.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  address = reg_.idpAddress;
  id = reg_.clientId;
  secret = reg_.clientSecret;
}

void ClientDirect::GetAuthToken(char* buf, const char* scope, size_t size, size_t* needed) {
  std::string address, id, secret;
  CopyCredentials(address, id, secret);
  if (address.empty()) throw QelErrorException(QEL_ERROR_NOT_REGISTERED, "");
  const OAuth2Token token = AuthorizeBySecret(address, id, secret, Optional(scope));
  // Besides filling the caller's buffer, this makes the new token, with its scope, the one that
  // later requests send until it expires or is replaced.
  SetToken(token);
  CopyStringToBuffer(token.accessToken, buf, size, needed);
}

void ClientDirect::GetGlobalAuthToken(char* buf, const char* scope, size_t size, size_t* needed) {
  GetAuthToken(buf, scope, size, needed);
}

std::string ClientDirect::RefreshToken() {
  std::string address, id, secret;
  CopyCredentials(address, id, secret);
  // Without a registration the result is an empty token and no error, whereas GetAuthToken throws
  // in that case. The current token is then left as it was.
  if (address.empty()) return {};
  const OAuth2Token token = AuthorizeBySecret(address, id, secret, "");
  SetToken(token);
  // Lets the log tell whether a value was there without showing it: "+" for present, "-" for
  // empty.
  const auto mark = [](const std::string& text) { return text.empty() ? "-" : "+"; };
  Log(QEL_LOG_DEBUG, static_cast<const void*>(this), " RefreshToken idp=", CurlShared::MaskUserInfoPassword(address),
      " id=", mark(id), " secret=", mark(secret), " token=", mark(token.accessToken));
  return token.accessToken;
}

// Registration.

std::string ClientDirect::UserAuthorization(const std::string& server, bool cloud, const char* login,
                                            const char* password, const char* totp, const char* token,
                                            const char* origin) {
  // A given token wins over login and password and costs no exchange. It goes into the header line
  // as it is, so Register and Unregister run CheckToken on it first.
  if (token) return std::string("bearer ") + token;
  const OAuth2Token userToken = AuthorizeByPassword(server, cloud, login, password, totp, origin);
  return userToken.ToAuthorizationHeader();
}

void ClientDirect::RegisterUserCredentials(const char* user, const char* password, const char* totp,
                                           const qel_register_info* info) {
  if (!info) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  // Server type 0 is the cloud and becomes 1; every other type becomes 0. The null in the token's
  // place selects the way by login and password.
  Register(info->server, info->server_type == 0 ? 1 : 0, user, password, totp, nullptr, info->cluster_id,
           info->tenant_id, info->deployment_tag, info->zmq_client_public_key, info->oauth_client_secret,
           info->origin);
}

void ClientDirect::RegisterToken(const char* token, const qel_register_info* info) {
  if (!info) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  Register(info->server, info->server_type == 0 ? 1 : 0, nullptr, nullptr, nullptr, token, info->cluster_id,
           info->tenant_id, info->deployment_tag, info->zmq_client_public_key, info->oauth_client_secret,
           info->origin);
}

void ClientDirect::UnregisterUserCredentials(const char* user, const char* password, const char* totp, bool) {
  // The force flag has no effect here; a null token leads to the login by password.
  Unregister(user, password, totp, nullptr);
}

void ClientDirect::UnregisterToken(const char* token, bool) { Unregister(nullptr, nullptr, nullptr, token); }

void ClientDirect::Register(const char* server, std::uint8_t cloud, const char* login, const char* password,
                            const char* totp, const char* token, const char* clusterId, const char* tenantId,
                            const char* deploymentTag, const char* agentPublicKey, const char* oauthClientSecret,
                            const char* origin) {
  // Held until the end, across all exchanges: two registrations can't mix, and the getters that
  // read reg_ wait until the outcome is known.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Needs a server and either a token or both login and password; a login alone is refused.
  if (!server || (!(login && password) && !token)) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  // Refused before the account lookup, and outside the phases, which take every other failure for internal.
  if (origin) CheckHeaderLines({origin});
  if (token) CheckToken(token);
  const bool isCloud = cloud == 1;
  const char* const wording = "can't register a new agent: ";

  std::string serverUrl;
  std::string authorization;
  Converted(wording, [&] {
    serverUrl = SanitizeUrl(server);
    // For a cloud login the given server is just the place to ask: the account lookup returns the
    // "server_url" that everything after it uses. With a token there is no login to look up, and
    // the given address is used itself.
    if (isCloud && !token) {
      const QelResponse lookup =
          Exchange("GET", serverUrl + "/api/1/accounts?login=" + CurlShared::Escape(Optional(login)), {}, "");
      lookup.ThrowIfFailed();
      const picojson::object reply = ReplyObject(lookup.body);
      serverUrl = SanitizeUrl(StringMember(reply, "server_url", "", reply));
    }
    // Done before the authorization, which already sends the login to this address. Cloud
    // addresses keep the form they came in.
    if (!isCloud) serverUrl = WithDefaultPort(serverUrl);
    authorization = UserAuthorization(serverUrl, isCloud, login, password, totp, token, origin);
  });

  AgentRegistrationRequest request;
  // The stored machine id is sent again, so registering anew keeps the agent's identity, and
  // Unregister can name the agent by the same id.
  request.machineId = reg_.machineId;
  request.clusterId = Optional(clusterId);
  request.tenantId = Optional(tenantId);
  request.deploymentTag = Optional(deploymentTag);
  request.agentPublicKey = Optional(agentPublicKey);
  request.oauthClientSecret = Optional(oauthClientSecret);
  request.coreReleaseId = "1.0.1";
  request.coreBuild = "1";
  if (!GlobalSettings.unitName.empty()) request.units.push_back({GlobalSettings.unitName, "0.0.0", "1"});
  request.hostName = HostName();
  request.platformFamily = "MACOSX";
  request.platformArch = "X64";
  request.platformName = "darwin";

  // The phase below fills this copy. Until it has been stored, a failure at any step leaves reg_
  // and the current token untouched.
  RegConfig updated = reg_;
  OAuth2Token agentToken;
  Converted(wording, [&] {
    const QelResponse registration = Exchange("POST", serverUrl + RegistrationsPath,
                                              {JsonContentType, "Authorization: " + authorization},
                                              SerializeRegistrationRequest(request));
    registration.ThrowIfFailed();
    AgentRegistrationResult result;
    ParseRegistrationResponse(registration.body, result);
    if (result.idpAddress.empty()) result.idpAddress = serverUrl;
    // Tries the new client id and secret at once: the POST ran with the user's authorization, but
    // the confirmation must carry the agent's own token.
    agentToken = AuthorizeBySecret(result.idpAddress, result.clientId, result.clientSecret, "");
    const QelResponse confirmation =
        Exchange("PUT", serverUrl + RegistrationsPath + "/" + CurlShared::Escape(result.registrationId),
                 {JsonContentType, "Authorization: " + agentToken.ToAuthorizationHeader()}, "");
    confirmation.ThrowIfFailed();

    updated.isCloud = isCloud;
    updated.server = serverUrl;
    // The cluster is the one that was asked for, while the tenant comes from the reply, as the
    // server may assign it when none was given.
    updated.clusterId = request.clusterId;
    updated.tenantId = result.tenantId;
    updated.gatewayAddresses = result.gatewayAddresses;
    updated.gatewayPublicKey = result.gatewayPublicKey;
    updated.clientPublicKey = request.agentPublicKey;
    updated.deploymentTag = request.deploymentTag;
    updated.idpAddress = result.idpAddress;
    updated.idpName = result.idpName;
    updated.clientId = result.clientId;
    updated.clientSecret = result.clientSecret;
  });

  // Stored before the record changes, so that memory and files never disagree.
  StoreConverted(updated);
  reg_ = std::move(updated);
  tenantUUID_.clear();
  // Set last, so the token of an earlier registration is replaced only when its record is gone.
  // The next request can then use the new one without another exchange.
  SetToken(agentToken);
}

void ClientDirect::Unregister(const char* login, const char* password, const char* totp, const char* token) {
  if (!(login && password) && !token) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Reported as an invalid argument, not with the code for an unregistered agent that
  // HttpRoundtrip uses.
  if (reg_.server.empty()) throw QelErrorException(QEL_ERROR_INVALID_ARGUMENT, "Server URL is empty");
  if (token) CheckToken(token);
  Converted("can't unregister a new agent: ", [&] {
    // Reads reg_ directly since the lock is held throughout. The null is the origin, which adds no
    // header line.
    const std::string authorization =
        UserAuthorization(reg_.server, reg_.isCloud, login, password, totp, token, nullptr);
    const QelResponse response =
        Exchange("DELETE", reg_.server + "/api/agent_manager/v2/agents/" + CurlShared::Escape(reg_.machineId),
                 {"Authorization: " + authorization}, "");
    response.ThrowIfFailed();
  });
  // Reached only after the server has accepted the DELETE. If the login or the request fails, the
  // local record stays and the call can be repeated.
  RegConfig cleared = reg_;
  cleared.Clear();
  // Written before reg_ changes: if the files can't be saved, the client still counts as
  // registered in memory.
  StoreConverted(cleared);
  reg_ = std::move(cleared);
  tenantUUID_.clear();
}

}  // namespace Qel
