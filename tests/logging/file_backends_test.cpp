// The file and shared-file back ends and FileIo under them: paths, properties, rotation, locking
// against other processes, links planted at the log's place, reading a log back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "logging/file_backends.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/file_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Deliver;
using LoggingTest::Exists;
using LoggingTest::IsRegularFile;
using LoggingTest::LockHolder;
using LoggingTest::OneFile;
using LoggingTest::Reports;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

class FileBackendTest : public testing::Test {
 protected:
  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { Logger.RemoveAllChannels(); }

  // A file configuration whose lines are the bare texts ("text\n").
  static FileConfig Plain(const std::string& file, unsigned maxSize = 0xFFFFFFFF, bool append = true) {
    FileConfig config;
    config.flags = 0;
    config.file = file;
    config.maxSize = maxSize;
    config.append = append;
    return config;
  }

  TestSupport::TempDir dir;
};

TEST_F(FileBackendTest, PathsFollowHomeFolderTemplateAndChannelName) {
  struct Case {
    std::string file;
    std::string expected;  // "HOME/" stands for the home folder
  };
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"a.log", "HOME/a.log"},
      {"", "HOME/chan.log"},  // named after the channel
      {dir / "abs.log", dir / "abs.log"},
      {"p{pid}.log", "HOME/p" + pid + ".log"},
  };
  for (const Case& c : cases) {
    FileBackend backend(dir.path() + "/");  // a home folder that already ends in '/'
    FileConfig config = Plain(c.file);
    config.enabled = false;
    ASSERT_EQ(backend.SetConfig("chan", config), 0u);
    const std::string expected = c.expected.rfind("HOME/", 0) == 0 ? dir / c.expected.substr(5) : c.expected;
    std::string value;
    EXPECT_EQ(backend.GetProperty("log-file-0", value), 0u);
    EXPECT_EQ(value, expected) << c.file;
    EXPECT_EQ(backend.GetProperty("log-file-1", value), 0u);
    EXPECT_EQ(value, expected + ".bak") << c.file;
  }
}

TEST_F(FileBackendTest, PropertiesOfBothBackEnds) {
  FileBackend file(dir / "missing-folder");
  ASSERT_EQ(file.SetConfig("f", Plain("f.log")), 0u);  // the open fails: only reported
  SharedFileBackend shared(dir.path());
  SharedFileConfig sharedConfig;
  ASSERT_EQ(shared.SetConfig("s", sharedConfig), 0u);

  std::string value;
  EXPECT_EQ(file.GetProperty("active", value), 0u);
  EXPECT_EQ(value, "0");
  EXPECT_EQ(file.GetProperty("number-of-logs", value), 0u);
  EXPECT_EQ(value, "2");
  EXPECT_EQ(shared.GetProperty("file", value), 0u);
  EXPECT_EQ(value, "s.log");
  EXPECT_EQ(shared.GetProperty("timeout", value), 0u);
  EXPECT_EQ(value, "3000");
  for (Backend* backend : std::vector<Backend*>{&file, &shared}) {
    EXPECT_EQ(backend->GetProperty("log-file-2", value), 8u);
    EXPECT_EQ(backend->GetProperty("log-file-", value), 8u);  // no number: an ordinary, unknown name
    EXPECT_EQ(backend->SetProperty("maxSize", "77"), 0u);
    EXPECT_EQ(backend->GetProperty("maxSize", value), 0u);
    EXPECT_EQ(value, "77");
    for (const char* name : {"file", "homeDir", "oneday", "number-of-logs"})
      EXPECT_EQ(backend->SetProperty(name, "1"), 11u) << name;
  }
  EXPECT_EQ(file.SetProperty("active", "1"), 11u);
  EXPECT_EQ(file.SetProperty("append", "0"), 0u);
  EXPECT_EQ(file.GetPropertyName(false),
            (std::vector<std::string>{"append", "active", "oneday", "maxSize", "file", "homeDir", "number-of-logs"}));
  EXPECT_EQ(shared.GetPropertyName(false),
            (std::vector<std::string>{"maxSize", "timeout", "file", "homeDir", "oneday", "number-of-logs"}));
}

