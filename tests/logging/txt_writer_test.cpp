// The plain writer and the background compressor: rotation by size, compressed rotated files, a
// compression that fails, rotation while the compressor works, and the writer's one thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logging/gz_compressor.h"
#include "logging/manager.h"
#include "logging/txt_writer.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/file_rig.h"
#include "tests/logging/helpers/logscope_rig.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Exists;
using LoggingTest::GzipTest;
using LoggingTest::Post;
using LoggingTest::Reports;
using LoggingTest::ScopeConfig;
using LoggingTest::SeriesFile;
using LoggingTest::Zcat;
using TestSupport::ReadFile;

class TxtWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    LoggingTest::ResetLogger();
    GzCompressor::Drain();
  }
  void TearDown() override {
    Logger.RemoveAllChannels();
    GzCompressor::Drain();
  }

  // A back end that only lends its configuration to a writer driven by the test.
  void Host(LogScopeBackend& host, unsigned compress, unsigned maxSize) {
    LogScopeConfig config = ScopeConfig(dir.path(), compress, maxSize);
    config.enabled = false;
    ASSERT_EQ(host.SetConfig("app", config), 0u);
  }

  // `count` lines of `length` bytes each (line feed included).
  static void Lines(int count, std::size_t length, std::vector<char>& data, std::vector<unsigned long>& sizes) {
    data.clear();
    sizes.clear();
    for (int i = 0; i < count; ++i) {
      std::string line(length - 1, static_cast<char>('a' + i % 26));
      line += '\n';
      data.insert(data.end(), line.begin(), line.end());
      sizes.push_back(length);
    }
  }

  TestSupport::TempDir dir;
  std::string home = dir.path() + "/";
};

TEST_F(TxtWriterTest, AFileEndsWithTheLineThatReachesMaxSize) {
  struct Case {
    unsigned maxSize;
    int lines;
    std::size_t length;
    long long file0;
    long long file1;  // -1: no file 1
  };
  const Case cases[] = {
      {1000, 4, 400, 400, 1200},   // three lines reach the limit, the fourth begins the next file
      {0xFFFFFFFF, 4, 400, 1600, -1},  // no limit
      {1000, 2, 500, 1000, -1},    // exactly the limit: rotated before the next line
      {1000, 1, 1500, 0, 1500},    // one line longer than the limit
  };
  for (const Case& c : cases) {
    TestSupport::TempDir folder;
    home = folder.path() + "/";
    LogScopeBackend host("");
    LogScopeConfig config = ScopeConfig(folder.path(), 0, c.maxSize);
    config.enabled = false;
    ASSERT_EQ(host.SetConfig("app", config), 0u);
    TxtWriter writer(home, &host);
    ASSERT_EQ(writer.ApplyConfig(), 0u);
    std::vector<char> data;
    std::vector<unsigned long> sizes;
    Lines(c.lines, c.length, data, sizes);
    writer.Write(data, sizes);
    EXPECT_EQ(static_cast<long long>(ReadFile(SeriesFile(folder.path(), 0, false)).size()), c.file0) << c.maxSize;
    if (c.file1 < 0) {
      EXPECT_FALSE(Exists(SeriesFile(folder.path(), 1, false)));
    } else {
      EXPECT_EQ(static_cast<long long>(ReadFile(SeriesFile(folder.path(), 1, false)).size()), c.file1);
    }
  }
}

TEST_F(TxtWriterTest, SizesPast4GiBStillCount) {
  // A sparse file 0 of 5 GiB: counted in 32 bits it would look 1 GiB long and take more lines.
  const std::string file0 = SeriesFile(dir.path(), 0, false);
  const long long size = 5LL << 30;
  int status = -1;
  TestSupport::RunCommand("truncate -s " + std::to_string(size) + " " + TestSupport::ShellQuote(file0), &status);
  ASSERT_EQ(status, 0);
  LogScopeBackend host("");
  Host(host, 0, 0xFFFFFFFE);
  {
    TxtWriter writer(home, &host);
    ASSERT_EQ(writer.ApplyConfig(), 0u);
    std::vector<char> data;
    std::vector<unsigned long> sizes;
    Lines(1, 5, data, sizes);
    writer.Write(data, sizes);
  }
  struct stat rotated;
  ASSERT_EQ(::stat(SeriesFile(dir.path(), 1, false).c_str(), &rotated), 0);
  EXPECT_EQ(rotated.st_size, size);
  EXPECT_EQ(ReadFile(file0), "aaaa\n");
}

