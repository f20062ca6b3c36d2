// Channel management on the process's manager, whose self-trace lines are recorded through a custom
// "logging-trace" channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "logging/manager.h"
#include "logging/simple_backends.h"
#include "tests/logging/helpers/channels.h"

namespace Logging {
namespace {

using LoggingTest::Journal;
using LoggingTest::Send;
using Lines = std::vector<std::string>;

// Drives the process-wide Logger through creating, tuning, redirecting, linking and removing
// channels, and compares return codes, resulting state and self-trace text. An event sent to
// Logger follows its redirections and links and ends as lines in the fixture's journal, which sits
// behind the custom channels. The manager's own trace lines reach the same journal through the
// logging-trace channel, so Traces and Receivers both take from it and the order of their calls
// matters. Tests therefore drop the lines their own set-up wrote before they compare traces.
class ManagementTest : public testing::Test {
 protected:
  // Shared by the test channels and the trace channel. TearDown runs before the fixture's members
  // are destroyed, so the manager has let go of its channels by the time the journal ends.
  Journal journal;

  void SetUp() override {
    LoggingTest::ResetLogger();
    // Return code 0 is success. Without this channel the trace comparisons in the tests would find
    // nothing to read.
    ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  }
  void TearDown() override { Logger.RemoveAllChannels(); }

