// The LogScope back end: its queue and worker thread, the numbered series of its writers, its
// properties and configurations, and many threads logging through the manager at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logging/gz_compressor.h"
#include "logging/logscope_backend.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/file_rig.h"
#include "tests/logging/helpers/logscope_rig.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Exists;
using LoggingTest::ThreadCount;
using LoggingTest::Post;
using LoggingTest::ScopeConfig;
using LoggingTest::SeriesFile;
using LoggingTest::SplitLines;
using LoggingTest::Zcat;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

std::string Property(Backend& backend, const char* name) {
  std::string value;
  const unsigned rc = backend.GetProperty(name, value);
  return rc == 0 ? value : "rc=" + std::to_string(rc);
}

class LogScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    LoggingTest::ResetLogger();
    GzCompressor::Drain();
  }
  void TearDown() override {
    Logger.RemoveAllChannels();
    GzCompressor::Drain();
  }

  TestSupport::TempDir dir;
};

TEST(LogScopeChunkTest, ChunksEndBelowTheLimitOrWithTheLineThatReachesIt) {
  struct Case {
    std::vector<unsigned long> sizes;
    unsigned long maxSize;
    bool allowOneOver;
    unsigned long chunk;
    std::vector<unsigned long> left;
  };
  const Case cases[] = {
      {{400, 400, 400}, 1000, false, 800, {400}},
      {{400, 400, 400}, 1000, true, 1200, {}},
      {{5000}, 1000, false, 5000, {}},
      {{5000, 10}, 1000, true, 5000, {10}},  // a long first line is its own chunk
      {{100, 100, 800}, 1000, false, 200, {800}},  // reaching the limit is not staying below it
      {{100, 100, 800, 1}, 1000, true, 1000, {1}},
      {{999, 1}, 1000, false, 999, {1}},
      {{}, 1000, true, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned long> sizes = c.sizes;
    EXPECT_EQ(LogScopeBackend::LogWriter::GetNextChunk(sizes, c.maxSize, c.allowOneOver), c.chunk)
        << c.sizes.size() << " lines, limit " << c.maxSize;
    EXPECT_EQ(sizes, c.left);
  }
}

TEST_F(LogScopeTest, NamesAndPropertiesOfTheSeries) {
  struct Case {
    unsigned compress;
    const char* file0;
    const char* file3;
  };
  const Case cases[] = {
      {1, "app.0.log.gz", "app.3.log.gz"},
      {0, "app.0.log", "app.3.log"},
      {2, "app.0.log", "app.3.log.gz"},  // file 0 stays plain
  };
  for (const Case& c : cases) {
    LogScopeBackend backend("");
    ASSERT_EQ(backend.SetConfig("chan", ScopeConfig(dir.path(), c.compress)), 0u);
    EXPECT_EQ(Property(backend, "log-file-3"), dir / c.file3);
    EXPECT_EQ(Property(backend, "currentFile"), dir / c.file0);
    EXPECT_EQ(Property(backend, "log-file-1000"), dir / (std::string("app.1000") + (c.file3 + 5)));
    EXPECT_EQ(Property(backend, "homeDir"), dir.path() + "/");
    backend.StopChannel();
  }

  LogScopeBackend backend(dir.path());
  LogScopeConfig config = ScopeConfig("", 1, 5000, 4);
  config.prefix.clear();
  config.extension = "txt";
  ASSERT_EQ(backend.SetConfig("chan", config), 0u);
  const std::vector<std::string> names = backend.GetPropertyName(false);
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "prefix", "extension", "maxSize", "maxFiles",
                                             "number-of-logs", "compress", "oneday", "homeDir", "currentFile",
                                             "maxBuffer", "numRelocations", "queued", "readLog"}));
  EXPECT_EQ(Property(backend, "prefix"), "chan");  // the channel's name when none is configured
  EXPECT_EQ(Property(backend, "currentFile"), dir / "chan.0.txt.gz");
  EXPECT_EQ(Property(backend, "maxFiles"), "4");
  EXPECT_EQ(Property(backend, "number-of-logs"), "4");
  EXPECT_EQ(Property(backend, "compress"), "1");

  for (const char* name : {"folder", "prefix", "compress", "homeDir", "currentFile", "maxBuffer", "queued", "readLog"})
    EXPECT_EQ(backend.SetProperty(name, "7"), static_cast<unsigned>(LOGGING_RC_READ_ONLY)) << name;
  // Zero would leave no series or rotate at every line.
  for (const char* name : {"maxSize", "maxFiles", "number-of-logs"})
    EXPECT_EQ(backend.SetProperty(name, "0"), static_cast<unsigned>(LOGGING_RC_INVALID_PARAM)) << name;
  EXPECT_EQ(Property(backend, "maxSize"), "5000");
  EXPECT_EQ(backend.SetProperty("number-of-logs", "6"), 0u);
  EXPECT_EQ(Property(backend, "maxFiles"), "6");
  EXPECT_EQ(backend.SetProperty("maxSize", "9000"), 0u);
  EXPECT_EQ(Property(backend, "maxSize"), "9000");
  backend.StopChannel();

  // Without a writer the files have no names and nothing can be read.
  LogScopeConfig disabled = ScopeConfig(dir.path(), 1);
  disabled.enabled = false;
  ASSERT_EQ(backend.SetConfig("chan", disabled), 0u);
  EXPECT_EQ(Property(backend, "log-file-0"), "rc=13");
  EXPECT_EQ(Property(backend, "currentFile"), "");
  std::string text;
  EXPECT_EQ(backend.ReadLog(1, text, 0), 13u);
}