TEST_F(TxtWriterTest, RotatedFilesAreCompressedWithCompress2Only) {
  for (const unsigned compress : {0u, 2u}) {
    TestSupport::TempDir folder;
    home = folder.path() + "/";
    LogScopeBackend host("");
    LogScopeConfig config = ScopeConfig(folder.path(), compress, 10);
    config.enabled = false;
    ASSERT_EQ(host.SetConfig("app", config), 0u);
    {
      TxtWriter writer(home, &host);
      ASSERT_EQ(writer.ApplyConfig(), 0u);
      std::vector<char> data;
      std::vector<unsigned long> sizes;
      Lines(3, 11, data, sizes);  // each line reaches the limit: three rotations
      writer.Write(data, sizes);
    }
    GzCompressor::Drain();
    EXPECT_EQ(ReadFile(SeriesFile(folder.path(), 0, false)), "");
    const std::string lines[] = {"cccccccccc\n", "bbbbbbbbbb\n", "aaaaaaaaaa\n"};
    for (int index = 1; index <= 3; ++index) {
      const std::string path = SeriesFile(folder.path(), index, compress == 2);
      if (compress == 2) {
        EXPECT_EQ(GzipTest(path), 0) << path;
        EXPECT_EQ(Zcat(path), lines[index - 1]);
      } else {
        EXPECT_EQ(ReadFile(path), lines[index - 1]);
      }
    }
  }
}

// What a process left at its end, while the compressor worked: a rotated file still plain under its
// ".gz" name, and the empty start of its compressed copy. The next writer of the series finishes it.
TEST_F(TxtWriterTest, AnUnfinishedCompressionIsFinishedByTheNextWriter) {
  const std::string plain = SeriesFile(dir.path(), 1, true);
  const std::string done = SeriesFile(dir.path(), 2, true);
  TestSupport::WriteFile(plain, "left plain\n");
  TestSupport::WriteFile(plain + ".tmp", "");
  int status = -1;
  TestSupport::RunCommand("printf 'compressed\\n' | gzip -c > " + TestSupport::ShellQuote(done), &status);
  ASSERT_EQ(status, 0);
  const std::string doneBytes = ReadFile(done);
  TestSupport::WriteFile(SeriesFile(dir.path(), 3, true) + ".tmp", "stale");  // its file is gone

  LogScopeBackend host("");
  Host(host, 2, 0xFFFFFFFF);
  {
    TxtWriter writer(home, &host);
    ASSERT_EQ(writer.ApplyConfig(), 0u);
    GzCompressor::Drain();
  }
  EXPECT_EQ(GzipTest(plain), 0);
  EXPECT_EQ(Zcat(plain), "left plain\n");
  EXPECT_EQ(ReadFile(done), doneBytes);  // already compressed: left as it is
  EXPECT_EQ(LoggingTest::FolderNames(dir.path()),
            (std::vector<std::string>{"app.0.log", "app.1.log.gz", "app.2.log.gz"}));
}

// A program that returns from main just after a rotation: the library's end waits for the compressor.
TEST_F(TxtWriterTest, ANormalExitLeavesTheRotatedFileCompressed) {
  int status = -1;
  const std::string out = TestSupport::RunCommand(
      TestSupport::ShellQuote(TestSupport::BinaryPath("tests/logging_child")) + " compress2 " +
          TestSupport::ShellQuote(dir.path()),
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::string rotated = SeriesFile(dir.path(), 1, true);
  EXPECT_EQ(GzipTest(rotated), 0);
  const std::vector<std::string> lines = LoggingTest::SplitLines(Zcat(rotated));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "line 000000");
  EXPECT_EQ(LoggingTest::FolderNames(dir.path()), (std::vector<std::string>{"app.0.log", "app.1.log.gz"}));
}

