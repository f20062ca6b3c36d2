// Eight threads log while a ninth tunes, redirects, links and removes channels. Run under
// ThreadSanitizer too, where any unguarded change of shared state fails the test.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/ext/include/logging/log.h"
#include "logging/manager.h"
#include "logging/simple_backends.h"
#include "tests/logging/helpers/channels.h"

namespace Logging {
namespace {

using LoggingTest::Journal;
using LoggingTest::Send;

// The journal is a member and TearDown runs before members are destroyed, so the shared Logger is
// reset while the tracers its channels use still exist.
class ConcurrencyTest : public testing::Test {
 protected:
  Journal journal;
  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { LoggingTest::ResetLogger(); }
};

TEST_F(ConcurrencyTest, LoggingWhileChannelsChange) {
  constexpr int Loggers = 8;
  constexpr int Events = 400;
  constexpr int Changes = 200;
  for (const char* name : {"stable", "t1", "t2", "t3", "t4", LoggingTrace}) ASSERT_EQ(journal.Add(Logger, name), 0u);
  const _log_event_field field{"f", u"v"};

  // Holds the full number before the first thread starts, so the changing thread cannot read zero
  // while loggers are still to come.
  std::atomic<int> running{Loggers};
  std::vector<std::thread> threads;
  for (int t = 0; t < Loggers; ++t) {
    threads.emplace_back([&, t] {
      // Two threads share each channel under different hives: t = 1 gives "t2#h1" and t = 5 gives
      // "t2#h5".
      const std::string hive = "t" + std::to_string(t % 4 + 1) + "#h" + std::to_string(t);
      for (int i = 0; i < Events; ++i) {
        Send(Logger, "stable", 2, "%d/%d", t, i);
        Send(Logger, hive.c_str(), 1 + i % 6, "hive %d", i);  // levels 5 and 6 share the static event
        Send(Logger, i % 2 ? "re:t[12]" : nullptr, 2, "selector or default");
        // The test makes no channel "curl", so no tracer of the journal receives this event; the
        // access map counts it all the same.
        Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 3, "curl", "dropped %d", i);
        (void)Logging_CheckLevel(i % 3 ? "t2" : "null", 2);
        Logger.Trace("t3", 5, 1, 2, u"wide");
        Logger.TraceWithFields("t4", 2, 0, 0, u"t", &field, 1);
      }
      --running;
    });
  }
  int changesWhileLogging = 0;
  threads.emplace_back([&] {
    for (int i = 0; i < Changes; ++i) {
      const std::string name = "t" + std::to_string(i % 4 + 1);
      // The name follows i % 4, so a case that uses it hits the same channel in every round:
      // redirecting takes t2, linking takes t3, and t1 turns null in case 4 and custom again in
      // case 0.
      switch (i % 8) {
        case 0:
          EXPECT_EQ(journal.Add(Logger, name, 1 + i % 3), 0u);
          break;
        case 1:
          (void)Logger.RedirectChannel(name.c_str(), "t3");  // 4 when it closes a loop
          break;
        case 2:
          (void)Logger.LinkChannel(name.c_str(), "t4");  // 4 or 6 when refused
          break;
        // The level is 4 each time, as i % 8 == 3 makes i % 4 equal 3. The pattern has to match
        // whole names: a search would find "ta" in "stable" and raise it above the level 2 of its
        // events.
        case 3:
          (void)Logger.SetLevel("re:t.", 1 + i % 4);
          (void)Logger.SetProperty("t3", "p", std::to_string(i).c_str());
          break;
        case 4:
          (void)Logger.RemoveChannel(name.c_str());  // 6 when already gone
          (void)Logger.TuneChannel(name.c_str(), NullConfig());
          break;
        case 5:
          (void)Logger.SetDefaultChannel(i % 16 == 5 ? "t2" : STDDBGR_CHANNEL);
          (void)Logger.GetAccessMap();
          break;
        case 6:
          (void)Logger.RedirectChannel("re:t.", SelfChannel);
          (void)Logger.UnlinkChannel("re:t.", "t4");
          break;
        default:
          EXPECT_EQ(journal.Add(Logger, name), 0u);  // back to a custom channel, or retuned in place
          for (const std::string& channel : Logger.GetChannels()) (void)Logger.GetLinks(channel.c_str());
          break;
      }
      // How many changes overlap with logging depends on scheduling, so the number is only printed
      // and no check rests on it.
      if (running > 0) ++changesWhileLogging;
    }
  });
  for (auto& thread : threads) thread.join();

  // "stable" was never touched: every one of its events arrived.
  EXPECT_EQ(journal.Tracer("stable").Count(), static_cast<std::size_t>(Loggers * Events));
  const LoggingManager::AccessMap map = Logger.GetAccessMap();
  EXPECT_EQ(map.at("stable"), static_cast<std::uint32_t>(Loggers * Events));
  EXPECT_EQ(map.at("curl"), static_cast<std::uint32_t>(Loggers * Events));
  std::printf("changes made while the loggers ran: %d of %d\n", changesWhileLogging, Changes);
}

}  // namespace
}  // namespace Logging
