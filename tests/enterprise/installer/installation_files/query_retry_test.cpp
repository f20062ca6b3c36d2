// The download retry policy and the progress sink interface. Pauses go through an injected sleep that
// records them; nothing here really sleeps.

#include "enterprise/installer/installation_files/query_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "enterprise/installer/installation_files/progress_callback.h"

namespace {

using EnterpriseInstaller::QueryRetry;
using EnterpriseInstaller::UnattendedRetry;

// The error a remote file hands over: its own head with the transfer's error as the reason.
Common::Error AttemptError() {
  Common::Error error(COMMON_LINE_TAG, 0x176001Cu, "transfer failed");
  error.SetReason(Common::Error(COMMON_LINE_TAG, 0x2260007u, "could not connect"));
  return error;
}

struct Recorded {
  std::vector<unsigned> pauses;
  UnattendedRetry::SleepFunction Sleep() {
    return [this](unsigned ms) { pauses.push_back(ms); };
  }
};

TEST(UnattendedRetry, TheInstallersTwentyRetriesOfOneUrl) {
  Recorded recorded;
  const UnattendedRetry policy(20, 1000, recorded.Sleep());
  const std::string url = "https://downloads.example/u/baas/4.0/Install.pkg";
  for (int failure = 1; failure <= 20; ++failure) {
    EXPECT_TRUE(policy.RetryOnError(url, AttemptError())) << "failure " << failure;
    EXPECT_EQ(recorded.pauses.size(), static_cast<std::size_t>(failure));
  }
  EXPECT_EQ(recorded.pauses, std::vector<unsigned>(20, 1000u));
  // The 21st is refused at once, and so is every later one.
  EXPECT_FALSE(policy.RetryOnError(url, AttemptError()));
  EXPECT_FALSE(policy.RetryOnError(url, Common::Error()));
  EXPECT_EQ(recorded.pauses.size(), 20u);
}

TEST(UnattendedRetry, AnswersForSequencesOfFailures) {
  struct Case {
    const char* name;
    unsigned maximum;
    std::vector<std::string> urls;  // one failure each
    std::string answers;            // 'y' retry, 'n' give up
  } cases[] = {
      {"maximum 0 refuses the first", 0, {"a"}, "n"},
      {"one URL", 2, {"a", "a", "a", "a"}, "yynn"},
      {"a new URL restarts the count at 1", 2, {"a", "a", "b", "b", "b"}, "yyyyn"},
      {"back to an earlier URL restarts too", 3, {"a", "b", "a", "a", "a", "a"}, "yyyyyn"},
      {"the empty URL is a URL like any other", 2, {"", "", "", "x"}, "yyny"},
      {"URLs differing in one byte", 1, {"https://a/1", "https://a/2", "https://a/2"}, "yyn"},
      // Alternating URLs would restart the count without end: the policy grants twice its maximum
      // in all, then refuses whatever comes.
      {"alternating URLs stop at the cap", 3, {"a", "b", "a", "b", "a", "b", "a", "b", "c"}, "yyyyyynnn"},
      {"the cap counts every URL", 2, {"a", "a", "b", "b", "c"}, "yyyyn"},
  };
  for (const Case& c : cases) {
    Recorded recorded;
    const UnattendedRetry policy(c.maximum, 250, recorded.Sleep());
    std::string answers;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      // The error is never consulted: successes, errors and chains alike.
      const Common::Error error = i % 2 ? AttemptError() : Common::Error();
      answers += policy.RetryOnError(c.urls[i], error) ? 'y' : 'n';
    }
    EXPECT_EQ(answers, c.answers) << c.name;
    const auto granted = static_cast<std::size_t>(std::count(answers.begin(), answers.end(), 'y'));
    EXPECT_EQ(recorded.pauses, std::vector<unsigned>(granted, 250u)) << c.name << ": one pause per retry";
  }
}

TEST(UnattendedRetry, TheCapEndsAnEndlessAlternationOfTheInstallersPolicy) {
  Recorded recorded;
  const UnattendedRetry policy(20, 1000, recorded.Sleep());
  int granted = 0;
  for (int failure = 0; failure < 1000 && policy.RetryOnError(failure % 2 ? "https://a/" : "https://b/", AttemptError());
       ++failure)
    ++granted;
  EXPECT_EQ(granted, 40);
  EXPECT_EQ(recorded.pauses.size(), 40u);
}

// The installer's own policy: one log line per failure, then the base's answer.
class LoggingRetry : public UnattendedRetry {
 public:
  LoggingRetry(std::vector<std::string>& log, SleepFunction sleep) : UnattendedRetry(20, 1000, std::move(sleep)), log_(log) {}
  bool RetryOnError(const std::string& url, const Common::Error& error) const override {
    log_.push_back("retrying " + url);
    return UnattendedRetry::RetryOnError(url, error);
  }

 private:
  std::vector<std::string>& log_;
};

TEST(UnattendedRetry, ADerivedPolicySharedThroughTheInterface) {
  std::vector<std::string> log;
  Recorded recorded;
  const std::shared_ptr<QueryRetry> shared = std::make_shared<LoggingRetry>(log, recorded.Sleep());
  const std::shared_ptr<QueryRetry> alsoHeld = shared;
  int granted = 0;
  // The probe, the size request and the download of one file count together, whoever asks.
  for (int i = 0; i < 100; ++i) {
    const QueryRetry& policy = i % 2 ? *shared : *alsoHeld;
    if (!policy.RetryOnError("https://x/pkg", AttemptError())) break;
    ++granted;
  }
  EXPECT_EQ(granted, 20);
  EXPECT_EQ(log.size(), 21u);
  EXPECT_EQ(recorded.pauses.size(), 20u);
}

TEST(UnattendedRetry, TheDefaultPauseSleepsTheCallingThread) {
  const UnattendedRetry policy(1, 0);
  EXPECT_TRUE(policy.RetryOnError("u", AttemptError()));
  EXPECT_FALSE(policy.RetryOnError("u", AttemptError()));
}

class RecordingSink : public EnterpriseInstaller::ProgressCallback {
 public:
  void Set(unsigned percent, const std::u16string& text) override { seen.emplace_back(percent, text); }
  std::vector<std::pair<unsigned, std::u16string>> seen;
};

TEST(ProgressCallback, OnlySetReachesASinkThatKeepsTheDefaultStage) {
  RecordingSink sink;
  EnterpriseInstaller::ProgressCallback& progress = sink;
  progress.SetStage(1, u"stage", 2);
  progress.Set(5, u"randomString");
  progress.Set(5, u"randomString");
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_EQ(sink.seen[0], std::make_pair(5u, std::u16string(u"randomString")));
}

}  // namespace
