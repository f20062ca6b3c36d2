// Handlers that change the channel table during their own delivery: what the delivery then reaches,
// with and without another thread waiting to change channels meanwhile. Each row is bounded by a
// watchdog; run under AddressSanitizer and ThreadSanitizer too, where a name or back end used after
// the change freed it fails the row.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logging/channel_lock.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/logscope_rig.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Journal;
using LoggingTest::Lines;
using LoggingTest::Send;
using LoggingTest::TextOf;

class ReentrantHandlerTest : public testing::Test {
 protected:
  static constexpr const char* DefaultBefore = "default-channel-with-a-long-name-1";
  static constexpr const char* DefaultAfter = "default-channel-with-an-even-longer-name-2";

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
      // The event goes to the default channel it was sent to; the new one's name is longer, so the
      // old name's memory is given back when it changes.
      {"the mirror channel changes the default channel",
       [this] {
         for (const char* name : {DefaultBefore, DefaultAfter}) ASSERT_EQ(journal.Add(Logger, name), 0u);
         ASSERT_EQ(Logger.SetDefaultChannel(DefaultBefore), 0u);
         Logger.SetMirrorChannel("c");
       },
       "c", "", [] { EXPECT_EQ(Logger.SetDefaultChannel(DefaultAfter), 0u); },
       {"c:e", std::string(DefaultBefore) + ":e"},
       [] { EXPECT_EQ(Logger.GetDefaultChannel(), DefaultAfter); }},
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

// Every call that takes a selector, with a self-trace handler that removes a channel at the call's
// first line: the channel just handled, the next match, or the target of the link or redirection.
// The call goes on with names of its own and looks each one up again; one that has gone answers as a
// missing channel does.
TEST_F(ReentrantHandlerTest, SelectorCallsWhoseFirstTraceLineRemovesAChannel) {
  struct Row {
    const char* call;
    const char* victim;
    unsigned int expected;
    std::function<unsigned int()> run;
  };
  const auto setLevel = [] { return Logger.SetLevel("re:[ab]", 3); };
  const auto setProperty = [] { return Logger.SetProperty("re:[ab]", "label", "1"); };
  const auto link = [] { return Logger.LinkChannel("re:[ab]", "c"); };
  const auto redirect = [] { return Logger.RedirectChannel("re:[ab]", "c"); };
  const auto unlink = [] { return Logger.UnlinkChannel("re:[ab]", "o"); };
  const auto remove = [] { return Logger.RemoveChannel("re:[ab]"); };
  const Row rows[] = {
      {"SetLevel", "a", 0, setLevel},        {"SetLevel", "b", 6, setLevel},
      {"SetProperty", "a", 0, setProperty},  {"SetProperty", "b", 6, setProperty},
      {"LinkChannel", "a", 0, link},         {"LinkChannel", "b", 6, link},
      {"LinkChannel", "c", 6, link},         {"RedirectChannel", "a", 0, redirect},
      {"RedirectChannel", "b", 6, redirect}, {"RedirectChannel", "c", 6, redirect},
      {"UnlinkChannel", "a", 0, unlink},     {"UnlinkChannel", "b", 6, unlink},  // b's links went with it
      {"UnlinkChannel", "o", 6, unlink},     {"RemoveChannel", "a", 0, remove},
      {"RemoveChannel", "b", 6, remove},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.call) + ", removing " + row.victim);
    LoggingTest::ResetLogger();
    for (const char* name : {"a", "b", "c", "o", LoggingTrace}) ASSERT_EQ(journal.Add(Logger, name), 0u);
    ASSERT_EQ(Logger.LinkChannel("a", "o"), 0u);
    ASSERT_EQ(Logger.LinkChannel("b", "o"), 0u);
    const auto record = journal.Tracer(LoggingTrace).onCall;
    bool removed = false;
    journal.Tracer(LoggingTrace).onCall = [&](const std::string& call) {
      if (!removed) {
        removed = true;
        (void)Logger.RemoveChannel(row.victim);
      }
      record(call);
    };
    LoggingTest::RunWithWatchdog([&] { EXPECT_EQ(row.run(), row.expected); });
    EXPECT_TRUE(removed);
    EXPECT_FALSE(Logger.ChannelExists(row.victim, true));
    journal.Tracer(LoggingTrace).onCall = record;
    LoggingTest::ResetLogger();
  }
}