TEST_F(FileBackendTest, RotatesOnceTheSizePassesTheLimit) {
  struct Case {
    unsigned maxSize;
    int lines;  // of 3 bytes each
    std::string log;
    std::string backup;
  };
  const Case cases[] = {
      {6, 2, "l0\nl1\n", ""},                      // exactly the limit: no rotation
      {6, 3, "", "l0\nl1\nl2\n"},                  // the line that passes it ends the backup
      {6, 4, "l3\n", "l0\nl1\nl2\n"},              // and the next starts the new file
      {0xFFFFFFFF, 8, std::string(24, '\0'), ""},  // never by size (checked by length below)
  };
  for (const Case& c : cases) {
    const std::string path = dir / "r.log";
    ::unlink(path.c_str());
    ::unlink((path + ".bak").c_str());
    FileBackend backend(dir.path());
    ASSERT_EQ(backend.SetConfig("r", Plain("r.log", c.maxSize)), 0u);
    for (int i = 0; i < c.lines; ++i) Deliver(backend, "r", "l%d", i);
    if (c.maxSize == 0xFFFFFFFF) {
      EXPECT_EQ(ReadFile(path).size(), 24u);
      EXPECT_FALSE(Exists(path + ".bak"));
    } else {
      EXPECT_EQ(ReadFile(path), c.log) << c.lines;
      EXPECT_EQ(Exists(path + ".bak") ? ReadFile(path + ".bak") : "", c.backup) << c.lines;
    }
  }
}

TEST_F(FileBackendTest, AppendKeepsTruncateEmptiesAndOneDayRotatesYesterdaysFile) {
  const std::string path = dir / "d.log";
  WriteFile(path, "old\n");
  {
    FileBackend backend(dir.path());
    ASSERT_EQ(backend.SetConfig("d", Plain("d.log")), 0u);
    Deliver(backend, "d", "new");
  }
  EXPECT_EQ(ReadFile(path), "old\nnew\n");
  {
    FileBackend backend(dir.path());
    ASSERT_EQ(backend.SetConfig("d", Plain("d.log", 0xFFFFFFFF, false)), 0u);
    EXPECT_EQ(ReadFile(path), "");  // emptied when configured
    Deliver(backend, "d", "fresh");
  }
  EXPECT_EQ(ReadFile(path), "fresh\n");

  LoggingTest::Touch(path, "yesterday");
  FileBackend backend(dir.path());
  FileConfig config = Plain("d.log");
  config.oneday = true;
  ASSERT_EQ(backend.SetConfig("d", config), 0u);
  Deliver(backend, "d", "today");
  EXPECT_EQ(ReadFile(path + ".bak"), "fresh\ntoday\n");
  EXPECT_EQ(ReadFile(path), "");
  Deliver(backend, "d", "later");  // the fresh file is of today
  EXPECT_EQ(ReadFile(path), "later\n");
}