TEST_F(LogScopeTest, InvalidConfigurationsAreRefusedAndTheRunningServiceGoesOn) {
  struct Case {
    unsigned maxSize;
    unsigned maxFiles;
    bool enabled;
    unsigned rc;
  };
  const Case cases[] = {
      {1000, 0, true, LOGGING_RC_INVALID_PARAM},
      {1000, 0, false, LOGGING_RC_INVALID_PARAM},
      {0, 3, true, LOGGING_RC_INVALID_PARAM},
      {0, 3, false, LOGGING_RC_NOERROR},  // a disabled channel writes nothing
  };
  for (const Case& c : cases) {
    LogScopeBackend backend("");
    LogScopeConfig config = ScopeConfig(dir.path(), 0, c.maxSize, c.maxFiles);
    config.enabled = c.enabled;
    EXPECT_EQ(backend.SetConfig("chan", config), c.rc) << c.maxSize << " " << c.maxFiles << " " << c.enabled;
  }

  // A refused reconfiguration leaves the running channel as it was: lines are still written, and a
  // critical line returns once it is in the file.
  LoggingTest::RunWithWatchdog([&] {
    LogScopeBackend backend("");
    ASSERT_EQ(backend.SetConfig("chan", ScopeConfig(dir.path(), 0)), 0u);
    Post(backend, 2, "before");
    EXPECT_EQ(backend.SetConfig("chan", ScopeConfig(dir.path(), 0, 0)), static_cast<unsigned>(LOGGING_RC_INVALID_PARAM));
    EXPECT_EQ(backend.SetConfig("chan", ScopeConfig(dir.path(), 0, 10, 0)),
              static_cast<unsigned>(LOGGING_RC_INVALID_PARAM));
    Post(backend, 5, "critical");
    EXPECT_EQ(ReadFile(SeriesFile(dir.path(), 0, false)), "before\ncritical\n");
    backend.StopChannel();
  });

  // A channel that no worker serves neither queues lines nor waits for one.
  LoggingTest::RunWithWatchdog([&] {
    LogScopeBackend backend("");
    LogScopeConfig disabled = ScopeConfig(dir.path(), 0);
    disabled.enabled = false;
    ASSERT_EQ(backend.SetConfig("chan", disabled), 0u);
    EXPECT_EQ(backend.SetConfig("chan", ScopeConfig(dir.path(), 0, 0)), static_cast<unsigned>(LOGGING_RC_INVALID_PARAM));
    Post(backend, 5, "nowhere");
    EXPECT_EQ(Property(backend, "queued"), "0");
  });
}

