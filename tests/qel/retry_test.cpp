/*
 * Tests the retry machinery without a network: the wait that doubles its pauses within a budget,
 * the registry that cancels such waits, the loop that decides what to repeat, and the choice of
 * policy. Operations are scripted to throw prepared errors and may advance a fake clock, so
 * attempts, pauses and messages can be compared exactly. The loop registers its own wait for as
 * long as it runs, which is how CancelAll reaches it. The last tests use a client without a
 * connection to check which policy applies and that nothing runs.
 */
#include "qel/retry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/cancellable_waiting.h"
#include "qel/qel_client.h"
#include "tests/qel/fake_clock.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"

namespace {

using Qel::CancellableWaiting;
using Qel::CancellableWaitingRegistry;
using Qel::QelErrorException;
using Pauses = std::vector<std::int64_t>;

// Prepares an error as a request would report it. The message contains the status, so two errors
// with different statuses can be told apart when a test checks that the original was thrown again.
QelErrorException Failure(unsigned code, unsigned status = 0, const std::string& domain = "",
                          std::int64_t retryAfterMs = 0, const std::string& codeString = "") {
  QelErrorException::Details details;
  details.request = "GET /api/agent/v1/id";
  details.httpStatus = status;
  details.message = "body of " + std::to_string(status);
  details.domain = domain;
  details.codeString = codeString;
  details.retryAfterMs = retryAfterMs;
  return QelErrorException(code, details);
}

// Each pause is the larger of the doubled previous one and the requested minimum, then limited by
// the maximum and by what is left of the budget. The next delay doubles from the pause reached,
// not from the initial value.
TEST(CancellableWaiting, DelaysDoubleWithinTheBudget) {
  struct Case {
    std::string name;
    std::int64_t initial, budget, maximum;
    std::vector<std::int64_t> minimums;  // one WaitChunk each
    Pauses pauses;
  };
  // Default row: 500 + 1000 + 2000 + 4000 leaves 7500 of 15000, so the fifth pause is cut from
  // 8000 to 7500 and the sixth call does not sleep. A minimum of 1200 replaces the planned 1000,
  // and doubling goes on to 2400. The huge minimum is chosen so that doubling it would exceed a
  // 64-bit integer.
  const std::vector<Case> cases = {
      {"default budget", 500, 15000, 180000, {0, 0, 0, 0, 0, 0}, {500, 1000, 2000, 4000, 7500}},
      {"the server's retry-after", 500, 15000, 180000, {3000, 0}, {3000, 6000}},
      {"an attempt longer than the delay", 500, 15000, 180000, {0, 1200, 0}, {500, 1200, 2400}},
      {"capped at the maximum", 100000, 1000000, 180000, {0, 0, 0}, {100000, 180000, 180000}},
      {"a huge retry-after does not overflow the next delay", 500, 20000, 180000, {INT64_MAX / 2 + 1, 0},
       {20000}},
      {"1 ms budget", 500, 1, 180000, {0, 0}, {1}},
      {"no budget: never sleeps", 500, 0, 180000, {0, 5000}, {}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    CancellableWaitingRegistry registry;
    CancellableWaiting waiting(registry, c.initial, c.budget, c.maximum);
    // False means only "not cancelled": it is also returned when the budget is used up and no
    // sleep took place. A caller has to look at the remaining budget to know when to stop.
    for (const std::int64_t minimum : c.minimums) EXPECT_FALSE(waiting.WaitChunk(minimum)) << c.name;
    EXPECT_EQ(clock.Pauses(), c.pauses) << c.name;
  }
}

TEST(CancellableWaiting, CancelAllReachesRegisteredWaitsOnly) {
  FakeClock clock;
  CancellableWaitingRegistry registry;
  // The optional lets the wait be destroyed while the registry lives on. If its destructor left
  // the entry behind, CancelAll would reach a dead object.
  std::optional<CancellableWaiting> gone(std::in_place, registry, 500, 15000, 180000);
  gone.reset();  // unregistered: CancelAll must not touch it
  CancellableWaiting cancelled(registry, 500, 15000, 180000);
  registry.CancelAll();
  EXPECT_TRUE(cancelled.WaitChunk(0));
  EXPECT_TRUE(cancelled.WaitChunk(0)) << "stays cancelled";
  EXPECT_EQ(cancelled.RemainingBudget(), 15000) << "a cancelled wait spends nothing";

  // Cancelling marks the waits registered at that moment, not the registry, so this one starts
  // clean. It sleeps 500 here and 1000 after being erased, the two pauses expected at the end; the
  // cancelled wait adds none.
  CancellableWaiting later(registry, 500, 15000, 180000);
  EXPECT_FALSE(later.WaitChunk(0)) << "a wait made after CancelAll is not cancelled";
  registry.InsertCancellableWaiting(later);  // already present: nothing changes
  registry.EraseCancellableWaiting(later);
  registry.EraseCancellableWaiting(later);  // absent: nothing happens
  registry.CancelAll();
  EXPECT_FALSE(later.WaitChunk(0)) << "erased from the registry";
  EXPECT_EQ(clock.Pauses(), (Pauses{500, 1000}));
}

// An operation that fails with the given errors in turn, then succeeds (or fails with the last one for
// ever); it may spend time on the clock.
struct Script {
  std::vector<QelErrorException> failures;
  bool forever = false;
  // Time each attempt takes on the fake clock, used to test pauses that depend on the length of an
  // attempt.
  std::int64_t attemptMs = 0;
  int attempts = 0;

  void operator()(FakeClock& clock) {
    ++attempts;
    clock.Advance(std::chrono::milliseconds(attemptMs));
    // The attempt is counted before anything is thrown, so failing attempts are included. With two
    // failures, attempts 1 and 2 throw entries 0 and 1; attempt 3 succeeds, or throws entry 1
    // again when forever is set.
    const std::size_t index = static_cast<std::size_t>(attempts - 1);
    if (index < failures.size()) throw failures[index];
    if (forever && !failures.empty()) throw failures.back();
  }
};

// The built-in rules alone decide here. Codes 3 and 13, status 429, and 503 with the domain
// AGENT_CORE are retried; the other errors in the table end the loop after one attempt.
TEST(RetryLoop, WhichFailuresAreRetriedHowOftenAndWithWhatPauses) {
  struct Case {
    std::string name;
    Script script;
    std::int64_t budget;
    int attempts;
    Pauses pauses;
    unsigned code;        // 0: success
    std::string message;  // of the final error; empty: as thrown
  };
  const QelErrorException lost = Failure(3);
  // With attempts of 1200 ms the first pause grows from 500 to 1200 and the next to 2400. A
  // Retry-After of 20000 is cut to the 15000 budget, which leaves room for one more attempt. When
  // the budget is gone, code 3 gets a summary message, while 13 and 16 come out as they were.
  const std::vector<Case> cases = {
      {"connection error once", {{lost}}, 15000, 2, {500}, 0, ""},
      {"connection error always",
       {{lost}, true},
       15000,
       6,
       {500, 1000, 2000, 4000, 7500},
       3,
       "operation failed after 15000 ms, 5 retries\n"},
      {"unsupported protocol always", {{Failure(13)}, true}, 15000, 6, {500, 1000, 2000, 4000, 7500}, 13, ""},
      {"503 of the agent core", {{Failure(15, 503, "AGENT_CORE")}}, 15000, 2, {500}, 0, ""},
      {"503 of another domain", {{Failure(15, 503, "UPSTREAM")}}, 15000, 1, {}, 15, ""},
      {"500 without domain", {{Failure(15, 500)}}, 15000, 1, {}, 15, ""},
      {"501 of the agent core", {{Failure(15, 501, "AGENT_CORE")}}, 15000, 1, {}, 15, ""},
      {"505 of the agent core", {{Failure(15, 505, "AGENT_CORE")}}, 15000, 1, {}, 15, ""},
      {"429 with retry-after, whatever the domain",
       {{Failure(16, 429, "", 3000), Failure(16, 429, "X", 0)}},
       15000,
       3,
       {3000, 6000},
       0,
       ""},
      {"retry-after beyond the budget", {{Failure(16, 429, "", 20000)}, true}, 15000, 2, {15000}, 16, ""},
      {"404", {{Failure(16, 404, "AGENT_CORE")}}, 15000, 1, {}, 16, ""},
      {"401", {{Failure(5, 401, "AGENT_CORE")}}, 15000, 1, {}, 5, ""},
      {"aborted transfer", {{Failure(12)}}, 15000, 1, {}, 12, ""},
      {"internal error", {{Failure(7)}}, 15000, 1, {}, 7, ""},
      {"slow attempts lengthen the pause", {{lost, lost}, false, 1200}, 15000, 3, {1200, 2400}, 0, ""},
      {"1 ms budget", {{lost}, true}, 1, 2, {1}, 3, "operation failed after 1 ms, 1 retries\n"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    LogCapture log(QEL_LOG_WARN);
    CancellableWaitingRegistry registry;
    Qel::RetryPolicy policy{c.budget, {}, nullptr};
    // Works on a copy because running the script changes its attempt counter, and the cases are
    // const.
    Script script = c.script;
    std::optional<QelErrorException> error;
    try {
      Qel::WithRetries([&] { script(clock); }, &policy, registry);
    } catch (const QelErrorException& e) {
      error = e;
    }
    EXPECT_EQ(script.attempts, c.attempts) << c.name;
    EXPECT_EQ(clock.Pauses(), c.pauses) << c.name;
    EXPECT_EQ(error ? error->Code() : 0u, c.code) << c.name;
    // The summary is a new error with the code of the last failure but no HTTP status. Other
    // errors must be the very last failure, with its text and domain unchanged.
    if (error && !c.message.empty()) {
      EXPECT_EQ(error->Message(), c.message) << c.name;
      EXPECT_EQ(error->HttpStatus(), 0u) << c.name;
    } else if (error) {
      const QelErrorException& thrown = c.script.failures.back();
      EXPECT_EQ(std::string(error->what()), thrown.what()) << c.name << ": thrown again as it was";
      EXPECT_EQ(error->Domain(), thrown.Domain()) << c.name;
    }
    EXPECT_EQ(log.Lines().size(), c.pauses.size()) << c.name << ": one line per retry";
  }
}

// The time in the line is the sum of the pauses so far, not the latest pause: 500 at first, then
// 500 + 1000 = 1500. Passing no policy gives the default behaviour.
TEST(RetryLoop, RetryLineNamesTheTimeTheAttemptAndTheReason) {
  FakeClock clock;
  LogCapture log(QEL_LOG_WARN);
  CancellableWaitingRegistry registry;
  Script script{{Failure(3), Failure(15, 503, "AGENT_CORE")}};
  Qel::WithRetries([&] { script(clock); }, nullptr, registry);
  const QelErrorException first = Failure(3);
  const QelErrorException second = Failure(15, 503, "AGENT_CORE");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "level=warn; message=retrying operation after 500 ms, attempt 1, reason " +
                                 std::string(first.what()),
                             "level=warn; message=retrying operation after 1500 ms, attempt 2, reason " +
                                 std::string(second.what()),
                         }));
}

