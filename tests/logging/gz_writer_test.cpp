// The compressed writer: its files as gzip, zcat and Python's zlib see them, the repair of a damaged
// end, its lock against other processes, and rotation by size.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/gz_compressor.h"
#include "logging/gz_writer.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/file_rig.h"
#include "tests/logging/helpers/logscope_rig.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Exists;
using LoggingTest::GzipTest;
using LoggingTest::Members;
using LoggingTest::Post;
using LoggingTest::Reports;
using LoggingTest::ScopeConfig;
using LoggingTest::SeriesFile;
using LoggingTest::SplitLines;
using LoggingTest::Zcat;
using TestSupport::ReadFile;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;
using TestSupport::WriteFile;

const char RestoreBegin[] = "\n------ begin of restored log ------\n";
const char RestoreEnd[] = "\n------ end of restored log ------\n";

class GzWriterTest : public testing::Test {
 protected:
  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { Logger.RemoveAllChannels(); }

  std::string File0() const { return SeriesFile(dir.path(), 0, true); }

  // Writes `batches` members of `perBatch` lines "line NNNN" through a channel and stops it; the text.
  std::string WriteMembers(int batches, int perBatch) {
    LogScopeBackend backend("");
    EXPECT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 1)), 0u);
    std::string text;
    for (int i = 0; i < batches * perBatch; ++i) {
      Post(backend, (i + 1) % perBatch == 0 ? 5 : 2, "line %04d", i);  // the critical line closes the member
      char line[16];
      std::snprintf(line, sizeof line, "line %04d\n", i);
      text += line;
    }
    backend.StopChannel();
    return text;
  }

  // Opens the series again (which checks file 0), logs "after" and stops.
  void Reopen() {
    LogScopeBackend backend("");
    ASSERT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 1)), 0u);
    Post(backend, 5, "after");
    backend.StopChannel();
  }

  TestSupport::TempDir dir;
};

TEST_F(GzWriterTest, MembersHoldWholeLinesBelow64KiB) {
  LogScopeBackend host("");
  LogScopeConfig config = ScopeConfig(dir.path(), 1);
  config.enabled = false;
  ASSERT_EQ(host.SetConfig("app", config), 0u);
  std::string home = dir.path() + "/";
  std::string expected;
  {
    GzWriter writer(home, &host);
    ASSERT_EQ(writer.ApplyConfig(), 0u);
    // 70,000 bytes in lines of 100, then one line of 100,000 bytes.
    std::vector<char> data;
    std::vector<unsigned long> sizes;
    for (int i = 0; i < 700; ++i) {
      char line[101];
      std::snprintf(line, sizeof line, "%099d\n", i);
      data.insert(data.end(), line, line + 100);
      sizes.push_back(100);
    }
    expected.assign(data.begin(), data.end());
    writer.Write(data, sizes);
    writer.Flush();
    const std::string long_line = std::string(99999, 'x') + "\n";
    data.assign(long_line.begin(), long_line.end());
    sizes.assign(1, long_line.size());
    expected += long_line;
    writer.Write(data, sizes);
    writer.Flush();
  }
  EXPECT_EQ(GzipTest(File0()), 0);
  EXPECT_EQ(Zcat(File0()), expected);
  bool complete = false;
  const std::vector<LoggingTest::Member> members = Members(File0(), &complete);
  EXPECT_TRUE(complete);
  std::vector<long long> lengths;
  long long offset = 0;
  for (const LoggingTest::Member& member : members) {
    lengths.push_back(member.textLength);
    EXPECT_EQ(member.offset, offset);
    offset += member.size;
    EXPECT_EQ(member.flags, 0);
    EXPECT_EQ(member.mtime, 0);
    EXPECT_EQ(member.xfl, 0);
    EXPECT_TRUE(member.wholeLines) << member.offset;
  }
  // The line that crosses 65,536 bytes ends the first member; closing the file leaves an empty one.
  EXPECT_EQ(lengths, (std::vector<long long>{65600, 4400, 100000, 0}));
}

