#ifndef QEL_API_REQUESTS_H
#define QEL_API_REQUESTS_H

// The requests of the agent core's API: one builder per endpoint, which only fills a request (every
// value is used as the caller passes it). The requests go to the agent core's location.

#include <string>

#include "qel/error.h"
#include "qel/qel.h"
#include "qel/request.h"

namespace Qel {

QelRequest CreateStatusRequest(const std::string& token);
// Client-credentials form; "&scope=" only for a scope that is not empty. No header lines.
QelRequest CreateTokenRequest(const std::string& clientId, const std::string& clientSecret, const std::string& scope);
// JWT-bearer form; "&scope=" only for a scope that is not empty. No header lines.
QelRequest CreateGlobalTokenRequest(const std::string& assertion, const std::string& scope);
QelRequest CreateKeysRequest(const std::string& token);
// PUT "/api/agent/v1/units/" + unit with the body {"location":"http://<host>:<port>"}.
QelRequest CreateNotifyReadyRequest(const std::string& host, unsigned short port, const std::string& unit,
                                    const std::string& token);
QelRequest CreateServerIdRequest(const std::string& token);
QelRequest CreateGetRegistrationInfoRequest(const std::string& token);
QelRequest CreateZmqGatewayRequest(const std::string& token);
// A null proxy sends the empty object.
QelRequest CreatePostProxyRequest(const std::string& token, const qel_http_proxy_t* proxy);
// A null info sends the empty object; an empty forwardedAuth adds no forwarding line. A null server in
// the info throws std::invalid_argument.
QelRequest CreateRegistationRequest(const std::string& token, const std::string& forwardedAuth,
                                    const qel_register_info* info);
// Forwards "Basic " + Base64(user:password), or "Totp " + Base64(user:password:totp) for a totp.
QelRequest CreateUserCredentialsRegistrationRequest(const std::string& token, const std::string& user,
                                                    const std::string& password, const std::string& totp,
                                                    const qel_register_info* info);
// Forwards "RefreshToken " + the JSON object of the four values ("userId" only when not empty).
QelRequest CreateRefreshTokenRegistrationRequest(const std::string& token, const std::string& refreshToken,
                                                 const std::string& clientId, const std::string& userId,
                                                 const std::string& serverUrl, const qel_register_info* info);
QelRequest CreateEnrollmentRegistrationRequest(const std::string& token, const std::string& enrollmentToken,
                                               const std::string& server);
QelRequest CreateUnregisterRequest(const std::string& token, const std::string& forwardedAuth, bool force);
QelRequest CreateUnregisterUserCredentialsRequest(const std::string& token, const std::string& user,
                                                  const std::string& password, const std::string& totp, bool force);

// The token endpoint's rejection of a client it does not know: status 401 with the code string
// "InvalidClient" or "INVALID_CLIENT".
bool IsInvalidClient(const QelErrorException& error);

}  // namespace Qel

#endif
