/*
 * Turns JSON reply bodies into the typed results that callers use. A reader first gets a JSON
 * object, then checks the type of the members it requires, and only then takes their values; a
 * failed check is logged before the exception is thrown. The readers for the environment, the
 * proxy and the gateway are lenient: a missing body or a member of the wrong type leaves an empty
 * string. The readers share no state of their own, but the token reader depends on the library's
 * clock for the expiry.
 */
#include "qel/api_replies.h"

#include <cstdint>

#include "qel/clock.h"
#include "qel/error.h"
#include "qel/json.h"
#include "qel/log.h"
#include "qel/text_copy.h"

namespace Qel {

namespace {

using Json::Member;
using Json::StringOrEmpty;

// Marked as not returning because callers go on to read values straight after their check. The
// exception's text is empty, so callers log the details first.
[[noreturn]] void ThrowBadResponse() { throw QelErrorException(QEL_ERROR_BAD_RESPONSE, ""); }

// The start of the three readers whose reply may be missing: true when the body stands for no value.
bool IsNoValue(const std::string& body) { return body.empty() || body == "null"; }

}  // namespace

// Accepts null, which ParseEnrollmentInfo returns when there is no enrollment. The server text is
// an array of its own and goes before the struct that points to it.
void EnrollmentInfoDeleter::operator()(EnrollmentInfo* info) const {
  if (!info) return;
  delete[] info->server;
  delete info;
}

OAuth2Token ParseToken(const std::string& body) {
  picojson::value value;
  std::string error;
  if (!Json::Parse(body, value, error) || !value.is<picojson::object>()) {
    // The parser's message quotes the rest of the line, which may hold the token: only its position.
    const std::size_t near = error.find(" near:");
    // The error text is empty when the body is valid JSON but no object, such as "[1]", hence the
    // fixed message. Without " near:" in the text, substr takes all of it.
    Log(QEL_LOG_ERR,
        "can't parse token response: ", error.empty() ? std::string("not a JSON object") : error.substr(0, near));
    ThrowBadResponse();
  }
  const picojson::object& reply = value.get<picojson::object>();
  const picojson::value& accessToken = Member(reply, "access_token");
  const picojson::value& expiresIn = Member(reply, "expires_in");
  if (!accessToken.is<std::string>() || !expiresIn.is<std::int64_t>()) {
    // The middle piece is a comma only when both members are wrong, so one line names either fault
    // or both.
    Log(QEL_LOG_ERR,
        "token response is malformed: ", accessToken.is<std::string>() ? "" : "'access_token' is not a string",
        accessToken.is<std::string>() || expiresIn.is<std::int64_t>() ? "" : ", ",
        expiresIn.is<std::int64_t>() ? "" : "'expires_in' is not an integer");
    ThrowBadResponse();
  }
  // The detour through the unsigned type keeps the low 32 bits: 3600 stays 3600, 4294967295
  // becomes -1 and so an expiry one second in the past, and 4294967296 becomes 0.
  const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(expiresIn.get<std::int64_t>()));
  return OAuth2Token{"bearer", accessToken.get<std::string>(),
                     GetClock().Now() + std::chrono::seconds(seconds)};
}

std::string ParseServerId(const std::string& body) {
  const picojson::object reply = Json::ParseReplyObject(body);
  const picojson::value& id = Member(reply, "id");
  if (!id.is<std::string>()) {
    Log(QEL_LOG_ERR, "can't parse json '", body);
    ThrowBadResponse();
  }
  return id.get<std::string>();
}

picojson::object parseJSON(const std::string& body) {
  return Json::ParseReplyObject(body, "can't parse the response '");
}

RegistrationInfo ParseRegistration(const std::string& body) {
  const picojson::object reply = parseJSON(body);
  const picojson::value& cloud = Member(reply, "cloud");
  const picojson::value& server = Member(reply, "server");
  const picojson::value& tenantId = Member(reply, "tenantId");
  // All three types are checked before the first get, which would otherwise throw the JSON
  // library's own error instead of a bad response.
  if (!cloud.is<bool>() || !server.is<std::string>() || !tenantId.is<std::string>()) {
    Log(QEL_LOG_ERR, "registration response malformed '", body);
    ThrowBadResponse();
  }
  RegistrationInfo info;
  info.cloud = cloud.get<bool>();
  info.server = server.get<std::string>();
  info.tenantId = tenantId.get<std::string>();
  // Not a string: the JSON library's type error.
  info.tenantUUID = Member(reply, "tenantUUID").get<std::string>();
  info.clusterId = StringOrEmpty(reply, "clusterId");
  return info;
}