TEST_F(GzWriterTest, ADamagedEndIsCutAndItsTextLoggedAgain) {
  enum class Restored { None, Last, PartOfLast, First };
  struct Case {
    const char* name;
    // Damages file 0 (members: first, last, each 500 lines); the sound text left before the cut.
    bool keepEmptyMember;
    std::string damage;  // shell command on $F, run after the file was cut behind the last member
    bool firstOnly;      // cut behind the first member before damaging
    Restored restored;
    bool keepsLast;
    const char* trace;
  };
  const Case cases[] = {
      {"healthy", true, "", false, Restored::None, true, "last chunk is correct. offset="},
      {"trailer cut", false, "truncate -s -4 \"$F\"", false, Restored::Last, false, "restored 5000 bytes"},
      {"garbage appended", false, "printf 'garbage garbage garbage' >> \"$F\"", false, Restored::Last, false,
       "restored 5000 bytes"},
      {"last member cut in half", false, "truncate -s $(( $(stat -c %s \"$F\") - HALF )) \"$F\"", false,
       Restored::PartOfLast, false, "restored "},
      {"only a header left", false, "truncate -s $(( $(stat -c %s \"$F\") - LAST + 10 )) \"$F\"", false,
       Restored::None, false, nullptr},
      {"the only member damaged", false, "truncate -s -4 \"$F\"", true, Restored::First, false, "restored 5000 bytes"},
      {"tiny file", false, "truncate -s 10 \"$F\"", false, Restored::None, false, "size is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = WriteMembers(2, 500);
    const std::string firstText = text.substr(0, 5000);
    const std::string lastText = text.substr(5000);
    bool complete = false;
    const std::vector<LoggingTest::Member> members = Members(File0(), &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(members.size(), 3u);  // the last one empty, left by the closing
    const LoggingTest::Member& last = members[c.firstOnly ? 0 : 1];
    if (!c.keepEmptyMember) {
      ASSERT_EQ(::truncate(File0().c_str(), last.offset + last.size), 0);
    }
    if (!c.damage.empty()) {
      int status = -1;
      RunCommand("F=" + ShellQuote(File0()) + " HALF=" + std::to_string(last.size / 2) +
                     " LAST=" + std::to_string(last.size) + "; " + c.damage,
                 &status);
      ASSERT_EQ(status, 0);
    }
    Reports reports;
    ASSERT_TRUE(reports.Installed());
    Reopen();
    EXPECT_EQ(GzipTest(File0()), 0);
    const std::string now = Zcat(File0());
    std::string kept = c.restored == Restored::First || std::string(c.name) == "tiny file" ? "" : firstText;
    if (c.keepsLast) kept += lastText;
    switch (c.restored) {
      case Restored::None:
        EXPECT_EQ(now, kept + "after\n");
        break;
      case Restored::Last:
        EXPECT_EQ(now, kept + RestoreBegin + lastText + RestoreEnd + "after\n");
        break;
      case Restored::First:
        EXPECT_EQ(now, RestoreBegin + firstText + RestoreEnd + "after\n");
        break;
      case Restored::PartOfLast: {
        const std::string head = kept + RestoreBegin;
        const std::string tail = std::string(RestoreEnd) + "after\n";
        ASSERT_GT(now.size(), head.size() + tail.size());
        EXPECT_EQ(now.substr(0, head.size()), head);
        EXPECT_EQ(now.substr(now.size() - tail.size()), tail);
        const std::string restored = now.substr(head.size(), now.size() - head.size() - tail.size());
        EXPECT_EQ(lastText.compare(0, restored.size(), restored), 0) << restored;
        break;
      }
    }
    if (c.trace) {
      bool traced = false;
      for (const std::string& line : reports.Texts())
        traced = traced || line.find(std::string("gzWriter(app.0.log.gz): ") + c.trace) == 0;
      EXPECT_TRUE(traced) << testing::PrintToString(reports.Texts());
    }
    ASSERT_EQ(::unlink(File0().c_str()), 0);
  }
}

// Two member headers 5 bytes apart at the start of the file: the first candidate has no room for a
// trailer, whose bytes would lie before the tail read (the AddressSanitizer build sees such a read).
TEST_F(GzWriterTest, ACandidateWithoutRoomForItsTrailerIsDamaged) {
  WriteFile(File0(), std::string("\x1f\x8b\x08\x00\x00\x1f\x8b\x08\x00", 9) + std::string(15, '\0'));
  Reopen();
  EXPECT_EQ(GzipTest(File0()), 0);
  EXPECT_EQ(Zcat(File0()), "after\n");
}

// The plain writer drops the world's write bit of an existing log; the compressed one does too.
TEST_F(GzWriterTest, AWorldWritableFile0IsNoLongerSoOnceOpened) {
  WriteMembers(1, 3);
  ASSERT_EQ(::chmod(File0().c_str(), 0666), 0);
  Reopen();
  struct stat st;
  ASSERT_EQ(::stat(File0().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(GzipTest(File0()), 0);
}

TEST_F(GzWriterTest, AFileWhoseEndCannotBeCheckedIsSetAside) {
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += "a plain line that is no gzip member\n";
  WriteFile(File0(), plain);
  Reports reports;
  Reopen();
  EXPECT_EQ(ReadFile(SeriesFile(dir.path(), 1, true)), plain);
  EXPECT_EQ(GzipTest(File0()), 0);
  EXPECT_EQ(Zcat(File0()), "after\n");
  EXPECT_TRUE(reports.Contains("gzWriter(app.0.log.gz): the end of the log cannot be checked; it is kept as the next file"))
      << testing::PrintToString(reports.Texts());
}

TEST_F(GzWriterTest, WithTheDebugFlagTheCheckIsNotedInTheLog) {
  WriteMembers(1, 10);
  LogScopeBackend backend("");
  LogScopeConfig config = ScopeConfig(dir.path(), 1);
  config.flags = OF_DEBUG;
  ASSERT_EQ(backend.SetConfig("app", config), 0u);
  backend.StopChannel();
  const std::vector<std::string> lines = SplitLines(Zcat(File0()));
  // The file ended with an empty member (left by the closing), which is dropped.
  const std::vector<std::string> notes = {
      "@@ size of file ", "@@ verifying chunks in last ", "@@ analyzing chunk at ", "@@ InflateLastChunk returned 0",
      "@@ drop empty chunk", "@@ truncate file to size ", "@@ analyzing chunk at 00000000",
      "@@ InflateLastChunk returned 100", "@@ chunk is valid"};
  ASSERT_EQ(lines.size(), 10u + notes.size()) << testing::PrintToString(lines);
  EXPECT_EQ(lines[9], "line 0009");
  for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(lines[10 + i].rfind(notes[i], 0), 0u) << lines[10 + i];
}

TEST_F(GzWriterTest, TheLockOfFile0OutlivesEveryMember) {
  {
    LogScopeBackend backend("");
    ASSERT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 1)), 0u);
    for (int i = 0; i < 3; ++i) Post(backend, 5, "member %d", i);  // each closes a member
    EXPECT_EQ(LoggingTest::RecordLockProbe(File0()), "busy");
    backend.StopChannel();
    EXPECT_EQ(LoggingTest::RecordLockProbe(File0()), "free");
  }
  ASSERT_EQ(::unlink(File0().c_str()), 0);

  // A series another process holds: no file, until the lock is free.
  LoggingTest::LockHolder holder(File0(), true);
  ASSERT_TRUE(holder.Locked());
  Reports reports;
  LogScopeBackend backend("");
  ASSERT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 1)), 0u);
  EXPECT_TRUE(reports.Contains("gzWriter(app.0.log.gz): flock() failed: 11")) << testing::PrintToString(reports.Texts());
  Post(backend, 5, "not written");
  holder.Release();
  Post(backend, 5, "opens the file");
  Post(backend, 5, "written");
  backend.StopChannel();
  const std::vector<std::string> lines = SplitLines(Zcat(File0()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "written");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "not written"), 0);
  EXPECT_EQ(GzipTest(File0()), 0);
}

