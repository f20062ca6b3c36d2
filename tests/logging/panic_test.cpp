// The panic channel, the library's own trace and the asynchronous redirector, and the re-entry paths
// that must not deadlock or recurse.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/manager.h"
#include "logging/simple_backends.h"
#include "tests/logging/helpers/channels.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Collector;
using LoggingTest::Journal;
using LoggingTest::RunWithWatchdog;
using LoggingTest::Send;
using Lines = LoggingTest::Lines;

class PanicTest : public testing::Test {
 protected:
  Journal journal;
  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { Logger.RemoveAllChannels(); }
};

TEST(PanicChildTest, PanicWritesToTheConsoleOnlyOnceItIsThePanicChannel) {
  TestSupport::TempDir dir;
  int status = -1;
  const std::string out = TestSupport::RunCommand(
      TestSupport::ShellQuote(TestSupport::BinaryPath("tests/logging_child")) + " panic 2>" +
          TestSupport::ShellQuote(dir / "err"),
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  // The panic text carries its own line end; the console adds its own after it.
  EXPECT_EQ(TestSupport::ReadFile(dir / "err"), "disk d1 full\n\n");
}

TEST_F(PanicTest, WithoutPanicChannelOnlyTheAsynchronousCopyIsSent) {
  Lines seen;
  ASSERT_TRUE(Logger.InstallRedirector(std::make_unique<Collector>(&seen)));
  Logger.PanicMessage("lost %s", "bytes");
  Logger.ReleaseRedirector();
  EXPECT_EQ(seen, (Lines{"logging-trace|5|lost bytes"}));
  EXPECT_TRUE(Logger.GetChannels().empty());  // no panic channel was made
}

TEST_F(PanicTest, SelfTraceFormsAndLevels) {
  Lines seen;
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  ASSERT_TRUE(Logger.InstallRedirector(std::make_unique<Collector>(&seen)));
  LogTrace("plain %d", 1);
  LogTrace(4, "level %d", 4);
  LogTraceAsync("async %d", 2);
  Logger.ReleaseRedirector();
  EXPECT_EQ(journal.Tracer(LoggingTrace).Calls(),
            (Lines{"trace logging-trace 2 0 0 [plain 1]", "trace logging-trace 4 0 0 [level 4]"}));
  EXPECT_EQ(seen, (Lines{"logging-trace|2|async 2"}));
}

// A redirector that reports a panic while it handles the panic's own copy: the second report on the
// same thread is dropped instead of recursing without end.
TEST_F(PanicTest, PanicInsidePanicDoesNotRecurse) {
  Lines seen;
  int reports = 0;
  ASSERT_TRUE(Logger.InstallRedirector(std::make_unique<Collector>(&seen, [&] {
    ++reports;
    Logger.PanicMessage("failed while reporting %d", reports);
  })));
  Logger.PanicMessage("first");
  EXPECT_EQ(reports, 1);
  Logger.PanicMessage("second");  // the guard is down again after a report
  Logger.ReleaseRedirector();
  EXPECT_EQ(seen, (Lines{"logging-trace|5|first", "logging-trace|5|second"}));
}

// Standard output goes to /dev/null for the object's lifetime; standard error stays, for sanitizer
// reports.
class SilencedOutput {
 public:
  SilencedOutput() {
    std::fflush(stdout);
    out_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~SilencedOutput() {
    std::fflush(stdout);
    dup2(out_, 1);
    close(out_);
  }

 private:
  int out_;
};

// The panic report reaches the console back end without the channel lock while other threads retune
// the channel and deliver to it: under ThreadSanitizer, any of these done without the back end's lock
// is a reported race.
TEST_F(PanicTest, PanicRacesNeitherRetuningNorDelivery) {
  ConsoleConfig config;
  config.flags |= OF_NOSTDERR;  // every line to standard output
  ASSERT_EQ(Logger.TuneChannel("panic", config), 0u);
  unsigned tuneFailures = 0;
  {
    SilencedOutput silenced;
    std::thread reporter([] {
      for (int i = 0; i < 300; ++i) Logger.PanicMessage("panic %d", i);
    });
    std::thread sender([] {
      for (int i = 0; i < 300; ++i) Send(Logger, "panic", 4, "normal %d", i);
    });
    for (int i = 0; i < 300; ++i) {
      ConsoleConfig retuned;
      retuned.msgprefix = "prefix " + std::to_string(i) + ": ";
      retuned.flags = OF_NOSTDERR | ((i % 2) ? (OF_TIMESTAMP | OF_NATIVE_EOL) : OF_SIGNATURE);
      if (Logger.TuneChannel("panic", retuned) != 0) ++tuneFailures;
    }
    reporter.join();
    sender.join();
  }
  EXPECT_EQ(tuneFailures, 0u);
}

// The library traces from inside TuneChannel, under the write lock; a trace channel whose back end
// calls the manager again (reading, and making a predefined channel) must let the call complete.
TEST_F(PanicTest, SelfTraceFromInsideTuneChannelCompletes) {
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  std::atomic<int> reentries{0};
  journal.Tracer(LoggingTrace).onCall = [&](const std::string&) {
    if (reentries++ > 4) return;
    (void)Logger.GetChannels();
    EXPECT_TRUE(Logger.CheckLevel("null", 2));
    Send(Logger, nullptr, 2, "to the default channel");
  };
  RunWithWatchdog([] {
    EXPECT_EQ(Logger.TuneChannel("x", ConsoleConfig()), 0u);
    EXPECT_EQ(Logger.SetLevel("x", 4), 0u);
  });
  EXPECT_GT(reentries.load(), 0);
  EXPECT_EQ(Logger.GetChannels(), (Lines{"debugger", LoggingTrace, "null", "x"}));
}

// Two threads inside handlers (each holding the read lock) ask for a missing predefined channel at the
// same time. Trading a nested read lock for the write lock would make each wait for the other.
TEST_F(PanicTest, PredefinedChannelAskedForUnderNestedReadLocks) {
  ASSERT_EQ(journal.Add(Logger, "a"), 0u);
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  std::atomic<int> answers{0};
  journal.Tracer("a").onCall = [&](const std::string&) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++inside;
      arrived.notify_all();
      arrived.wait(lock, [&] { return inside >= 2; });
    }
    (void)Logger.CheckLevel("null", 2);
    ++answers;
  };
  RunWithWatchdog([] {
    std::thread first([] { Send(Logger, "a", 2, "one"); });
    std::thread second([] { Send(Logger, "a", 2, "two"); });
    first.join();
    second.join();
  });
  EXPECT_EQ(answers.load(), 2);
  // Outside any handler the channel is made as usual.
  journal.Tracer("a").onCall = nullptr;
  EXPECT_TRUE(Logger.CheckLevel("null", 2));
}

