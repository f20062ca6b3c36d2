#ifndef QEL_RETRY_H
#define QEL_RETRY_H

// The retry loop around every exchange with the agent core.

#include <functional>

#include "qel/cancellable_waiting.h"
#include "qel/error.h"
#include "qel/settings.h"

namespace Qel {

// Back-off of the loop, in milliseconds.
constexpr std::int64_t RetryInitialDelayMs = 500;
constexpr std::int64_t RetryMaximumDelayMs = 180000;

// Whether the built-in rules retry the failure: codes 3 and 13; HTTP 429; HTTP 500 to 599 but 501 and
// 505 when the domain is "AGENT_CORE".
bool IsRetryableByRules(const QelErrorException& error);

// Runs the operation until it returns. A failure the rules (or else the policy's decision) retry is
// retried after a back-off wait registered in `registry`, while the policy's budget of waiting lasts;
// a cancelled wait throws code 12. A connection error that is given up ends as code 3 "operation failed
// after N ms, K retries"; other failures are thrown as they were. A null policy is the settings'
// default one.
void WithRetries(std::function<void()> operation, const RetryPolicy* policy, CancellableWaitingRegistry& registry);

}  // namespace Qel

#endif