  // A failed ASSERT here returns from this helper only; the calling test goes on with the channels
  // made so far. Each creation also writes a CreateChannel trace line.
  void Channels(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(journal.Add(Logger, name), 0u) << name;
  }
  // The self-trace lines written since the last call.
  Lines Traces() { return journal.TakeTextsOf(LoggingTrace); }
  // Which of the channels a..d receive an event sent to `channel`.
  Lines Receivers(const char* channel) {
    // Empties the journal so that only the lines of the event below are counted. Self-trace lines
    // not yet read are lost too, so a test that needs them must call Traces first.
    journal.Take();
    // Level 2 is the informational level that a channel accepts by default; a channel raised to
    // level 3 or 4 would not show up as a receiver.
    Send(Logger, channel, 2, "e");
    Lines receivers;
    for (const std::string& line : journal.Take()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that skips the manager's trace lines. The first character is enough to name a channel
      // because these names have one letter.
      if (line.rfind(LoggingTrace, 0) != 0) receivers.push_back(line.substr(0, 1));
    }
    // The order of delivery is kept, and a channel reached twice would be listed twice.
    return receivers;
  }
};

// Holds the call as a function so that it runs inside the loop, between two reads of the trace,
// and not while the table is being built.
struct RefusalCase {
  const char* name;
  std::function<unsigned()> call;
  // The codes used here: 2 for an invalid parameter, 6 for something that does not exist, 8 for a
  // missing property and 9 for a value of the wrong type.
  unsigned expected;
  const char* trace;  // null: none
};

TEST_F(ManagementTest, RefusalsAnswerTheirCodeAndTrace) {
  Channels({"a"});
  // Drops the line about the creation of a, which the first case would otherwise find in its
  // trace.
  Traces();
  const char* self = SelfChannel;
  // The cases share one channel, a, and each relies on the earlier ones having left it untouched.
  // A malformed name, a selector where one channel is needed, or the self name gives 2, while a
  // well-formed but unknown name such as zz gives 6. Where two names are passed, the trace tells
  // which of them was missing.
  const RefusalCase cases[] = {
      {"tune self", [&] { return Logger.TuneChannel(self, NullConfig()); }, 2, "TuneChannel: invalid param"},
      {"tune selector", [] { return Logger.TuneChannel("re:a", NullConfig()); }, 2, "TuneChannel: invalid param"},
      {"tune blank", [] { return Logger.TuneChannel("a b", NullConfig()); }, 2,
       "TuneChannel: invalid channel name - a b"},
      {"tune tab", [] { return Logger.TuneChannel("a\tb", NullConfig()); }, 2,
       "TuneChannel: invalid channel name - a\tb"},
      {"tune hive", [] { return Logger.TuneChannel("a#b", NullConfig()); }, 2,
       "TuneChannel: invalid channel name - a#b"},
      {"panic as null", [] { return Logger.TuneChannel("panic", NullConfig()); }, 2,
       "TuneChannel: not allowed type(0) for panic channel"},
      {"panic as custom", [] { return Logger.TuneChannel("panic", CustomConfig()); }, 2,
       "TuneChannel: not allowed type(6) for panic channel"},
      {"remove self", [&] { return Logger.RemoveChannel(self); }, 2, "RemoveChannel: invalid param"},
      {"remove missing", [] { return Logger.RemoveChannel("zz"); }, 6, "RemoveChannel: channel does not exist zz"},
      {"level self", [&] { return Logger.SetLevel(self, 3); }, 2, "SetLevel: invalid param"},
      {"level missing", [] { return Logger.SetLevel("zz", 3); }, 6, "SetLevel: channel does not exist zz"},
      {"default empty", [] { return Logger.SetDefaultChannel(""); }, 2, "SetDefaultChannel: invalid param"},
      {"default selector", [] { return Logger.SetDefaultChannel("re:a"); }, 2, "SetDefaultChannel: invalid param"},
      {"default missing", [] { return Logger.SetDefaultChannel("zz"); }, 6,
       "SetDefaultChannel: channel does not exist zz"},
      {"redirect from self", [&] { return Logger.RedirectChannel(self, "a"); }, 2, "RedirectChannel: invalid param"},
      {"redirect to selector", [] { return Logger.RedirectChannel("a", "re:a"); }, 2,
       "RedirectChannel: invalid param"},
      {"redirect from missing", [] { return Logger.RedirectChannel("zz", "a"); }, 6,
       "RedirectChannel: no such channel (from) zz"},
      {"redirect to missing", [] { return Logger.RedirectChannel("a", "zz"); }, 6,
       "RedirectChannel: no such channel (to) zz"},
      {"link to self", [&] { return Logger.LinkChannel("a", self); }, 2, "LinkChannel: invalid param"},
      {"link from missing", [] { return Logger.LinkChannel("zz", "a"); }, 6, "LinkChannel: no such channel (from) zz"},
      {"link to missing", [] { return Logger.LinkChannel("a", "zz"); }, 6, "LinkChannel: no such channel (to) zz"},
      {"unlink to selector", [] { return Logger.UnlinkChannel("a", "re:a"); }, 2, "LinkChannel: invalid param"},
      {"unlink to missing", [] { return Logger.UnlinkChannel("a", "zz"); }, 6, "UnlinkChannel: channel does not exist"},
      {"unlink from missing", [] { return Logger.UnlinkChannel("zz", "a"); }, 6, "LinkChannel: no such channel zz"},
      {"unlink not linked", [] { return Logger.UnlinkChannel("a", "a"); }, 6,
       "UnlinkChannel: unlink a from a. Failed rc=6"},
      {"get property self", [&] {
         std::string value;
         return Logger.GetProperty(self, "x", value);
       },
       2, "GetProperty: invalid param"},
      {"get dword selector", [] {
         unsigned value = 0;
         return Logger.GetDWordProperty("re:a", "x", value);
       },
       2, "GetDWordProperty: invalid param"},
      {"get property missing", [] {
         std::string value;
         // Reading from a missing channel leaves no trace line, whereas setting a property on one
         // does.
         return Logger.GetProperty("zz", "x", value);
       },
       6, nullptr},
      {"get channel selector", [] {
         ChannelConfig* config = nullptr;
         // This selector is refused silently, although GetDWordProperty above traces the same
         // name.
         return Logger.GetChannel("re:a", &config);
       },
       2, nullptr},
      {"get channel missing", [] {
         ChannelConfig* config = nullptr;
         return Logger.GetChannel("zz", &config);
       },
       6, nullptr},
      {"set property self", [&] { return Logger.SetProperty(self, "x", "1"); }, 2, "SetProperty: invalid param"},
      {"set property missing", [] { return Logger.SetProperty("zz", "x", "1"); }, 6,
       "SetProp: channel does not exist zz"},
      {"set property not a number", [] { return Logger.SetProperty("a", "x", "abc"); }, 9,
       "SetProp: channel=a x=abc. Failed rc=9"},
      {"clear missing property", [] { return Logger.SetProperty("a", "x", nullptr); }, 8,
       "SetProp: channel=a x=<clear>. Failed rc=8"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
    // Compares the whole list, so a second line fails the case as well. Reading it also empties
    // it, which keeps one case's trace out of the next.
    EXPECT_EQ(Traces(), c.trace ? Lines{c.trace} : Lines{});
  }
  // The list is in name order, not creation order: logging-trace was added first but comes after
  // a.
  EXPECT_EQ(Logger.GetChannels(), (Lines{"a", LoggingTrace}));  // no refusal changed the table
}

// These calls have no return code for a bad name, so the answer is empty or false and the trace
// line is the only sign of the refusal.
TEST_F(ManagementTest, QueriesOfInvalidNamesAreEmpty) {
  Channels({"a"});
  Traces();
  unsigned long long count = 0;
  EXPECT_EQ(Logger.GetRedirect("re:a"), "");
  EXPECT_TRUE(Logger.GetLinks(SelfChannel).empty());
  EXPECT_TRUE(Logger.GetPropertyName("re:a", false).empty());
  EXPECT_FALSE(Logger.GetUsageCount(SelfChannel, count));
  // The self name is refused even with the second argument true, which is what lets a selector
  // through further down.
  EXPECT_FALSE(Logger.ChannelExists(SelfChannel, true));
  EXPECT_FALSE(Logger.ChannelExists("", false));
  EXPECT_FALSE(Logger.ChannelExists("re:a", false));
  EXPECT_FALSE(Logger.CheckLevel("re:a", 1));
  // Eight refused calls give eight lines in call order; the three ChannelExists lines belong to
  // the self name, the empty name and the selector.
  EXPECT_EQ(Traces(), (Lines{"GetRedirect: invalid param", "GetLinks: invalid param",
                             "GetPropertyName: invalid param", "GetUsageCount: invalid param",
                             "ChannelExists: invalid param", "ChannelExists: invalid param",
                             "ChannelExists: invalid param", "CheckLevel: invalid param"}));
  EXPECT_TRUE(Logger.ChannelExists("re:a", true));
  EXPECT_TRUE(Logger.ChannelExists("a", false));
  // An unknown but valid name is an ordinary false answer, not an invalid parameter.
  EXPECT_FALSE(Logger.ChannelExists("zz", false));
}

TEST_F(ManagementTest, ChangesAreTraced) {
  Traces();
  ASSERT_EQ(journal.Add(Logger, "a"), 0u);
  ASSERT_EQ(journal.Add(Logger, "b"), 0u);
  ASSERT_EQ(Logger.SetLevel("a", 3), 0u);
  ASSERT_EQ(Logger.RedirectChannel("a", "b"), 0u);
  // Redirecting to the self name clears the redirection. It has to happen before the link below,
  // because linking a channel to the one it is redirected to is refused as a loop with code 4.
  ASSERT_EQ(Logger.RedirectChannel("a", SelfChannel), 0u);
  ASSERT_EQ(Logger.LinkChannel("a", "b"), 0u);
  ASSERT_EQ(Logger.UnlinkChannel("a", "b"), 0u);
  ASSERT_EQ(Logger.SetDefaultChannel("a"), 0u);
  ASSERT_EQ(Logger.SetProperty("a", "x", "0x10"), 0u);
  ASSERT_EQ(Logger.RemoveChannel("b"), 0u);
  // One line per successful change, in call order. The property line shows the value as it was
  // typed, not as a number.
  EXPECT_EQ(Traces(), (Lines{"CreateChannel: a (custom)", "CreateChannel: b (custom)", "SetLevel: a level=3",
                             "RedirectChannel: a->b", "RedirectChannel: Remove redirection of channel a",
                             "LinkChannel: a linked to b", "UnlinkChannel: unlink a from b", "SetDefaultChannel: a",
                             "SetProp: channel=a x=0x10", "RemoveChannel: b"}));
  unsigned value = 0;
  EXPECT_EQ(Logger.GetDWordProperty("a", "x", value), 0u);
  // The text 0x10 was read as hexadecimal, giving 16.
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(Logger.GetPropertyName("a", true), (Lines{"x"}));
}

TEST_F(ManagementTest, DefaultChannel) {
  Channels({"a"});
  EXPECT_EQ(Logger.GetDefaultChannel(), "debugger");
  // A failed change must leave the previous default in place, as the next line checks.
  EXPECT_EQ(Logger.SetDefaultChannel("zz"), 6u);
  EXPECT_EQ(Logger.GetDefaultChannel(), "debugger");
  ASSERT_EQ(Logger.SetDefaultChannel("a"), 0u);
  // An empty channel name sends the event to the default channel.
  EXPECT_EQ(Receivers(""), (Lines{"a"}));
  ASSERT_EQ(Logger.RemoveChannel("a"), 0u);
  // A custom channel cannot be made again by the manager, so removing it while it is the default
  // brings back debugger.
  EXPECT_EQ(Logger.GetDefaultChannel(), "debugger");
  // A predefined default stays when its channel goes: it is made again on use.
  ASSERT_EQ(Logger.SetDefaultChannel("null"), 0u);
  ASSERT_EQ(Logger.RemoveChannel("null"), 0u);
  EXPECT_EQ(Logger.GetDefaultChannel(), "null");
  // A null name also means the default channel. The list below then shows null present again after
  // its removal.
  EXPECT_TRUE(Logger.CheckLevel(nullptr, 2));
  EXPECT_EQ(Logger.GetChannels(), (Lines{LoggingTrace, "null"}));
}

TEST_F(ManagementTest, RedirectionsStayFreeOfLoops) {
  Channels({"a", "b", "c"});
  ASSERT_EQ(Logger.RedirectChannel("a", "b"), 0u);
  Traces();
  // The redirection a->b exists, so b->a would close a circle and gets code 4. The checks that
  // follow show that the refusal changed neither side.
  EXPECT_EQ(Logger.RedirectChannel("b", "a"), 4u);
  EXPECT_EQ(Traces(), (Lines{"RedirectChannel: invalid redirection b->a"}));
  EXPECT_EQ(Logger.GetRedirect("b"), "");
  EXPECT_EQ(Logger.GetRedirect("a"), "b");
  // Naming a channel as its own target is a loop, unlike SelfChannel, which clears the
  // redirection.
  EXPECT_EQ(Logger.RedirectChannel("c", "c"), 4u);
  // A redirected event reaches the target in place of the channel it was sent to.
  EXPECT_EQ(Receivers("a"), (Lines{"b"}));
  ASSERT_EQ(Logger.RedirectChannel("a", SelfChannel), 0u);
  EXPECT_EQ(Logger.GetRedirect("a"), "");
  EXPECT_EQ(Receivers("a"), (Lines{"a"}));
  // A missing predefined target is made.
  ASSERT_EQ(Logger.RedirectChannel("c", "null"), 0u);
  EXPECT_EQ(Logger.GetRedirect("c"), "null");
}

TEST_F(ManagementTest, LinksStayFreeOfLoops) {
  Channels({"a", "b", "c", "d"});
  ASSERT_EQ(Logger.LinkChannel("a", "b"), 0u);
  // Linking a to b makes a receive what is sent to b, after b itself; nothing flows the other way.
  EXPECT_EQ(Receivers("b"), (Lines{"b", "a"}));
  Traces();
  EXPECT_EQ(Logger.LinkChannel("b", "a"), 4u);
  EXPECT_EQ(Traces(), (Lines{"LinkChannel: invalid link b->a"}));
  EXPECT_TRUE(Logger.GetLinks("a").empty());
  // Adding the same link twice is an error with code 6, not a silent success.
  EXPECT_EQ(Logger.LinkChannel("a", "b"), 6u);
  EXPECT_EQ(Traces(), (Lines{"LinkChannel: add link a->b error 6h"}));
  EXPECT_EQ(Logger.UnlinkChannel("c", "b"), 6u);

  // Two channels that both link a third, both linked to a fourth: two paths to the third.
  Logger.RemoveAllChannels();
  // RemoveAllChannels took logging-trace away as well, so this part checks codes and receivers,
  // not traces.
  Channels({"a", "b", "c", "d"});
  ASSERT_EQ(Logger.LinkChannel("c", "a"), 0u);
  ASSERT_EQ(Logger.LinkChannel("c", "b"), 0u);
  ASSERT_EQ(Logger.LinkChannel("a", "d"), 0u);
  // No circle here, but c already hears d through a. With b linked too, d would reach c by d->a->c
  // and d->b->c, so the second path is refused with 4.
  EXPECT_EQ(Logger.LinkChannel("b", "d"), 4u);
  EXPECT_EQ(Logger.GetLinks("d"), (Lines{"a"}));
  // Links are followed onward: d passes the event to a, and a passes it to c, which has no direct
  // link to d.
  EXPECT_EQ(Receivers("d"), (Lines{"d", "a", "c"}));
}

TEST_F(ManagementTest, SelectorsActOnEveryMatchingChannel) {
  Channels({"t1", "t2", "u"});
  // Matches t1 and t2 but not u. Level 4 then turns away level 3 on the two matching channels.
  ASSERT_EQ(Logger.SetLevel("re:t.", 4), 0u);
  EXPECT_FALSE(Logger.CheckLevel("t1", 3));
  EXPECT_FALSE(Logger.CheckLevel("t2", 3));
  EXPECT_TRUE(Logger.CheckLevel("u", 3));
  ASSERT_EQ(Logger.SetProperty("re:t.*", "n", "7"), 0u);
  unsigned value = 0;
  EXPECT_EQ(Logger.GetDWordProperty("t2", "n", value), 0u);
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(Logger.RedirectChannel("re:t.", "u"), 0u);
  EXPECT_EQ(Logger.GetRedirect("t1"), "u");
  EXPECT_EQ(Logger.GetRedirect("t2"), "u");
  ASSERT_EQ(Logger.LinkChannel("re:t.", "u"), 4u);  // t1 is redirected to u: a loop
  Traces();
  ASSERT_EQ(Logger.RemoveChannel("re:t."), 0u);
  EXPECT_EQ(Traces(), (Lines{"RemoveChannel: t1", "RemoveChannel: t2"}));
  // logging-trace stays although it contains "tr", which a search inside the name would have found
  // for this pattern.
  EXPECT_EQ(Logger.GetChannels(), (Lines{LoggingTrace, "u"}));
  EXPECT_EQ(Logger.RemoveChannel("re:t."), 6u);
  EXPECT_EQ(Traces(), (Lines{"RemoveChannel: channel does not exist re:t."}));
  // A pattern that does not compile is reported and then treated as one that matches nothing,
  // hence code 6 and two trace lines.
  EXPECT_EQ(Logger.RemoveChannel("re:("), 6u);
  const Lines traces = Traces();
  // Stops the test here if a line is missing, since both elements are indexed next.
  ASSERT_EQ(traces.size(), 2u);
  // Only the beginning is compared because the rest is the standard library's own message.
  EXPECT_EQ(traces[0].rfind("regex_error caught: ", 0), 0u) << traces[0];
  EXPECT_EQ(traces[1], "RemoveChannel: channel does not exist re:(");
}

TEST_F(ManagementTest, RemovingAChannelRemovesLinksAndRedirectionsToIt) {
  Channels({"a", "b", "c"});
  ASSERT_EQ(Logger.LinkChannel("b", "a"), 0u);
  ASSERT_EQ(Logger.LinkChannel("c", "a"), 0u);
  ASSERT_EQ(Logger.RedirectChannel("c", "b"), 0u);
  // b is both linked to a and the target of c's redirection, so one removal has to clean up two
  // kinds of reference.
  ASSERT_EQ(Logger.RemoveChannel("b"), 0u);
  EXPECT_EQ(Logger.GetLinks("a"), (Lines{"c"}));
  EXPECT_EQ(Logger.GetRedirect("c"), "");
  // c receives the event itself again, which shows that its redirection to the removed b is gone.
  EXPECT_EQ(Receivers("a"), (Lines{"a", "c"}));
}

TEST_F(ManagementTest, RetuningKeepsOrDropsTheGraph) {
  Channels({"a", "b", "c", "d"});
  ASSERT_EQ(Logger.LinkChannel("b", "a"), 0u);
  ASSERT_EQ(Logger.RedirectChannel("a", "d"), 0u);
  // Now a has a link from b, a redirection to d and a link of its own to c, so each kind can be
  // checked separately after tuning.
  ASSERT_EQ(Logger.LinkChannel("a", "c"), 0u);
  // Same type: reconfigured in place, links and redirection kept.
  ASSERT_EQ(journal.Add(Logger, "a", 4), 0u);
  EXPECT_EQ(Logger.GetLinks("a"), (Lines{"b"}));
  EXPECT_EQ(Logger.GetRedirect("a"), "d");
  // The new level 4 is in force, so the channel really was reconfigured while its graph stayed.
  EXPECT_FALSE(Logger.CheckLevel("a", 3));
  // Another type: a new back end without them; others' links to its name stay.
  ConsoleConfig console;
  console.enabled = false;
  ASSERT_EQ(Logger.TuneChannel("a", console), 0u);
  EXPECT_TRUE(Logger.GetLinks("a").empty());
  EXPECT_EQ(Logger.GetRedirect("a"), "");
  // The link from a to c is kept with c by name, so replacing a does not break it, while links
  // held by a itself are lost.
  EXPECT_EQ(Logger.GetLinks("c"), (Lines{"a"}));
  ChannelConfig* config = nullptr;
  ASSERT_EQ(Logger.GetChannel("a", &config), 0u);
  // GetChannel hands the configuration to the caller, who must free it.
  const std::unique_ptr<ChannelConfig> owned(config);
  EXPECT_EQ(config->GetType(), ChannelTypeConsole);
  // The panic channel takes the debugger and console types.
  EXPECT_EQ(Logger.TuneChannel("panic", DebuggerConfig()), 0u);
  // The null and custom types are refused for panic in the refusal table above.
  EXPECT_EQ(Logger.TuneChannel("panic", ConsoleConfig()), 0u);
}

TEST_F(ManagementTest, PropertiesOfPredefinedAndMissingChannels) {
  std::string value;
  EXPECT_EQ(Logger.GetProperty("debugger", "x", value), 8u);  // made, but has no such property
  EXPECT_EQ(Logger.GetChannels(), (Lines{"debugger", LoggingTrace}));
  // zz is not a predefined name, so it is not made on use and the answer is 6, not the 8 of an
  // existing channel without the property.
  EXPECT_EQ(Logger.GetProperty("zz", "x", value), 6u);
  EXPECT_EQ(Logger.SetProperty("panic", "x", "5"), 0u);  // made on first use too
  EXPECT_EQ(Logger.GetProperty("panic", "x", value), 0u);
  EXPECT_EQ(value, "5");
  EXPECT_EQ(Logger.GetChannels(), (Lines{"debugger", LoggingTrace, "panic"}));
}

}  // namespace
}  // namespace Logging