// The callback can add retries but is not consulted on errors the rules already repeat. It
// receives the error, the time since the loop began, attempts included, and the user pointer
// unchanged.
TEST(RetryLoop, DecisionIsAskedOnlyAboutWhatTheRulesDoNotRetry) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  struct Asked {
    unsigned code;
    unsigned status;
    std::string domain;
    std::uint32_t elapsed;
    void* userData;
  };
  std::vector<Asked> asked;
  int marker = 0;
  Qel::RetryPolicy policy;
  policy.budgetMs = 15000;
  policy.userData = &marker;
  policy.decision = [&](const qel_error_t* error, std::uint32_t elapsed, void* userData) -> std::uint8_t {
    asked.push_back({error->code, error->http_status, error->domain ? error->domain : "", elapsed, userData});
    // Agrees to the first question and refuses the second, which ends the loop with the error it
    // was asked about.
    return asked.size() < 2 ? 1 : 0;
  };
  CancellableWaitingRegistry registry;
  // The first 404 is retried because the callback agrees, the connection error because of the
  // rules, and the third error is refused. The 409 is there to show up if the loop went one
  // attempt too far.
  Script script{{Failure(16, 404, "AGENT_CORE"), Failure(3), Failure(14, 404, "AGENT_CORE", 0, "AGENT_NOT_REGISTERED"),
                 Failure(16, 409)},
                false,
                100};
  const QelErrorException error = QelFailure([&] { Qel::WithRetries([&] { script(clock); }, &policy, registry); });
  EXPECT_EQ(error.HttpStatus(), 404u);
  EXPECT_EQ(script.attempts, 3) << "the 404 retried once, the connection error by the rules, then refused";
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].code, 16u);
  EXPECT_EQ(asked[0].domain, "AGENT_CORE");
  EXPECT_EQ(asked[0].elapsed, 100u);
  EXPECT_EQ(asked[0].userData, &marker);
  EXPECT_EQ(asked[1].code, 14u) << "the error object the caller would see";
  // Three attempts of 100 ms and the pauses of 500 and 1000 make 1800 ms. The first question came
  // after a single attempt, at 100 ms.
  EXPECT_EQ(asked[1].elapsed, 100u + 500 + 100 + 1000 + 100);
  EXPECT_EQ(clock.Pauses(), (Pauses{500, 1000}));
}

