#ifndef QEL_API_REPLIES_H
#define QEL_API_REPLIES_H

// The readers of the agent core's API replies. Each takes the body of an accepted reply; a reply that
// does not have the expected form is logged at error level and throws QelErrorException (code 4, or 14
// for an agent core without upstream).

#include <picojson.h>

#include <chrono>
#include <memory>
#include <string>

#include "qel/qel.h"

namespace Qel {

struct OAuth2Token {
  std::string tokenType;
  std::string accessToken;
  std::chrono::steady_clock::time_point expiry;

  // The value of an "Authorization" header: the type, a blank and the access token.
  std::string ToAuthorizationHeader() const { return tokenType + " " + accessToken; }
};

struct RegistrationInfo {
  bool cloud = false;
  std::string server;
  std::string tenantId;
  std::string tenantUUID;
  std::string clusterId;
};

using UpstreamStatus = qel_upstream_status_t;

// Returned by pointer; the caller releases it (and its server text) with EnrollmentInfoDeleter.
using EnrollmentInfo = qel_enrollment_info_t;
struct EnrollmentInfoDeleter {
  void operator()(EnrollmentInfo* info) const;
};
using EnrollmentInfoPtr = std::unique_ptr<EnrollmentInfo, EnrollmentInfoDeleter>;

struct UnitEnv {
  std::string workingDirectory;
  std::string libraryDirectory;
  std::string logDirectory;
  std::string tempDirectory;
  std::string configDirectory;
};

struct ProxyConfig {
  std::string http;
  std::string https;
  std::string noProxy;
};

struct ZmqGateway {
  std::string address;
  std::string publicKey;
};

// "/idp/token": type "bearer", the access token, expiry = now (the library's clock) + "expires_in"
// seconds (an integer, taken as its low 32 bits, signed). Neither the body nor the token ever reaches the log or the error.
OAuth2Token ParseToken(const std::string& body);
// "/api/agent/v1/id": the string "id".
std::string ParseServerId(const std::string& body);
// The body as a JSON object.
picojson::object parseJSON(const std::string& body);
// "cloud" (boolean), "server" and "tenantId" (strings) are required; "tenantUUID" must be a string too
// (else the JSON library's type error); "clusterId" when a string.
RegistrationInfo ParseRegistration(const std::string& body);
// The booleans "online" and "connected" of the "upstream" object; no such object is code 14.
UpstreamStatus ParseStatus(const std::string& body);
// The string "server" of the "enrollment" object; null without such an object.
EnrollmentInfo* ParseEnrollmentInfo(const std::string& body);
// The five directories, each empty unless a string; "null" or an empty body gives all empty.
UnitEnv ParseEnv(const std::string& body);
// "http", "https" and "noProxy" of the "proxy" object, each empty unless a string; "null" or an empty
// body gives all empty.
ProxyConfig ParseProxy(const std::string& body);
// The first string of the "addresses" array and the string "publicKey"; "null" or an empty body gives
// both empty.
ZmqGateway ParseZmqGateway(const std::string& body);

}  // namespace Qel

#endif
