/*
 * Checks where a LoggingManager delivers events and what it answers when channels are made, tuned,
 * queried and removed. Each test gets a fresh manager and a Journal; custom channels point to the
 * journal's tracers, which record their calls. A test makes channels, links or redirects them,
 * sends events and compares the recorded lines, whose order is the delivery order. Tests of
 * nesting, exceptions and removal hook a tracer's onCall, so that their code runs in the middle of
 * a delivery.
 */
#include "logging/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "logging/simple_backends.h"
#include "tests/logging/helpers/channels.h"

namespace Logging {
namespace {

using LoggingTest::Journal;
using LoggingTest::Send;

using Lines = std::vector<std::string>;

class ManagerTest : public testing::Test {
 protected:
  Journal journal;  // before the manager: its tracers outlive the channels
  LoggingManager manager;

  // A failed ASSERT_EQ returns from this helper only, not from the test that called it, and it
  // compiles only in a function returning void.
  void Channels(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(journal.Add(manager, name), 0u) << name;
  }
};

struct RouteCase {
  const char* name;
  // Runs once a, b, c and d exist; when it is empty, they stay without links or redirections.
  std::function<void(LoggingManager&)> setUp;
  const char* channel;  // the id the event is sent to
  Lines expected;       // CHANNEL:TEXT in delivery order
};

TEST_F(ManagerTest, RoutingTable) {
  const RouteCase cases[] = {
      {"plain channel", nullptr, "a", {"a:m"}},
      {"missing channel", nullptr, "zz", {}},
      {"hive goes to the name before the first '#'", nullptr, "a#db#x", {"a:m"}},
      {"redirected: neither own handler nor links",
       [](LoggingManager& m) {
         ASSERT_EQ(m.LinkChannel("c", "a"), 0u);
         // Without this redirection the event would reach a and, over the link, c. With it, b
         // alone receives the event.
         ASSERT_EQ(m.RedirectChannel("a", "b"), 0u);
       },
       "a",
       {"b:m"}},
      {"link: events to b also reach a", [](LoggingManager& m) { ASSERT_EQ(m.LinkChannel("a", "b"), 0u); }, "b",
       {"b:m", "a:m"}},
      {"links in the order added, followed through",
       [](LoggingManager& m) {
         ASSERT_EQ(m.LinkChannel("c", "b"), 0u);
         ASSERT_EQ(m.LinkChannel("a", "b"), 0u);
         // An event to b is handled there, then follows b's links in turn: c passes it on to d,
         // and only then comes a. Hence b, d, a, with no line for c itself.
         ASSERT_EQ(m.RedirectChannel("c", "d"), 0u);
       },
       "b",
       {"b:m", "d:m", "a:m"}},
      {"link to a redirected channel",
       [](LoggingManager& m) {
         ASSERT_EQ(m.LinkChannel("a", "b"), 0u);
         ASSERT_EQ(m.RedirectChannel("a", "c"), 0u);
       },
       "b",
       {"b:m", "c:m"}},
      {"level below the channel's: links still followed",
       [](LoggingManager& m) {
         // The event has level 2, so a at level 3 does not handle it, while b, reached through the
         // link, applies its own level and does.
         ASSERT_EQ(m.SetLevel("a", 3), 0u);
         ASSERT_EQ(m.LinkChannel("b", "a"), 0u);
       },
       "a",
       {"b:m"}},
      {"selector", nullptr, "re:[ac]", {"a:m", "c:m"}},
      {"selector with a bad pattern", nullptr, "re:(", {}},
      {"mirror first, then the channel", [](LoggingManager& m) { m.SetMirrorChannel("d"); }, "a", {"d:m", "a:m"}},
      {"no mirror for a hive", [](LoggingManager& m) { m.SetMirrorChannel("d"); }, "a#h", {"a:m"}},
      {"mirror reached again through a link handles once",
       [](LoggingManager& m) {
         m.SetMirrorChannel("d");
         // The mirror d gets the event first, then a, whose link leads to d again; that second
         // visit adds no line.
         ASSERT_EQ(m.LinkChannel("d", "a"), 0u);
       },
       "a",
       {"d:m", "a:m"}},
      {"default channel for a null name",
       [](LoggingManager& m) { ASSERT_EQ(m.SetDefaultChannel("c"), 0u); },
       nullptr,
       {"c:m"}},
      {"default channel for an empty name",
       [](LoggingManager& m) { ASSERT_EQ(m.SetDefaultChannel("b"), 0u); },
       "",
       {"b:m"}},
      {"self marker", nullptr, SelfChannel, {}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one manager, so each starts by removing the channels and the mirror of the
    // one before. The default channel is not put back here, so a case that sends to a null or
    // empty name has to set it first.
    manager.RemoveAllChannels();
    manager.SetMirrorChannel("");
    Channels({"a", "b", "c", "d"});
    if (c.setUp) c.setUp(manager);
    // Drops what was recorded before the event, so that the comparison sees this delivery alone.
    journal.Take();
    Send(manager, c.channel, 2, "%s", "m");
    EXPECT_EQ(journal.Take(), c.expected);
  }
}

TEST_F(ManagerTest, FreshManagerCountsAccessesAndMakesNothing) {
  EXPECT_TRUE(manager.GetChannels().empty());
  EXPECT_FALSE(manager.CheckLevel("console", 1));
  for (int i = 0; i < 3; ++i) Send(manager, "curl", 1, "line %d", i);
  EXPECT_TRUE(manager.GetChannels().empty());
  // CheckLevel enters the name it was asked about with a count of 0, and only the three sends
  // raise a count.
  EXPECT_EQ(manager.GetAccessMap(), (LoggingManager::AccessMap{{"console", 0}, {"curl", 3}}));
}

TEST_F(ManagerTest, StatisticsCountEveryNameDeliveredTo) {
  Channels({"a", "b", "c"});
  ASSERT_EQ(manager.RedirectChannel("a", "b"), 0u);
  ASSERT_EQ(manager.LinkChannel("c", "b"), 0u);
  Send(manager, "a", 2, "x");
  Send(manager, "a#hive", 2, "y");
  Send(manager, "gone", 2, "z");
  // The first two events both go to a, as the hive is cut off, then by redirection to b and by b's
  // link to c, which makes 2 for each name. "gone" has no channel but is counted too.
  const LoggingManager::AccessMap map = manager.GetAccessMap();
  EXPECT_EQ(map.at("a"), 2u);
  EXPECT_EQ(map.at("b"), 2u);
  EXPECT_EQ(map.at("c"), 2u);
  EXPECT_EQ(map.at("gone"), 1u);
  unsigned long long used = 0;
  ASSERT_TRUE(manager.GetUsageCount("a", used));
  EXPECT_EQ(used, 0u);  // redirected: its back end never handles
  ASSERT_TRUE(manager.GetUsageCount("c", used));
  EXPECT_EQ(used, 2u);
  // Usage belongs to a channel's back end, so a name without a channel has none, although the
  // access map lists it.
  EXPECT_FALSE(manager.GetUsageCount("gone", used));
}

TEST_F(ManagerTest, CheckLevel) {
  Channels({"a"});
  ASSERT_EQ(manager.SetLevel("a", 3), 0u);
  // Level 0 passes on a channel at level 3, so it is not held against the threshold: it fails only
  // for a missing channel, or for a disabled one as at the end of this test. A selector gets false
  // even where a channel it matches would pass.
  struct Case {
    const char* channel;
    int level;
    bool expected;
  } cases[] = {
      {"a", 3, true}, {"a", 2, false}, {"a", 0, true}, {"a", 6, true},
      {"none", 0, false}, {"null", 5, true}, {"null", 1, false}, {"re:a", 3, false},
      {SelfChannel, 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager.CheckLevel(c.channel, c.level), c.expected) << (c.channel == SelfChannel ? "<self>" : c.channel)
                                                                  << " " << c.level;
  }
  // "null" was made on first use: a null back end at level 2.
  ChannelConfig* config = nullptr;
  ASSERT_EQ(manager.GetChannel("null", &config), 0u);
  // The configuration GetChannel hands out belongs to the caller, who has to delete it.
  const std::unique_ptr<ChannelConfig> owned(config);
  EXPECT_EQ(config->GetType(), ChannelTypeNull);
  EXPECT_EQ(config->level, 2);

  CustomConfig off;
  off.enabled = false;
  // Needed even for a disabled channel, since a custom configuration without a tracer is refused
  // with 2.
  off.SetTracer(&journal.Tracer("a").table);
  ASSERT_EQ(manager.TuneChannel("a", off), 0u);
  EXPECT_FALSE(manager.CheckLevel("a", 0));
}

TEST_F(ManagerTest, PredefinedChannelsAreMadeOnFirstUse) {
  Send(manager, nullptr, 2, "to the default channel");
  EXPECT_EQ(manager.GetChannels(), (Lines{"debugger"}));
  Send(manager, "panic", 2, "x");
  Send(manager, "null", 2, "x");
  // "panic" was made before "null" but is listed after it: the names come back sorted, not in
  // order of creation.
  EXPECT_EQ(manager.GetChannels(), (Lines{"debugger", "null", "panic"}));
  for (const char* name : {"debugger", "panic"}) {
    ChannelConfig* config = nullptr;
    ASSERT_EQ(manager.GetChannel(name, &config), 0u);
    const std::unique_ptr<ChannelConfig> owned(config);
    EXPECT_EQ(config->GetType(), ChannelTypeDebugger);
    EXPECT_EQ(config->flags, 0x1000f4u);
    EXPECT_TRUE(config->enabled);
  }
}

// A configuration of a type without back end.
class OddConfig : public BaseConfig<OddConfig, _log_null_channel_config, static_cast<ChannelType>(3)> {};

TEST_F(ManagerTest, CreateChannelRefusesExistingNamesAndUnknownTypes) {
  Channels({"a"});
  ASSERT_EQ(manager.SetLevel("a", 4), 0u);
  // This manager has no other thread, so the write lock CreateChannel expects is not needed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager.CreateChannel("a", NullConfig()), 5u);
  EXPECT_EQ(manager.TuneChannel("odd", OddConfig()), 7u);
  // This call also ends the capture, so both refused calls have to come before it.
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("!exists"), std::string::npos) << reports;
  EXPECT_NE(reports.find("Unsupported backend type"), std::string::npos) << reports;
  ChannelConfig* config = nullptr;
  ASSERT_EQ(manager.GetChannel("a", &config), 0u);
  const std::unique_ptr<ChannelConfig> owned(config);
  EXPECT_EQ(config->GetType(), ChannelTypeCustom);  // untouched
  EXPECT_EQ(config->level, 4);
  EXPECT_EQ(manager.GetChannels(), (Lines{"a"}));

  CustomConfig noTracer;
  EXPECT_EQ(manager.TuneChannel("b", noTracer), 2u);  // the back end refused it: no channel
  EXPECT_EQ(manager.GetChannels(), (Lines{"a"}));
}

TEST_F(ManagerTest, TraceEntryPointsCarryTextFieldsAndErrors) {
  Channels({"a"});
  const _log_event_field field{"f", u"v"};
  manager.Trace("a", 3, 7, 9, u"wide");
  manager.TraceWithFields("a#h", 5, 0, 0, u"t", &field, 1);
  // The pointer has to pass through the manager unread, as it leads to plain text and not to an
  // error object; the tracer then records that text.
  manager.TraceError("a", 6, reinterpret_cast<const _log_error_t*>("broken"));
  EXPECT_EQ(journal.Tracer("a").Calls(), (Lines{"trace a 3 7 9 [wide]", "fields a 5 f 1", "error a 6 broken"}));
}

// Critical events use the entry point's one static event; an event sent while it is busy (here from
// inside the handler of the first) is built on the stack and delivered all the same.
TEST_F(ManagerTest, CriticalEventWhileTheStaticOneIsBusy) {
  Channels({"a", "b"});
  int depth = 0;
  journal.Tracer("a").onCall = [&](const std::string&) {
    // Only the first call sends, and to b, which has no link back to a, so the nesting stops at
    // one level.
    if (depth++ == 0) Send(manager, "b", 5, "inner %d", 2);
  };
  Send(manager, "a", 5, "outer %d", 1);
  EXPECT_EQ(journal.Tracer("b").Calls(), (Lines{"trace b 5 0 0 [inner 2]"}));
  Send(manager, "b", 6, "again");
  EXPECT_EQ(journal.Tracer("b").Count(), 2u);
}

// An exception from a handler reaches the sender and leaves no lock behind.
TEST_F(ManagerTest, ThrowingHandlerReleasesTheLocks) {
  Channels({"a"});
  journal.Tracer("a").onCall = [](const std::string&) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(Send(manager, "a", 2, "x"), std::runtime_error);
  journal.Tracer("a").onCall = nullptr;
  // Removal runs on another thread, since a lock left behind might still admit the thread that
  // took it. The async policy matters: a deferred task would never become ready in wait_for.
  auto other = std::async(std::launch::async, [&] { return manager.RemoveChannel("a"); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the channel lock stayed taken";
  EXPECT_EQ(other.get(), 0u);
}

// A handler that removes the channel it is delivered through, and retypes the one linked to it: both
// back ends stay alive until the delivery is over (the AddressSanitizer build sees any later use).
TEST_F(ManagerTest, AHandlerMayRemoveTheChannelsItIsDeliveredThrough) {
  Channels({"a", "b"});
  ASSERT_EQ(manager.LinkChannel("b", "a"), 0u);  // every event of a reaches b too
  journal.Tracer("a").onCall = [&](const std::string&) {
    // Neither call may wait for the running delivery to end, because that delivery cannot end
    // before this handler returns.
    EXPECT_EQ(manager.RemoveChannel("a"), 0u);
    EXPECT_EQ(manager.TuneChannel("b", NullConfig()), 0u);  // b's custom back end goes
  };
  Send(manager, "a", 2, "x");
  journal.Tracer("a").onCall = nullptr;
  EXPECT_EQ(manager.GetChannels(), (Lines{"b"}));
  EXPECT_EQ(manager.RemoveChannel("b"), 0u);  // a writer without read sections: the retired ones go
  EXPECT_EQ(journal.Tracer("a").Count(), 1u);
  EXPECT_EQ(journal.Tracer("b").Count(), 0u);  // a null back end by the time the link was followed
}

TEST_F(ManagerTest, RedirectorReceivesEveryAsynchronousEvent) {
  struct Collector : BaseBackend<NullConfig, 0> {
    std::vector<std::string>* seen;
    explicit Collector(std::vector<std::string>* out) : seen(out) {}
    // The text is formatted here and stored as a string, because sendAsync ends the argument list
    // as soon as Log returns. The lines go to the test's own vector, which is still there after
    // the manager has let go of the collector.
    void HandleEvent(LogEvent& event) override {
      bool changed = false;
      seen->push_back(std::string(event.GetCommonData().channel) + "|" + event.GetHive() + "|" +
                      event.FormatMessageText(0, changed) + (event.IsAsync() ? "|async" : ""));
    }
    void BuildPropertyArray() override { ClearProperties(); }
  };
  Channels({"a"});
  auto sendAsync = [&](const char* channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    manager.Log(channel, 5, nullptr, format, args, true);
    va_end(args);
  };
  sendAsync("a", "dropped");  // no redirector yet
  std::vector<std::string> seen;
  ASSERT_TRUE(manager.InstallRedirector(std::make_unique<Collector>(&seen)));
  EXPECT_FALSE(manager.InstallRedirector(std::make_unique<Collector>(&seen)));
  // The event keeps the full name "a#db" and gives the hive separately. "nowhere" needs no channel
  // to arrive, and its missing hive leaves the empty field between the two bars.
  sendAsync("a#db", "async %d", 1);
  sendAsync("nowhere", "async %d", 2);
  EXPECT_EQ(seen, (Lines{"a#db|db|async 1|async", "nowhere||async 2|async"}));
  EXPECT_TRUE(journal.Lines().empty());  // asynchronous events are not routed to channels
  manager.ReleaseRedirector();
  sendAsync("a", "after");
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace Logging