// A limit on the size of the process's files stands in for a full disk: a write past it fails (EFBIG)
// as one on a full disk does (ENOSPC), without a file system of its own.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    (void)::getrlimit(RLIMIT_FSIZE, &saved_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    const rlimit limit{bytes, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    Lift();
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void Lift() { EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_), 0); }

 private:
  rlimit saved_{};
  void (*signal_)(int) = SIG_DFL;
};

// Members that could not be closed while the disk was full are cut away again: the file stays a
// sound chain of members, and the lines written once there is room again are all readable.
TEST_F(GzWriterTest, AfterAFullDiskTheFileStaysSound) {
  LogScopeBackend backend("");
  ASSERT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 1)), 0u);
  Reports reports;
  std::vector<std::string> before;
  std::vector<std::string> after;
  {
    FileSizeLimit full(16384);
    // Lines that do not compress to nothing; every tenth closes its member.
    unsigned seed = 12345;
    for (int i = 0; i < 1500; ++i) {
      char line[128];
      seed = seed * 1103515245u + 12345u;
      std::snprintf(line, sizeof line, "before %04d %08x %08x %08x", i, seed, seed * 7u, seed * 13u);
      before.push_back(line);
      Post(backend, i % 10 == 9 ? 5 : 2, "%s", line);
    }
    full.Lift();
    for (int i = 0; i < 300; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "after %04d", i);
      after.push_back(line);
      Post(backend, i % 10 == 9 ? 5 : 2, "%s", line);
    }
  }
  backend.StopChannel();
  const std::vector<std::string> texts = reports.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "gzWriter(app.0.log.gz): gzclose failed: 27"), texts.end())
      << testing::PrintToString(texts);

  EXPECT_EQ(GzipTest(File0()), 0);
  bool complete = false;
  (void)Members(File0(), &complete);
  EXPECT_TRUE(complete);
  int status = -1;
  const std::vector<std::string> lines = SplitLines(Zcat(File0(), &status));
  EXPECT_EQ(status, 0);
  // What came through of the lines before is whole and in order; every line after is there.
  ASSERT_GE(lines.size(), after.size());
  const std::vector<std::string> tail(lines.end() - static_cast<std::ptrdiff_t>(after.size()), lines.end());
  EXPECT_EQ(tail, after);
  std::size_t next = 0;
  for (std::size_t i = 0; i + after.size() < lines.size(); ++i) {
    while (next < before.size() && before[next] != lines[i]) ++next;
    ASSERT_LT(next, before.size()) << "not a line written before, or out of order: " << lines[i];
    ++next;
  }
  EXPECT_LT(lines.size(), before.size() + after.size()) << "the limit was never reached";
}

