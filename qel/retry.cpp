/*
 * Runs an operation again and again until it returns, is given up, or its wait is cancelled. A
 * failure passes the built-in rules first, then the policy's decision, and is retried only while
 * the waiting budget lasts. The elapsed time in messages counts from the first attempt and
 * includes the waits.
 */
#include "qel/retry.h"

#include <cstdint>
#include <string>

#include "qel/clock.h"
#include "qel/log.h"

namespace Qel {

bool IsRetryableByRules(const QelErrorException& error) {
  if (error.Code() == QEL_ERROR_CONNECTION || error.Code() == QEL_ERROR_UNSUPPORTED_PROTOCOL) return true;
  const unsigned status = error.HttpStatus();
  if (status == 429) return true;
  if (status == 501 || status == 505) return false;
  // A status of 503 is retried for the domain "AGENT_CORE" and refused for another one.
  return status >= 500 && status <= 599 && error.Domain() == "AGENT_CORE";
}

void WithRetries(std::function<void()> operation, const RetryPolicy* policy, CancellableWaitingRegistry& registry) {
  if (!policy) policy = &GlobalSettings.defaultRetryPolicy;
  CancellableWaiting waiting(registry, RetryInitialDelayMs, policy->budgetMs, RetryMaximumDelayMs);
  Clock& clock = GetClock();
  const Clock::TimePoint start = clock.Now();
  unsigned retries = 0;
  for (;;) {
    const Clock::TimePoint attemptStart = clock.Now();
    try {
      operation();
      return;
    } catch (const QelErrorException& error) {
      const std::int64_t elapsed = Milliseconds(clock.Now() - start);
      bool retry = IsRetryableByRules(error);
      // Not asked once the budget is used up, since its answer could no longer lead to a retry.
      if (!retry && policy->decision && waiting.RemainingBudget() > 0) {
        const QelErrorPtr converted = error.ToQelError();
        retry = policy->decision(converted.get(), static_cast<std::uint32_t>(elapsed), policy->userData) != 0;
      }
      if (!retry || waiting.RemainingBudget() <= 0) {
        if (error.Code() != QEL_ERROR_CONNECTION) throw;
        throw QelErrorException(QEL_ERROR_CONNECTION, "operation failed after " + std::to_string(elapsed) + " ms, " +
                                                          std::to_string(retries) + " retries\n");
      }
      // Without a delay named by the error, the wait asked for is as long as the failed attempt
      // took: 2000 ms after an attempt of 2000 ms.
      const std::int64_t requested =
          error.RetryAfterMs() > 0 ? error.RetryAfterMs() : Milliseconds(clock.Now() - attemptStart);
      if (waiting.WaitChunk(requested)) throw QelErrorException(QEL_ERROR_ABORTED, "the request is aborted by client");
      ++retries;
      Log(QEL_LOG_WARN, "retrying operation after ", Milliseconds(clock.Now() - start), " ms, attempt ", retries,
          ", reason ", Common::OwnText(error.what()));  // its outside fields are escaped
    }
  }
}

}  // namespace Qel