// A self-trace handler that removes the channel named by "SetDefaultChannel: <name>": the default
// channel is then "debugger" again, as after any removal of the default channel, not a missing one.
TEST_F(ReentrantHandlerTest, TheLineThatSetsTheDefaultChannelRemovesIt) {
  for (const char* name : {DefaultBefore, LoggingTrace}) ASSERT_EQ(journal.Add(Logger, name), 0u);
  const auto record = journal.Tracer(LoggingTrace).onCall;
  journal.Tracer(LoggingTrace).onCall = [&](const std::string& call) {
    if (TextOf(call) == std::string("SetDefaultChannel: ") + DefaultBefore) {
      EXPECT_EQ(Logger.RemoveChannel(DefaultBefore), 0u);
    }
    record(call);
  };
  LoggingTest::RunWithWatchdog([&] { EXPECT_EQ(Logger.SetDefaultChannel(DefaultBefore), 0u); });
  journal.Tracer(LoggingTrace).onCall = record;
  EXPECT_FALSE(Logger.ChannelExists(DefaultBefore, true));
  EXPECT_EQ(Logger.GetDefaultChannel(), STDDBGR_CHANNEL);
}

// Two threads whose self-trace handlers each log once while a configuration read waits: the nested
// calls hold read sections and leave the configuration to the next outermost call, instead of each
// waiting to write for the other's section.
TEST_F(ReentrantHandlerTest, HandlersThatLogWhileAConfigurationWaits) {
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  ASSERT_EQ(journal.Add(Logger, "sink"), 0u);
  std::atomic<int> inside{0};
  const auto record = journal.Tracer(LoggingTrace).onCall;
  journal.Tracer(LoggingTrace).onCall = [&](const std::string& call) {
    record(call);
    // Both threads in their read sections before either logs.
    ++inside;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (inside.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    Send(Logger, "sink", 2, "from a handler");
  };
  Logger.RequestConfiguration(InitConfigBase::XmlConfigFile, TestSupport::SourcePath("tests/logging/fixtures").c_str(),
                              "routing.config");
  LoggingTest::RunWithWatchdog([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) threads.emplace_back([] { Send(Logger, LoggingTrace, 2, "trace"); });
    for (auto& thread : threads) thread.join();
  });
  journal.Tracer(LoggingTrace).onCall = record;
  EXPECT_EQ(journal.TakeTextsOf("sink"), (Lines{"from a handler", "from a handler"}));
  EXPECT_FALSE(Logger.ChannelExists("net", true));
  // The next outermost call reads it.
  Send(Logger, "sink", 2, "outermost");
  EXPECT_TRUE(Logger.ChannelExists("net", true));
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

// A gate that cannot send and a LogScope channel whose statistics line is due at nearly every line
// (ten minutes pass every real millisecond, and the clock wraps only after seconds), both receiving
// the self-trace: each one's line reaches the other, whose own line would again reach the first. The loopback-bound gate socket
// cannot reach 192.0.2.1, so every send fails.
TEST_F(ReentrantHandlerTest, SelfTraceLinesOfAFailingGateAndALogScopeChannelLinkedToEachOtherEnd) {
  struct Row {
    const char* target;  // which of them the event goes to
    const char* line;    // the one self-trace line, up to its figures
  };
  const Row rows[] = {
      {"g", "GateBackend: unable to send packet to 192.0.2.1:9 error\n"},
      {"s", "LogScope(s): queueSize="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    LoggingTest::ResetLogger();
    LoggingTest::ManualClock clock(std::time(nullptr));
    clock.RunFaster(600000);
    NullConfig trace;
    trace.level = 1;
    ASSERT_EQ(Logger.TuneChannel(LoggingTrace, trace), 0u);
    GateConfig gate;
    gate.server = "192.0.2.1";
    gate.port = 9;
    gate.filter = false;
    gate.level = 1;
    ASSERT_EQ(Logger.TuneChannel("g", gate), 0u);
    ASSERT_EQ(Logger.TuneChannel("s", Scope()), 0u);
    ASSERT_EQ(journal.Add(Logger, "seen"), 0u);
    for (const char* name : {"g", "s", "seen"}) ASSERT_EQ(Logger.LinkChannel(name, LoggingTrace), 0u) << name;
    (void)journal.Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the next statistics line is due
    LoggingTest::RunWithWatchdog([&] { Send(Logger, row.target, 2, "one"); });
    // The first line of the event's channel, once; what the other then reports about it is not
    // traced again.
    const Lines seen = journal.TakeTextsOf("seen");
    ASSERT_EQ(seen.size(), 1u) << testing::PrintToString(seen);
    EXPECT_EQ(seen[0].rfind(row.line, 0), 0u) << seen[0];
    EXPECT_EQ(Logger.RetiredBackends(), 0u);
    LoggingTest::ResetLogger();
    EXPECT_EQ(std::remove((dir / "s.0.log").c_str()), 0);
  }
}

// Two threads deliver at once, each through a handler that retires a custom back end of its own
// ("y0", "y1"), round after round. Back ends retired during a delivery live until that delivery
// ends: a thread that ends a delivery of its own meanwhile must not free the other's, and each
// thread frees its own when its delivery ends, which the tracer's reference count shows. The second
// thread's handler gets to retire once the first's delivery has ended: two threads that both hold
// read sections and both want to write wait for each other.
TEST_F(ReentrantHandlerTest, EachThreadFreesOnlyTheBackEndsItRetired) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> retire;
  };
  const Row rows[] = {
      {"removes it", [](const std::string& name) { EXPECT_EQ(Logger.RemoveChannel(name.c_str()), 0u); }},
      {"retypes it", [](const std::string& name) { EXPECT_EQ(Logger.TuneChannel(name.c_str(), NullConfig()), 0u); }},
  };
  constexpr int Rounds = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoggingTest::ResetLogger();
    for (const char* name : {"x0", "x1", "y0", "y1", "plain"}) ASSERT_EQ(journal.Add(Logger, name), 0u);
    long held[2];
    for (int t = 0; t < 2; ++t) held[t] = journal.Tracer("y" + std::to_string(t)).references.load();
    std::atomic<int> step{0};  // 1: the first thread retired; 2: the second delivered meanwhile
    int first = 0;             // which thread retires first in this round
    const auto await = [&](int value) {
      while (step.load() < value) std::this_thread::yield();
    };
    for (int t = 0; t < 2; ++t) {
      const std::string mine = "y" + std::to_string(t);
      const std::string theirs = "y" + std::to_string(1 - t);
      journal.Tracer("x" + std::to_string(t)).onCall = [&, t, mine, theirs](const std::string&) {
        LoggingTest::RecordingTracer& own = journal.Tracer(mine);
        row.retire(mine);
        // Still used by the delivery on this thread's stack.
        EXPECT_EQ(own.references.load(), held[t]);
        if (t == first) {
          step = 1;
          await(2);
        }
      };
    }
    LoggingTest::RunWithWatchdog([&] {
      for (int round = 0; round < Rounds; ++round) {
        first = round % 2;
        step = 0;
        (void)journal.Take();
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
          threads[t] = std::thread([&, t] {
            const std::string other = "y" + std::to_string(1 - t);
            if (t != first) {
              await(1);
              // A whole delivery of this thread while the other's retired back end waits.
              Send(Logger, "plain", 2, "meanwhile");
              EXPECT_EQ(Logger.RetiredBackends(), 1u) << round;
              EXPECT_EQ(journal.Tracer(other).references.load(), held[1 - t]) << round;
              step = 2;
            }
            Send(Logger, ("x" + std::to_string(t)).c_str(), 2, "e");
            EXPECT_EQ(journal.Tracer("y" + std::to_string(t)).references.load(), held[t] - 1) << round;
          });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(Logger.RetiredBackends(), 0u) << round;
        for (int t = 0; t < 2; ++t) ASSERT_EQ(journal.Add(Logger, "y" + std::to_string(t)), 0u);
        if (testing::Test::HasFailure()) break;
      }
    });
    for (int t = 0; t < 2; ++t) journal.Tracer("x" + std::to_string(t)).onCall = nullptr;
  }
}


