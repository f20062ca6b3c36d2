// Handlers that change the channel table during their own delivery: what the delivery then reaches,
// with and without another thread waiting to change channels meanwhile. Each row is bounded by a
// watchdog; run under AddressSanitizer and ThreadSanitizer too, where a name or back end used after
// the change freed it fails the row.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/logscope_rig.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Journal;
using LoggingTest::Lines;
using LoggingTest::Send;

class ReentrantHandlerTest : public testing::Test {
 protected:
  Journal journal;
  TestSupport::TempDir dir;

  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { LoggingTest::ResetLogger(); }

  LogScopeConfig Scope() {
    LogScopeConfig config = LoggingTest::ScopeConfig(dir.path(), 0);
    config.prefix.clear();  // the channel's name
    return config;
  }
  // Runs `action` in the first call of `actor`'s handler, then records as before. With `contended`,
  // another thread asks to change channels first and waits for this delivery's read section.
  void ActIn(const std::string& actor, std::function<void()> action, bool contended, std::thread& other) {
    auto record = journal.Tracer(actor).onCall;
    auto done = std::make_shared<std::atomic<bool>>(false);
    journal.Tracer(actor).onCall = [=, &other](const std::string& call) {
      if (!done->exchange(true)) {
        if (contended) {
          other = std::thread([] { EXPECT_EQ(Logger.TuneChannel("z", NullConfig()), 0u); });
          while (Logger.WaitingWriters() == 0) std::this_thread::yield();
        }
        action();
      }
      record(call);
    };
  }
};

TEST_F(ReentrantHandlerTest, HandlersThatChangeChannelsDuringTheirDelivery) {
  struct Row {
    const char* name;
    std::function<void()> setup;  // after a, b, c (custom) and l0…l39 (null) are made
    const char* actor;            // whose handler changes the table
    const char* target;           // where the event goes
    std::function<void()> action;
    Lines expected;               // what the custom channels received, in order
    std::function<void()> check;  // after the event, when more is to be seen
  };
  const auto links = [](std::vector<const char*> names) {
    return [names] {
      for (const char* name : names) ASSERT_EQ(Logger.LinkChannel(name, "a"), 0u) << name;
    };
  };
  const Row rows[] = {
      {"a selector's channel removes itself", nullptr, "a", "re:[ab]",
       [] { EXPECT_EQ(Logger.RemoveChannel("a"), 0u); }, {"a:e", "b:e"}, nullptr},
      {"a selector's channel removes the next one", nullptr, "a", "re:[ab]",
       [] { EXPECT_EQ(Logger.RemoveChannel("b"), 0u); }, {"a:e"}, nullptr},
      {"a selector's channel removes every match", nullptr, "a", "re:[ab]",
       [] { EXPECT_EQ(Logger.RemoveChannel("re:[ab]"), 0u); }, {"a:e"}, nullptr},
      {"a link adds links to the channel it was reached from", links({"b"}), "b", "a",
       [] {
         for (int i = 0; i < 40; ++i) EXPECT_EQ(Logger.LinkChannel(("l" + std::to_string(i)).c_str(), "a"), 0u);
       },
       {"a:e", "b:e"}, [] { EXPECT_EQ(Logger.GetLinks("a").size(), 41u); }},
      {"a link unlinks itself", links({"b", "c"}), "b", "a", [] { EXPECT_EQ(Logger.UnlinkChannel("b", "a"), 0u); },
       {"a:e", "b:e", "c:e"}, [] { EXPECT_EQ(Logger.GetLinks("a"), std::vector<std::string>{"c"}); }},
      {"a link removes the next link", links({"b", "c"}), "b", "a", [] { EXPECT_EQ(Logger.RemoveChannel("c"), 0u); },
       {"a:e", "b:e"}, nullptr},
      {"a channel removes the channel that links to it", links({"b", "c"}), "b", "a",
       [] { EXPECT_EQ(Logger.RemoveChannel("a"), 0u); }, {"a:e", "b:e", "c:e"}, nullptr},
      {"a selector's channel retypes the next one to LogScope", nullptr, "a", "re:[ab]",
       [this] { EXPECT_EQ(Logger.TuneChannel("b", Scope()), 0u); }, {"a:e"},
       [this] {
         EXPECT_EQ(Logger.RemoveChannel("b"), 0u);
         EXPECT_EQ(TestSupport::ReadFile(dir / "b.0.log"), "e\n");
         EXPECT_EQ(std::remove((dir / "b.0.log").c_str()), 0);
       }},
      {"a selector's channel retypes a LogScope one to custom", [this] { ASSERT_EQ(Logger.TuneChannel("b", Scope()), 0u); },
       "a", "re:[ab]", [this] { EXPECT_EQ(journal.Add(Logger, "b"), 0u); }, {"a:e", "b:e"}, nullptr},
      {"a channel retypes itself to LogScope and back", nullptr, "a", "re:[ab]",
       [this] {
         EXPECT_EQ(Logger.TuneChannel("a", Scope()), 0u);
         EXPECT_EQ(journal.Add(Logger, "a"), 0u);
       },
       {"a:e", "b:e"}, nullptr},
      {"a channel tunes another", nullptr, "a", "a",
       [this] { EXPECT_EQ(journal.Add(Logger, "c", 6), 0u); },
       {"a:e"},
       [] {
         EXPECT_FALSE(Logger.CheckLevel("c", 5));
         EXPECT_TRUE(Logger.CheckLevel("c", 6));
       }},
  };
  for (const bool contended : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (contended ? ", while another thread waits to write" : ""));
      LoggingTest::ResetLogger();
      for (const char* name : {"a", "b", "c"}) ASSERT_EQ(journal.Add(Logger, name), 0u);
      for (int i = 0; i < 40; ++i) ASSERT_EQ(Logger.TuneChannel(("l" + std::to_string(i)).c_str(), NullConfig()), 0u);
      if (row.setup) row.setup();
      const auto record = journal.Tracer(row.actor).onCall;
      std::thread other;
      ActIn(row.actor, row.action, contended, other);
      (void)journal.Take();
      LoggingTest::RunWithWatchdog([&] {
        Send(Logger, row.target, 2, "e");
        if (other.joinable()) other.join();
      });
      EXPECT_EQ(journal.Take(), row.expected);
      EXPECT_EQ(Logger.RetiredBackends(), 0u);
      if (row.check) row.check();
      journal.Tracer(row.actor).onCall = record;
    }
  }
}