TEST_F(TxtWriterTest, AFailedCompressionKeepsThePlainFile) {
  LogScopeBackend host("");
  Host(host, 2, 10);
  const std::string rotated = SeriesFile(dir.path(), 1, true);
  // The compressed copy cannot be made where a folder stands.
  ASSERT_EQ(::mkdir((rotated + ".tmp").c_str(), 0700), 0);
  Reports reports;
  {
    TxtWriter writer(home, &host);
    ASSERT_EQ(writer.ApplyConfig(), 0u);
    std::vector<char> data;
    std::vector<unsigned long> sizes;
    Lines(1, 11, data, sizes);
    writer.Write(data, sizes);
  }
  GzCompressor::Drain();
  EXPECT_EQ(ReadFile(rotated), "aaaaaaaaaa\n");
  EXPECT_TRUE(reports.Contains("GzCompressor: unable to create " + rotated + ".tmp: 21"))
      << testing::PrintToString(reports.Texts());
}

TEST_F(TxtWriterTest, OnlyTheFirstThreadWrites) {
  LogScopeBackend host("");
  Host(host, 0, 0xFFFFFFFF);
  TxtWriter writer(home, &host);
  ASSERT_EQ(writer.ApplyConfig(), 0u);
  Reports reports;
  std::vector<char> data;
  std::vector<unsigned long> sizes;
  Lines(1, 6, data, sizes);
  writer.Write(data, sizes);
  std::thread other([&] {
    std::vector<char> more;
    std::vector<unsigned long> moreSizes;
    Lines(2, 4, more, moreSizes);
    writer.Write(more, moreSizes);
  });
  other.join();
  EXPECT_EQ(ReadFile(SeriesFile(dir.path(), 0, false)), "aaaaa\n");
  bool reported = false;
  for (const std::string& text : reports.Texts())
    reported = reported || text.rfind("TxtWriter: Multi-threaded access detected! Expected thread ", 0) == 0;
  EXPECT_TRUE(reported) << testing::PrintToString(reports.Texts());
}

// Many rotations while the compressor works: every rotated file ends up compressed under its own
// name, no line is lost or doubled, and no temporary file stays. With few files the compressor also
// loses files that rotation drops meanwhile.
class TxtCompressorRaceTest : public TxtWriterTest, public testing::WithParamInterface<unsigned> {};

TEST_P(TxtCompressorRaceTest, RotationWhileCompressingLosesNoFile) {
  constexpr int Count = 10000;
  const unsigned maxFiles = GetParam();
  LogScopeBackend backend("");
  ASSERT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 2, 8192, maxFiles)), 0u);
  for (int i = 0; i < Count; ++i) Post(backend, 2, "line %05d ....................................................", i);
  backend.StopChannel();
  GzCompressor::Drain();

  for (const std::string& name : LoggingTest::FolderNames(dir.path()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  int last = 0;
  while (Exists(SeriesFile(dir.path(), last + 1, true))) ++last;
  ASSERT_GT(last, 0);
  EXPECT_LE(last, static_cast<int>(maxFiles) - 1);
  std::string text;
  for (int index = last; index >= 1; --index) {
    const std::string path = SeriesFile(dir.path(), index, true);
    ASSERT_EQ(GzipTest(path), 0) << path;
    text += Zcat(path);
  }
  text += ReadFile(SeriesFile(dir.path(), 0, false));
  const std::vector<std::string> lines = LoggingTest::SplitLines(text);
  ASSERT_FALSE(lines.empty());
  int first = -1;
  ASSERT_EQ(std::sscanf(lines.front().c_str(), "line %d", &first), 1);
  if (maxFiles > 1000) {
    EXPECT_EQ(first, 0);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int number = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "line %d", &number), 1) << lines[i];
    ASSERT_EQ(number, first + static_cast<int>(i));
  }
  EXPECT_EQ(first + static_cast<int>(lines.size()), Count);
}

INSTANTIATE_TEST_SUITE_P(Series, TxtCompressorRaceTest, testing::Values(2000u, 3u));

}  // namespace
}  // namespace Logging
