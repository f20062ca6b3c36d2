/*
 * Holds what clients share: handing out a valid token, choosing a retry policy and finishing a raw
 * exchange. GetToken reads the cached token under its mutex and falls back to the derived client's
 * RefreshToken. RunRawExchange runs the attempt through the derived client's WithRetries and turns
 * a failed reply back into a response where the caller may see it.
 */
#include "qel/client.h"

#include "qel/clock.h"
#include "qel/log.h"

namespace Qel {

void UnitEnvDeleter::operator()(qel_unit_env_t* env) const {
  if (!env) return;
  delete[] env->working_directory;
  delete[] env->library_directory;
  delete[] env->log_directory;
  delete[] env->temp_directory;
  delete[] env->config_directory;
  delete env;
}

Client::~Client() = default;

std::string Client::GetToken() {
  {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    if (token_.expiry >= GetClock().Now() + TokenRefreshMargin) return token_.accessToken;
  }
  Log(QEL_LOG_DEBUG, "token has expired, try to refresh...");
  // Without the lock: the refresh is a request.
  return RefreshToken();
}

void Client::SetToken(const OAuth2Token& token) {
  std::lock_guard<std::mutex> lock(tokenMutex_);
  token_ = token;
}

const RetryPolicy* Client::GetRetryPolicy(const QelRequest* request) const {
  // A budget of 0 marks a policy as unset, so the search goes on to the next one.
  if (request && request->retryPolicy.budgetMs != 0) return &request->retryPolicy;
  if (retryPolicy_.budgetMs != 0) return &retryPolicy_;
  if (GlobalSettings.customRetryPolicy.budgetMs != 0) return &GlobalSettings.customRetryPolicy;
  return &GlobalSettings.defaultRetryPolicy;
}

void Client::RunRawExchange(const qel_http_request_t& request, const std::function<void()>& attempt,
                            const QelResponse& reply, unsigned char throwAgentCoreErrors, qel_http_response_t** out) {
  try {
    WithRetries(attempt, GetRetryPolicy(&request));
  } catch (const QelErrorException& error) {
    if (error.HttpStatus() == 0 || (throwAgentCoreErrors && IsErrorToThrow(error))) throw;
    // A mismatch means the error belongs to another request, so `reply` holds no answer for it.
    if (error.HttpStatus() != reply.status || error.Request() != reply.request) throw;
  }
  *out = new qel_http_response_t{reply.status, reply.request, reply.body, reply.headers, reply.retryAfterMs};
}

bool Client::IsErrorToThrow(const QelErrorException& error) {
  return error.HttpStatus() != 401 && error.Domain() == "AGENT_CORE";
}

}  // namespace Qel