TEST_F(GzWriterTest, FilesRotateAtAMemberBoundaryOnceTheyReachMaxSize) {
  constexpr unsigned MaxSize = 4096;
  LogScopeBackend backend("");
  ASSERT_EQ(backend.SetConfig("app", ScopeConfig(dir.path(), 1, MaxSize, 50)), 0u);
  std::string text;
  unsigned seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;  // lines that do not compress to nothing
    char line[64];
    std::snprintf(line, sizeof line, "line %04d %08x", i, seed);
    Post(backend, i % 50 == 49 ? 5 : 2, "%s", line);
    text += std::string(line) + "\n";
  }
  backend.StopChannel();
  int last = 0;
  while (Exists(SeriesFile(dir.path(), last + 1, true))) ++last;
  ASSERT_GT(last, 2);
  std::string series;
  for (int index = last; index >= 0; --index) {
    const std::string path = SeriesFile(dir.path(), index, true);
    EXPECT_EQ(GzipTest(path), 0) << path;
    if (index > 0) {
      EXPECT_GE(ReadFile(path).size(), MaxSize) << path;
    }
    series += Zcat(path);
  }
  EXPECT_EQ(series, text);
  EXPECT_FALSE(Exists(SeriesFile(dir.path(), 0, false)));  // every name ends in ".gz"
}

}  // namespace
}  // namespace Logging