// A table of another kind, with room behind it where a stub keeps its signature.
TEST(PanicStubTest, ForeignTableIsRefused) {
  alignas(LoggingManager::PanicLogicStub) unsigned char room[sizeof(LoggingManager::PanicLogicStub)] = {};
  auto* foreign = reinterpret_cast<_log_tracer_t*>(room);
  testing::internal::CaptureStderr();
  LoggingManager::PanicLogicStub::TracerTrace(foreign, "x", 4, 0, 0, u"text");
  EXPECT_EQ(LoggingManager::PanicLogicStub::TracerRelease(foreign), 0);
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("me && me->Signature == PANIC_LOGIC_STUB_SIGN"), std::string::npos) << reports;
}

TEST(DeinitializeTest, NothingHappensAfterwards) {
  Journal journal;
  LoggingManager manager;
  ASSERT_EQ(journal.Add(manager, "a"), 0u);
  Lines seen;
  ASSERT_TRUE(manager.InstallRedirector(std::make_unique<Collector>(&seen)));
  manager.ReleaseRedirector();
  manager.Deinitialize();
  EXPECT_TRUE(manager.Deinitializing());
  EXPECT_TRUE(manager.GetChannels().empty());
  EXPECT_FALSE(manager.CheckLevel("null", 2));  // no channel is made any more
  manager.PanicMessage("after the end");
  Send(manager, "a", 2, "after the end");
  EXPECT_TRUE(journal.Lines().empty());
  EXPECT_EQ(journal.Tracer("a").references, 1);  // the back end gave its tracer back
}

}  // namespace
}  // namespace Logging