TEST_F(LogScopeTest, ACriticalLineIsInTheFileWhenItsCallReturns) {
  for (const unsigned compress : {0u, 1u}) {
    TestSupport::TempDir folder;
    LogScopeBackend backend("");
    ASSERT_EQ(backend.SetConfig("chan", ScopeConfig(folder.path(), compress)), 0u);
    for (int i = 0; i < 100; ++i) Post(backend, 2, "line %d", i);
    Post(backend, 5, "the end");
    const std::string path = SeriesFile(folder.path(), 0, compress == 1);
    const std::string text = compress == 1 ? Zcat(path) : ReadFile(path);
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 101u) << compress;
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines.back(), "the end");
    EXPECT_EQ(Property(backend, "queued"), "0");
    backend.StopChannel();
  }
}

TEST_F(LogScopeTest, HolesAreClosedBeforeRotationDropsTheOldest) {
  const std::string folder = dir.path();
  WriteFile(SeriesFile(folder, 0, false), "zero\n");
  WriteFile(SeriesFile(folder, 1, false), "one\n");
  WriteFile(SeriesFile(folder, 4, false), "four\n");
  LogScopeBackend backend("");
  ASSERT_EQ(backend.SetConfig("chan", ScopeConfig(folder, 0, 10, 6)), 0u);
  // Files 0, 1 and 4 became 0, 1 and 2.
  EXPECT_EQ(ReadFile(SeriesFile(folder, 2, false)), "four\n");
  EXPECT_FALSE(Exists(SeriesFile(folder, 4, false)));

  Post(backend, 5, "0123456789");  // file 0 passes 10 bytes with this line and is rotated
  backend.StopChannel();
  EXPECT_EQ(ReadFile(SeriesFile(folder, 0, false)), "");
  EXPECT_EQ(ReadFile(SeriesFile(folder, 1, false)), "zero\n0123456789\n");
  EXPECT_EQ(ReadFile(SeriesFile(folder, 2, false)), "one\n");
  EXPECT_EQ(ReadFile(SeriesFile(folder, 3, false)), "four\n");
  EXPECT_FALSE(Exists(SeriesFile(folder, 4, false)));
}

TEST_F(LogScopeTest, TheSecondChannelWithAPrefixUsesItsAddress) {
  LoggingTest::Journal journal;
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  LogScopeBackend first("");
  LogScopeBackend second("");
  ASSERT_EQ(first.SetConfig("one", ScopeConfig(dir.path(), 1)), 0u);
  ASSERT_EQ(second.SetConfig("two", ScopeConfig(dir.path(), 1)), 0u);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&second));
  EXPECT_EQ(Property(first, "prefix"), "app");
  EXPECT_EQ(Property(second, "prefix"), address);
  EXPECT_EQ(Property(second, "currentFile"), dir / (std::string(address) + ".0.log.gz"));
  const std::string trace = std::string(LoggingTrace) +
                            ":!!! Two LogScope backends with the same prefix. Using autogenerated prefix: " + address;
  const std::vector<std::string> lines = journal.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), trace), 1) << testing::PrintToString(lines);
  first.StopChannel();
  second.StopChannel();
  Logger.RemoveAllChannels();  // the journal's channel goes before the journal
}

TEST_F(LogScopeTest, OneWorkerServesAllChannelsAndEndsWithTheLast) {
  const int before = ThreadCount();
  {
    LogScopeBackend a("");
    LogScopeBackend b("");
    LogScopeConfig config = ScopeConfig(dir.path(), 0);
    config.prefix = "a";
    ASSERT_EQ(a.SetConfig("a", config), 0u);
    EXPECT_EQ(ThreadCount(), before + 1);
    config.prefix = "b";
    ASSERT_EQ(b.SetConfig("b", config), 0u);
    EXPECT_EQ(ThreadCount(), before + 1);
    Post(a, 5, "to a");
    Post(b, 5, "to b");
    a.StopChannel();
    EXPECT_EQ(ThreadCount(), before + 1);
    Post(b, 5, "b goes on");
    b.StopChannel();
    EXPECT_EQ(ThreadCount(before), before);
    EXPECT_EQ(ReadFile(dir / "a.0.log"), "to a\n");
    EXPECT_EQ(ReadFile(dir / "b.0.log"), "to b\nb goes on\n");
    // A new channel starts a new worker.
    config.prefix = "c";
    ASSERT_EQ(a.SetConfig("c", config), 0u);
    EXPECT_EQ(ThreadCount(), before + 1);
  }
  EXPECT_EQ(ThreadCount(before), before);
}