// Exceptions of foreign types leave the loop on the first attempt. A cancellation during an
// attempt takes precedence over the error of that attempt: code 3 would normally be retried, but
// the caller gets code 12 and no pause is made.
TEST(RetryLoop, OtherExceptionsPassAndCancellationEndsWithCode12) {
  FakeClock clock;
  LogCapture log(QEL_LOG_ERR);
  CancellableWaitingRegistry registry;
  int attempts = 0;
  EXPECT_THROW(Qel::WithRetries(
                   [&] {
                     ++attempts;
                     throw std::runtime_error("not ours");
                   },
                   nullptr, registry),
               std::runtime_error);
  EXPECT_EQ(attempts, 1);

  attempts = 0;
  const QelErrorException aborted = QelFailure([&] {
    Qel::WithRetries(
        [&] {
          ++attempts;
          registry.CancelAll();  // as AbortAll from another thread during the attempt
          throw Failure(3);
        },
        nullptr, registry);
  });
  EXPECT_EQ(aborted.Code(), 12u);
  EXPECT_EQ(aborted.Message(), "the request is aborted by client");
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock.Pauses().empty());

  // The loop's wait is gone with the loop: a new loop is not cancelled.
  attempts = 0;
  // Uses the registry that was cancelled before; success on the second attempt shows that the
  // cancellation did not stick to it.
  Qel::WithRetries(
      [&] {
        if (++attempts == 1) throw Failure(3);
      },
      nullptr, registry);
  EXPECT_EQ(attempts, 2);
}