// A handler that retypes a channel to LogScope and back, event after event: each LogScope back end
// writes under the channel's name, which the one retired before it gave back, and the retired back
// ends go when the delivery ends.
TEST_F(ReentrantHandlerTest, ARetypedLogScopeChannelKeepsItsFileName) {
  ASSERT_EQ(journal.Add(Logger, "x"), 0u);
  ASSERT_EQ(journal.Add(Logger, "y"), 0u);
  LoggingTest::RecordingTracer& tracer = journal.Tracer("y");
  const long references = tracer.references.load();
  int round = 0;
  journal.Tracer("x").onCall = [&](const std::string&) {
    if (round++ % 2 == 0) {
      EXPECT_EQ(Logger.TuneChannel("y", Scope()), 0u);
      Send(Logger, "y", 2, "line %d", round);
    } else {
      EXPECT_EQ(journal.Add(Logger, "y"), 0u);
    }
  };
  LoggingTest::RunWithWatchdog([&] {
    for (int i = 0; i < 6; ++i) {
      Send(Logger, "x", 2, "e");
      EXPECT_EQ(Logger.RetiredBackends(), 0u) << i;
    }
  });
  // The custom back ends retired on the way are gone with their references to the tracer.
  EXPECT_EQ(tracer.references.load(), references);
  Logger.RemoveAllChannels();
  EXPECT_EQ(LoggingTest::FolderNames(dir.path()), Lines{"y.0.log"});
  EXPECT_EQ(TestSupport::ReadFile(dir / "y.0.log"), "line 1\nline 3\nline 5\n");
}

}  // namespace
}  // namespace Logging