// A handler that waits, inside its delivery, for a helper thread's second event while a busy thread
// logs every 100-200 ms and the main thread changes a channel every millisecond: its thread came in
// after it had left, later than the helper's first event, once the channel change waited, and every
// section that was inside before has left, so only the channel lock's last resort lets the helper's
// second event in. Every handler and every change returns within that last resort and a margin. (The
// handler gives up after a cap; the others stop with it.) The main thread tunes the channel's level,
// or removes it and adds it again.
class WaitingHandlerTest : public ReentrantHandlerTest, public testing::WithParamInterface<bool> {};

TEST_P(WaitingHandlerTest, AHandlerThatWaitsForAnotherThreadWhileOthersLogAndChannelsChange) {
  const bool removes = GetParam();
  using Clock = std::chrono::steady_clock;
  const auto bound = ChannelLockTiming().stuck + std::chrono::seconds(5);
  for (const char* channel : {"first", "gate", "held", "helper", "busy", "tuned"}) {
    ASSERT_EQ(journal.Add(Logger, channel), 0u);
  }
  std::atomic<int> step{0};
  std::atomic<int> helperEvents{0};
  std::atomic<bool> done{false};
  std::atomic<long> longestHandler{0};  // milliseconds
  long longestChange = 0;
  const auto await = [&](int value) {
    while (step.load() < value) std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  const auto ms = [](Clock::duration taken) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count());
  };
  std::map<std::string, std::function<void(const std::string&)>> records;
  const auto handle = [&](const std::string& channel, std::function<void()> action) {
    records[channel] = journal.Tracer(channel).onCall;
    journal.Tracer(channel).onCall = [&, channel, action](const std::string& call) {
      records.at(channel)(call);
      const auto start = Clock::now();
      action();
      const long taken = ms(Clock::now() - start);
      long seen = longestHandler.load();
      while (taken > seen && !longestHandler.compare_exchange_weak(seen, taken)) {
      }
    };
  };
  // Inside before the change waits; leaves once the waiting handler is inside.
  handle("first", [&] {
    step = 1;
    await(5);
  });
  // Inside before the change waits too; leaves after the helper's first event.
  handle("gate", [&] {
    step = 2;
    await(3);
  });
  handle("held", [&] {
    step = 4;
    const auto start = Clock::now();
    while (helperEvents.load() < 2 && Clock::now() - start < 2 * bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  handle("helper", [&] { ++helperEvents; });
  LoggingTest::RunWithWatchdog([&] {
    std::vector<std::thread> threads;
    threads.emplace_back([&] { Send(Logger, "first", 2, "first"); });
    await(1);
    threads.emplace_back([&] {
      Send(Logger, "gate", 2, "gate");
      Send(Logger, "held", 2, "held");
      done = true;
    });
    await(2);
    threads.emplace_back([&] {
      while (Logger.WaitingWriters() == 0) std::this_thread::yield();
      Send(Logger, "helper", 2, "first");
      step = 3;
      await(4);
      step = 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Send(Logger, "helper", 2, "second");
    });
    threads.emplace_back([&] {
      while (Logger.WaitingWriters() == 0) std::this_thread::yield();
      std::minstd_rand random(11);
      while (!done) {
        Send(Logger, "busy", 2, "busy");
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 101));
      }
    });
    for (int change = 0; !done; ++change) {
      const auto start = Clock::now();
      if (removes) {
        EXPECT_EQ(Logger.RemoveChannel("tuned"), 0u);
        EXPECT_EQ(journal.Add(Logger, "tuned"), 0u);
      } else {
        EXPECT_EQ(Logger.SetLevel("tuned", 1 + change % 2), 0u);
      }
      longestChange = std::max(longestChange, ms(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& thread : threads) thread.join();
  });
  for (const auto& record : records) journal.Tracer(record.first).onCall = record.second;
  EXPECT_EQ(helperEvents.load(), 2);
  EXPECT_LE(longestHandler.load(), ms(bound));
  EXPECT_LE(longestChange, ms(bound));
  EXPECT_GE(longestChange, 1000) << "the change did not wait for the handlers";
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitingHandlerTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "RemovingAChannel" : "TuningAChannel");
});

}  // namespace
}  // namespace Logging