// A dependency error needs the exact domain AGENT_CORE and the exact code string, whatever the
// status. In these rows an error is one to throw when the domain matches exactly and the status is
// not 401; other case or a longer domain name does not match.
TEST(RetryLoop, ErrorsByTheirCodeStringAndDomain) {
  struct Case {
    unsigned status;
    std::string domain;
    std::string codeString;
    bool dependency;
    bool toThrow;
  };
  const std::vector<Case> cases = {
      {401, "AGENT_CORE", "DEPENDENCY_ERROR", true, false}, {500, "AGENT_CORE", "DEPENDENCY_ERROR", true, true},
      {401, "AGENT_CORE", "INVALID_CLIENT", false, false},  {404, "AGENT_CORE", "", false, true},
      {404, "agent_core", "", false, false},                {401, "AGENT_CORE_X", "DEPENDENCY_ERROR", false, false},
      {503, "UPSTREAM", "DEPENDENCY_ERROR", false, false},  {403, "AGENT_CORE", "DEPENDENCY_ERRORS", false, true},
  };
  for (const Case& c : cases) {
    const QelErrorException error = Failure(Qel::HttpCodeToError(c.status), c.status, c.domain, 0, c.codeString);
    EXPECT_EQ(error.IsVossikDependencyError(), c.dependency) << c.status << c.domain << c.codeString;
    EXPECT_EQ(Qel::Client::IsErrorToThrow(error), c.toThrow) << c.status << c.domain << c.codeString;
  }
}

// A client whose own policy a test may set (the product never does).
class PolicyClient : public Qel::QelClient {
 public:
  PolicyClient() : Qel::QelClient(nullptr) {}
  void SetPolicy(std::int64_t budget) { retryPolicy_.budgetMs = budget; }
};

// The first budget that is not 0 wins, in the order request, client, global settings, and 15000 is
// used when none is set. Zero means "not set", so -5 counts as a choice and is returned as it is.
TEST(RetryLoop, PolicyOfTheRequestTheClientOrTheSettings) {
  struct Case {
    std::int64_t request, client, custom;
    std::int64_t chosen;
  };
  const std::vector<Case> cases = {
      {100, 200, 300, 100}, {0, 200, 300, 200}, {0, 0, 300, 300}, {0, 0, 0, 15000}, {-5, 0, 0, -5},
  };
  for (const Case& c : cases) {
    LogCapture settings(QEL_LOG_ERR);
    Qel::GlobalSettings.customRetryPolicy.budgetMs = c.custom;
    PolicyClient client;
    client.SetPolicy(c.client);
    Qel::QelRequest request;
    request.retryPolicy.budgetMs = c.request;
    EXPECT_EQ(client.GetRetryPolicy(&request)->budgetMs, c.chosen);
    // Without a request the search starts at the client: the first row gives 200 here, although
    // the request's 100 was chosen above.
    EXPECT_EQ(client.GetRetryPolicy(nullptr)->budgetMs, c.client ? c.client : c.custom ? c.custom : 15000);
  }
}

// The check comes before the operation, so the callback is not run even once. The error has the
// code of a connection failure but is reported immediately, without the summary message of an
// exhausted budget.
TEST(RetryLoop, ClientWithoutConnectionRefusesToRun) {
  PolicyClient client;
  bool ran = false;
  const QelErrorException error = QelFailure([&] { client.WithRetries([&] { ran = true; }, nullptr); });
  EXPECT_EQ(error.Code(), 3u);
  EXPECT_EQ(error.Message(), "client is not connected");
  EXPECT_FALSE(ran);
}

}  // namespace