TEST_F(FileBackendTest, NoWritingThroughPlantedLinks) {
  TestSupport::TempDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "precious\n");
  // A link at the log file's own name.
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "l.log").c_str()), 0);
  // A link in place of the log's folder.
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "sub").c_str()), 0);
  Reports reports;
  ASSERT_TRUE(reports.Installed());
  for (const char* name : {"l.log", "sub/s.log"}) {
    FileBackend backend(dir.path());
    ASSERT_EQ(backend.SetConfig("l", Plain(name)), 0u);
    Deliver(backend, "l", "line");
    EXPECT_TRUE(IsRegularFile(dir / name)) << name;
    EXPECT_EQ(ReadFile(dir / name), "line\n") << name;
  }
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_FALSE(Exists(outside / "s.log"));
  struct stat folder;
  ASSERT_EQ(::lstat((dir / "sub").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(reports.Contains("Symlink found " + dir / "l.log")) << testing::PrintToString(reports.Texts());
  EXPECT_TRUE(reports.Contains("Symlink found " + dir / "sub"));
}

TEST_F(FileBackendTest, LogFilesAreNeverWorldWritable) {
  const mode_t old = ::umask(0);
  FileBackend backend(dir.path());
  ASSERT_EQ(backend.SetConfig("w", Plain("w.log")), 0u);
  Deliver(backend, "w", "x");
  const std::string existing = dir / "x.log";
  WriteFile(existing, "");
  ::chmod(existing.c_str(), 0666);
  OneFile file(existing);
  ASSERT_TRUE(file.Open(true, 0, nullptr));
  file.Close();
  ::umask(old);
  for (const std::string& path : {dir / "w.log", existing}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << path;
    EXPECT_NE(st.st_mode & S_IWGRP, 0u) << path;  // a group of processes may share a log
  }
}

TEST_F(FileBackendTest, NothingIsEmptiedBeforeItsLockIsHeld) {
  const std::string path = dir / "t.log";
  WriteFile(path, "another process's lines\n");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Locked());
  Reports reports;

  // The file back end in truncate mode cannot have the file: nothing is lost.
  FileBackend backend(dir.path());
  ASSERT_EQ(backend.SetConfig("t", Plain("t.log", 0xFFFFFFFF, false)), 0u);
  std::string active;
  EXPECT_EQ(backend.GetProperty("active", active), 0u);
  EXPECT_EQ(active, "0");
  EXPECT_EQ(ReadFile(path), "another process's lines\n");
  EXPECT_TRUE(reports.Contains("FileIo(" + path + "): flock(LOCK_EX) failed: 11"));

  // One that waits for the lock empties the file only once it has it.
  OneFile waiting(path);
  auto opened = std::async(std::launch::async, [&] { return waiting.Open(false, 60000, nullptr); });
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(ReadFile(path), "another process's lines\n");
  holder.Release();
  EXPECT_TRUE(opened.get());
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_TRUE(waiting.IsOpen());
}

TEST_F(FileBackendTest, AHeldFileShutsOutOthersUntilClosed) {
  const std::string path = dir / "h.log";
  FileBackend backend(dir.path());
  ASSERT_EQ(backend.SetConfig("h", Plain("h.log")), 0u);
  Reports reports;
  const int before = LoggingTest::OpenDescriptors();
  SharedFileBackend other(dir.path());
  SharedFileConfig config;
  config.flags = 0;
  config.file = "h.log";
  config.timeout = 5;
  ASSERT_EQ(other.SetConfig("h", config), 0u);
  Deliver(other, "h", "lost");
  EXPECT_EQ(LoggingTest::OpenDescriptors(), before);  // no descriptor stays open
  EXPECT_TRUE(reports.Contains("FileIo(" + path + "): flock(LOCK_EX) failed: 11"));
  Deliver(backend, "h", "kept");
  EXPECT_EQ(ReadFile(path), "kept\n");
}

TEST_F(FileBackendTest, ReadLogGivesTheLastLines) {
  const std::string path = dir / "read.log";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + "\n";
  const std::string longLine = std::string(5000, 'y') + "\n";  // counts as two pieces
  struct Case {
    std::string content;
    int lines;
    std::string expected;
  };
  const Case cases[] = {
      {ten, 3, "line 6\nline 7\nline 8\nline 9\n"},
      {ten, 0, ten},
      {ten, 9, ten},
      {ten, 10, ten},
      {ten, 50, ten},
      {"", 3, ""},
      {"a\n" + longLine, 1, longLine},
      {"a\n" + longLine + "b", 1, longLine.substr(4095) + "b"},
  };
  FileBackend backend(dir.path());
  FileConfig config = Plain("read.log");
  config.enabled = false;  // nothing opened: the test writes the file
  ASSERT_EQ(backend.SetConfig("read", config), 0u);
  for (const Case& c : cases) {
    WriteFile(path, c.content);
    std::string out = "stale";
    EXPECT_EQ(backend.ReadLog(c.lines, out, 0), 0u);
    EXPECT_EQ(out, c.expected) << c.lines << " of " << c.content.size() << " bytes";
  }
  std::string out;
  EXPECT_EQ(backend.ReadLog(3, out, 1), 10u);  // no backup
  EXPECT_EQ(backend.ReadLog(3, out, 2), 10u);  // no such file
}