TEST_F(LogScopeTest, TheStatisticsLineDoesNotComeBackToItself) {
  // The statistics line is due at the first line (ten minutes after the clock's start).
  LoggingTest::ManualClock clock(std::time(nullptr), 5000000);
  ASSERT_EQ(Logger.TuneChannel(LoggingTrace, ScopeConfig(dir.path(), 0)), 0u);
  LoggingTest::RunWithWatchdog([] {
    LogTrace("first");
    LogTrace("second");
  });
  ASSERT_EQ(Logger.RemoveChannel(LoggingTrace), 0u);
  const std::vector<std::string> lines = SplitLines(ReadFile(SeriesFile(dir.path(), 0, false)));
  int statistics = 0;
  for (const std::string& line : lines) statistics += line.rfind("LogScope(logging-trace): queueSize=", 0) == 0;
  EXPECT_EQ(statistics, 1) << testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "second"), lines.end());
}

// Two LogScope channels whose statistics lines reach each other: "m" gets every line of the self-trace
// channel. The statistics period passes every 100 real microseconds, so each thread often writes one
// while it handles its own channel; held under the handler lock, that line would wait for the other
// channel's lock while the other thread, in that channel's handler, waited for this one's. A period per
// millisecond and 2,000 lines each met that window in about one run of five; these figures meet it in
// nearly every run.
TEST_F(LogScopeTest, StatisticsLinesOfLinkedChannelsDoNotDeadlock) {
  LoggingTest::ManualClock clock(std::time(nullptr));
  clock.RunFaster(6000000);
  ASSERT_EQ(Logger.TuneChannel(LoggingTrace, ScopeConfig(dir.path(), 0)), 0u);
  LogScopeConfig mine = ScopeConfig(dir.path(), 0);
  mine.prefix = "m";
  ASSERT_EQ(Logger.TuneChannel("m", mine), 0u);
  ASSERT_EQ(Logger.LinkChannel("m", LoggingTrace), 0u);
  constexpr int Lines = 20000;
  LoggingTest::RunWithWatchdog([] {
    std::thread own([] {
      for (int i = 0; i < Lines; ++i) LoggingTest::Send(Logger, "m", 2, "own %d", i);
    });
    std::thread traced([] {
      for (int i = 0; i < Lines; ++i) LogTrace("traced %d", i);
    });
    own.join();
    traced.join();
  });
  Logger.RemoveAllChannels();
  // Every line arrived, and each channel's statistics lines reached "m" too.
  std::map<std::string, int> counts;
  for (const std::string& line : SplitLines(ReadFile(dir / "m.0.log")))
    ++counts[line.substr(0, line.find_first_of(" (:"))];
  EXPECT_EQ(counts["own"], Lines);
  EXPECT_EQ(counts["traced"], Lines);
  EXPECT_GE(counts["LogScope"], 2);
  const std::vector<std::string> traceLines = SplitLines(ReadFile(SeriesFile(dir.path(), 0, false)));
  EXPECT_EQ(std::count_if(traceLines.begin(), traceLines.end(),
                          [](const std::string& line) { return line.rfind("traced ", 0) == 0; }),
            Lines);
}

TEST_F(LogScopeTest, FilesRotateWhenTheDayChanges) {
  const std::time_t start = std::time(nullptr);
  for (const unsigned compress : {0u, 1u}) {
    SCOPED_TRACE(compress);
    const bool gz = compress == 1;
    {
      LoggingTest::ManualClock clock(start);
      TestSupport::TempDir folder;
      LogScopeBackend backend("");
      LogScopeConfig config = ScopeConfig(folder.path(), compress);
      config.oneday = true;
      ASSERT_EQ(backend.SetConfig("chan", config), 0u);
      Post(backend, 5, "day one");
      clock.Set(LoggingTest::NextMidnight(start) + 30);
      Post(backend, 5, "day two a");
      Post(backend, 5, "day two b");
      clock.Set(LoggingTest::NextMidnight(LoggingTest::NextMidnight(start)) + 30);
      Post(backend, 5, "day three");
      backend.StopChannel();
      const auto text = [&](int index) {
        const std::string path = SeriesFile(folder.path(), index, gz);
        return gz ? Zcat(path) : ReadFile(path);
      };
      EXPECT_EQ(text(2), "day one\n");
      EXPECT_EQ(text(1), "day two a\nday two b\n");
      EXPECT_EQ(text(0), "day three\n");
    }
    // A file 0 last written yesterday is rotated by the first line after the start.
    TestSupport::TempDir folder;
    const std::string file0 = SeriesFile(folder.path(), 0, gz);
    int status = -1;
    TestSupport::RunCommand("printf 'old\\n' " + std::string(gz ? "| gzip -c " : "") + "> " +
                                TestSupport::ShellQuote(file0),
                            &status);
    ASSERT_EQ(status, 0);
    LoggingTest::Touch(file0, "yesterday");
    LogScopeBackend backend("");
    LogScopeConfig config = ScopeConfig(folder.path(), compress);
    config.oneday = true;
    ASSERT_EQ(backend.SetConfig("chan", config), 0u);
    Post(backend, 5, "new");
    backend.StopChannel();
    const std::string file1 = SeriesFile(folder.path(), 1, gz);
    EXPECT_EQ(gz ? Zcat(file1) : ReadFile(file1), "old\n");
    EXPECT_EQ(gz ? Zcat(file0) : ReadFile(file0), "new\n");
  }
}