UpstreamStatus ParseStatus(const std::string& body) {
  const picojson::object reply = parseJSON(body);
  const picojson::value& upstream = Member(reply, "upstream");
  // A missing upstream means the agent is not registered and has its own error code, so callers
  // can tell it from a malformed reply, which is an upstream object without both booleans.
  if (!upstream.is<picojson::object>()) {
    Log(QEL_LOG_ERR, "upstream is not available: '", body);
    throw QelErrorException(QEL_ERROR_NOT_REGISTERED, "vossik is not registered");
  }
  const picojson::value& online = Member(upstream.get<picojson::object>(), "online");
  const picojson::value& connected = Member(upstream.get<picojson::object>(), "connected");
  if (!online.is<bool>() || !connected.is<bool>()) {
    Log(QEL_LOG_ERR, "status response is malformed: '", body);
    ThrowBadResponse();
  }
  return UpstreamStatus{online.get<bool>(), connected.get<bool>()};
}

EnrollmentInfo* ParseEnrollmentInfo(const std::string& body) {
  const picojson::object reply = parseJSON(body);
  const picojson::value& enrollment = Member(reply, "enrollment");
  // No enrollment is an ordinary answer, not an error, so nothing is logged; an enrollment whose
  // server is no string does throw.
  if (!enrollment.is<picojson::object>()) return nullptr;
  const picojson::value& server = Member(enrollment.get<picojson::object>(), "server");
  if (!server.is<std::string>()) {
    Log(QEL_LOG_ERR, "enrollment server field is not a string: '", body);
    ThrowBadResponse();
  }
  // The owner holds the struct with a null server while the text is copied, so an exception from
  // the copy still frees it. After release the caller owns both.
  EnrollmentInfoPtr info(new EnrollmentInfo{nullptr});
  info->server = NewCString(server.get<std::string>());
  return info.release();
}

UnitEnv ParseEnv(const std::string& body) {
  UnitEnv env;
  // Only an empty body or exactly "null" ends here; anything else must pass the object reader.
  if (IsNoValue(body)) return env;
  const picojson::object reply = Json::ParseReplyObject(body);
  env.workingDirectory = StringOrEmpty(reply, "workingDirectory");
  env.libraryDirectory = StringOrEmpty(reply, "libraryDirectory");
  env.logDirectory = StringOrEmpty(reply, "logDirectory");
  env.tempDirectory = StringOrEmpty(reply, "tempDirectory");
  env.configDirectory = StringOrEmpty(reply, "configDirectory");
  return env;
}

ProxyConfig ParseProxy(const std::string& body) {
  ProxyConfig proxy;
  if (IsNoValue(body)) return proxy;
  const picojson::object reply = Json::ParseReplyObject(body);
  const picojson::value& member = Member(reply, "proxy");
  // A reply without a proxy object gives the same empty settings as no reply at all.
  if (!member.is<picojson::object>()) return proxy;
  const picojson::object& settings = member.get<picojson::object>();
  proxy.http = StringOrEmpty(settings, "http");
  proxy.https = StringOrEmpty(settings, "https");
  proxy.noProxy = StringOrEmpty(settings, "noProxy");
  return proxy;
}

ZmqGateway ParseZmqGateway(const std::string& body) {
  ZmqGateway gateway;
  if (IsNoValue(body)) return gateway;
  const picojson::object reply = Json::ParseReplyObject(body);
  const picojson::value& addresses = Member(reply, "addresses");
  if (addresses.is<picojson::array>()) {
    // Entries that are no strings are passed over: [5, "a", "b"] gives "a". An array without
    // strings leaves the address empty, and the key is still read.
    for (const picojson::value& address : addresses.get<picojson::array>()) {
      if (address.is<std::string>()) {
        gateway.address = address.get<std::string>();
        break;
      }
    }
  }
  gateway.publicKey = StringOrEmpty(reply, "publicKey");
  return gateway;
}

}  // namespace Qel