TEST_F(FileBackendTest, ManagerBuildsTheFileTypes) {
  Logger.SetLoggingFolder(dir.path().c_str());
  FileConfig file = Plain("");
  SharedFileConfig shared;
  shared.flags = 0;
  FileFolderConfig folder;
  folder.flags = 0;
  folder.folder = "hives";
  folder.maxAge = 0xFFFFFFFF;
  ASSERT_EQ(::mkdir((dir / "hives").c_str(), 0755), 0);
  EXPECT_EQ(Logger.TuneChannel("one", file), 0u);
  EXPECT_EQ(Logger.TuneChannel("many", shared), 0u);
  EXPECT_EQ(Logger.TuneChannel("set", folder), 0u);
  EXPECT_EQ(Logger.TuneChannel("panic", Plain("panic.log")), 0u);
  LoggingTest::Send(Logger, "one", 2, "to %s", "one");
  LoggingTest::Send(Logger, "many", 2, "to many");
  LoggingTest::Send(Logger, "set#db", 2, "to a hive");
  Logger.PanicMessage("panic %d", 1);
  Logger.RemoveAllChannels();
  Logger.SetLoggingFolder("");
  EXPECT_EQ(ReadFile(dir / "one.log"), "to one\n");
  EXPECT_EQ(ReadFile(dir / "many.log"), "to many\n");
  EXPECT_EQ(ReadFile(dir / "hives/db"), "to a hive\n");
  EXPECT_NE(ReadFile(dir / "panic.log").find("panic 1"), std::string::npos);
}

// Two processes write 10,000 lines each through one shared file whose limit lets it rotate exactly
// once; Python checks that every line is there once, whole and in its process's order.
TEST(SharedFileProcessesTest, TwoProcessesOneRotationNoLineLost) {
  TestSupport::TempDir dir;
  const std::string path = dir / "shared.log";
  constexpr int Lines = 10000;
  constexpr int Pad = 10;
  // A line is about 100 bytes (timestamp 30, process name and id about 22, thread id about 16,
  // signature 11, text 22); whatever the digits of the ids, all lines make between 1.7 and 2.4 MB.
  // The limit lies above half of that and below all of it: one rotation, never two.
  constexpr unsigned MaxSize = 1450000;
  const std::string child = TestSupport::BinaryPath("tests/logging_child");
  const std::string pad = std::to_string(Pad);
  const std::string count = std::to_string(Lines);
  TestSupport::ChildProcess a({child, "shared", path, std::to_string(MaxSize), "A", count, pad});
  TestSupport::ChildProcess b({child, "shared", path, std::to_string(MaxSize), "B", count, pad});
  ASSERT_EQ(a.ReadLine(), "ready");
  ASSERT_EQ(b.ReadLine(), "ready");
  a.Send("go");
  b.Send("go");
  EXPECT_EQ(a.ReadLine(), "done");
  EXPECT_EQ(b.ReadLine(), "done");
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  int status = -1;
  const std::string verdict = TestSupport::RunCommand(
      TestSupport::Python() + " " +
          TestSupport::ShellQuote(TestSupport::SourcePath("tests/logging/helpers/count_shared_lines.py")) + " " +
          TestSupport::ShellQuote(path) + " " + count + " " + pad + " A B",
      &status);
  EXPECT_EQ(status, 0) << verdict;
  // Both files hold lines: the one rotation happened.
  int backup = 0, log = 0;
  ASSERT_EQ(std::sscanf(verdict.c_str(), "backup %d log %d", &backup, &log), 2) << verdict;
  EXPECT_GT(backup, 0);
  EXPECT_GT(log, 0);
  EXPECT_EQ(backup + log, 2 * Lines);
}

}  // namespace
}  // namespace Logging