TEST_F(LogScopeTest, ReadLogGivesTheLastLinesOfAFile) {
  for (const unsigned compress : {0u, 1u}) {
    TestSupport::TempDir folder;
    LogScopeBackend backend("");
    ASSERT_EQ(backend.SetConfig("chan", ScopeConfig(folder.path(), compress)), 0u);
    for (int i = 1; i <= 6; ++i) Post(backend, i == 6 ? 5 : 2, "line %d", i);
    std::string out;
    ASSERT_EQ(backend.ReadLog(2, out, 0), 0u);
    // The plain writer gives one line more, as the file back ends do.
    EXPECT_EQ(out, compress == 1 ? "line 5\nline 6\n" : "line 4\nline 5\nline 6\n") << compress;
    ASSERT_EQ(backend.ReadLog(0, out, 0), 0u);
    EXPECT_EQ(SplitLines(out).size(), 6u);
    EXPECT_EQ(backend.ReadLog(2, out, 7), static_cast<unsigned>(LOGGING_RC_NO_ACCESS));
    EXPECT_EQ(Property(backend, "readLog"), "3");
    backend.StopChannel();
  }
}

// Eight threads log through the manager at once; when the channel is removed every line is in the
// series once, each thread's lines in their order.
class LogScopeThreadsTest : public LogScopeTest, public testing::WithParamInterface<unsigned> {};

TEST_P(LogScopeThreadsTest, EveryLineOnceInThreadOrder) {
  constexpr int Threads = 8;
  constexpr int Lines = 10000;
  const unsigned compress = GetParam();
  // The compressed series rotates by compressed size.
  const unsigned maxSize = compress == 1 ? 32 * 1024 : 512 * 1024;
  ASSERT_EQ(Logger.TuneChannel("ls", ScopeConfig(dir.path(), compress, maxSize, 1000)), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < Lines; ++i)
        LoggingTest::Send(Logger, "ls", 2, "thread %d line %05d ........................................", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(Logger.RemoveChannel("ls"), 0u);
  GzCompressor::Drain();

  // The series from the oldest file to file 0.
  int last = 0;
  while (Exists(SeriesFile(dir.path(), last + 1, compress != 0))) ++last;
  std::string text;
  for (int index = last; index >= 0; --index) {
    const std::string path = SeriesFile(dir.path(), index, compress == 1 || (compress == 2 && index > 0));
    int status = 0;
    text += compress == 1 || (compress == 2 && index > 0) ? Zcat(path, &status) : ReadFile(path);
    ASSERT_EQ(status, 0) << path;
  }
  if (compress != 0) {
    EXPECT_GT(last, 0) << "the series was expected to rotate";
  }
  std::vector<int> next(Threads, 0);
  int foreign = 0;
  for (const std::string& line : SplitLines(text)) {
    int t = -1, i = -1;
    if (std::sscanf(line.c_str(), "thread %d line %d", &t, &i) != 2 || t < 0 || t >= Threads) {
      ++foreign;
      continue;
    }
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(next, std::vector<int>(Threads, Lines));
}

INSTANTIATE_TEST_SUITE_P(Writers, LogScopeThreadsTest, testing::Values(0u, 1u, 2u));

}  // namespace
}  // namespace Logging
