// The file-folder back end: one file per hive or one named file, the size limit of a hive file, and
// the retention worker that deletes old files and those beyond a count (ages set with touch -d).

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/file_folder_backend.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/file_rig.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Deliver;
using LoggingTest::Exists;
using LoggingTest::Reports;
using LoggingTest::ThreadCount;
using LoggingTest::Touch;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Passed as maxFiles or maxAge it switches that retention rule off, and with both off no worker
// thread is started; passed as maxSize it lets a hive file grow freely.
constexpr unsigned NoLimit = 0xFFFFFFFF;

// Counts the worker's scans, so that a test waits for one instead of for a time.
class ObservedFolder : public FileFolderBackend {
 public:
  using FileFolderBackend::FileFolderBackend;
  using FileFolderBackend::WorkerRunning;
  // The worker calls the ScanCompleted override and uses the mutex and counter below. It has to be
  // stopped here, while those members still exist; by the time the base destructor runs they are
  // gone.
  ~ObservedFolder() override { StopChannel(); }

  // Waits until `count` scans have completed since construction (a minute at most).
  bool WaitForScans(int count) {
    // Gives false on a timeout, so callers assert the result. The count is never reset: a test
    // that configures the back end twice waits for 1 and then for 2, and a scan that finished
    // before the call is still seen.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return scans_ >= count; });
  }

 protected:
  // Runs on the worker's thread. Counting under the mutex means a waiter cannot miss the wake-up
  // between checking its condition and going to sleep.
  void ScanCompleted() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int scans_ = 0;
};

// With the default empty file name the back end keeps one file per hive; a name given there sends
// all events to that single file. The size limit is off unless a test asks for it.
FileFolderConfig Folder(const std::string& folder, const std::string& prefix, const std::string& extension,
                        unsigned maxFiles, unsigned maxAge, unsigned maxSize = NoLimit, const std::string& file = "") {
  FileFolderConfig config(folder, prefix, extension, maxFiles, maxAge, maxSize, 1800000, file);
  config.flags = 0;  // lines are the bare texts
  return config;
}

// Lists folders and links as well as files. A set makes the comparison independent of the order
// readdir gives, and a folder that cannot be opened looks the same as an empty one.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

class FileFolderTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test works on a folder that
  // could not be made.
  void SetUp() override { ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0); }

  TestSupport::TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  const std::string folder = dir / "logs";
};

TEST_F(FileFolderTest, HivesNameTheirFilesAndUnsafeHivesAreRefused) {
  ObservedFolder backend(dir.path());
  // A hive's file is named prefix, hive, dot, extension: hive db gives p_db.log.
  ASSERT_EQ(backend.SetConfig("app", Folder("logs", "p_", "log", NoLimit, NoLimit)), 0u);
  Reports reports;
  // With neither a hive nor a single file configured there is no file to write to; the event is
  // dropped, as the folder listing below confirms.
  Deliver(backend, "app", "no hive");
  Deliver(backend, "app#db", "one");
  Deliver(backend, "app#db", "two");
  // Separators of either kind and the dot names are refused outright, even where the prefix would
  // have made a harmless name of them, as with ".." and ".".
  for (const char* channel : {"app#../escape", "app#a/b", "app#a\\b", "app#..", "app#."})
    Deliver(backend, channel, "refused");
  EXPECT_EQ(Names(folder), (std::set<std::string>{"p_db.log"}));
  // The parent folder is checked too, because a hive such as ../escape would have left its file
  // outside logs.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"logs"}));
  EXPECT_EQ(ReadFile(folder + "/p_db.log"), "one\ntwo\n");
  EXPECT_TRUE(reports.Contains("FileFolderBackend(logs): refused hive name ../escape"));

  std::string created;
  EXPECT_EQ(backend.CreateSubchannel("app", "db", created), 0u);
  EXPECT_EQ(created, "app#db");
  // Creating a subchannel applies the same name rule as delivering to one, but tells the caller by
  // status 2 instead of a report.
  EXPECT_EQ(backend.CreateSubchannel("app", "../db", created), 2u);
  std::string value;
  EXPECT_EQ(backend.GetProperty("homeDir", value), 0u);
  EXPECT_EQ(value, folder + "/");
  EXPECT_EQ(backend.GetProperty("file", value), 0u);
  EXPECT_EQ(value, folder + "/");  // no single file: only the folder
  EXPECT_EQ(backend.SetProperty("homeDir", "/"), 11u);
  EXPECT_EQ(backend.SetProperty("active", "1"), 11u);
  EXPECT_EQ(backend.SetProperty("count", "1"), 11u);

  FileFolderBackend empty(dir.path());
  // The folder name is mandatory: an empty one makes the whole configuration fail.
  EXPECT_EQ(empty.SetConfig("app", Folder("", "p_", "log", NoLimit, NoLimit)), 2u);
}

TEST_F(FileFolderTest, AHiveFileThatReachedTheLimitStartsAfresh) {
  ObservedFolder backend(dir.path());
  // The limit of 8 bytes is compared with the size before the line is written. full.log has 8
  // bytes and is emptied first; room.log has 7, so the 4 bytes of the new line are appended and it
  // ends at 11, above the limit.
  ASSERT_EQ(backend.SetConfig("app", Folder("logs", "", "log", NoLimit, NoLimit, 8)), 0u);
  WriteFile(folder + "/full.log", "12345678");
  WriteFile(folder + "/room.log", "1234567");
  Deliver(backend, "app#full", "new");
  Deliver(backend, "app#room", "new");
  EXPECT_EQ(ReadFile(folder + "/full.log"), "new\n");
  EXPECT_EQ(ReadFile(folder + "/room.log"), "1234567new\n");
}

TEST_F(FileFolderTest, SingleFileIsEmptiedOnceAndKeptAcrossReconfiguration) {
  const std::string path = folder + "/all.log";
  WriteFile(path, "from an earlier run\n");
  ObservedFolder backend(dir.path());
  const FileFolderConfig config = Folder("logs", "", "", NoLimit, NoLimit, NoLimit, "all.log");
  // The first configuration of this object empties what an earlier run left; the second one below,
  // for the same path, must not.
  ASSERT_EQ(backend.SetConfig("app", config), 0u);
  EXPECT_EQ(ReadFile(path), "");
  Deliver(backend, "app", "one");
  Deliver(backend, "app#hive", "two");  // every event goes to the one file
  std::string value;
  EXPECT_EQ(backend.GetProperty("active", value), 0u);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(backend.GetProperty("file", value), 0u);
  EXPECT_EQ(value, path);
  ASSERT_EQ(backend.SetConfig("app", config), 0u);  // reconfigured: the current log stays
  Deliver(backend, "app", "three");
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\n");
  std::string lines;
  // ReadLog gives one line more than asked for when the file has it: asking for 1 of the three
  // lines returns the last two.
  EXPECT_EQ(backend.ReadLog(1, lines, 0), 0u);
  EXPECT_EQ(lines, "two\nthree\n");
  // Stopping closes the single file, which is what turns active from 1 to 0.
  backend.StopChannel();
  EXPECT_EQ(backend.GetProperty("active", value), 0u);
  EXPECT_EQ(value, "0");
}

TEST_F(FileFolderTest, RetentionDeletesOnlyItsOwnFilesBeyondAgeOrCount) {
  struct File {
    std::string name;
    std::string age;  // for touch -d; "" for a folder, "link" for a link to a folder
    bool kept;
  };
  struct Case {
    const char* what;
    std::string prefix, extension;
    unsigned maxFiles, maxAge;
    std::vector<File> files;
    // Expected value of the count property. It is kept up only when maxFiles is set: the age case
    // leaves two matching files and still reports 0.
    unsigned count;
  };
  // Added to each case. The regular files here are 300 hours old, far beyond the limit of 168, so
  // a matching error would delete them; they must not use up places under maxFiles either.
  const std::vector<File> foreign = {
      {"q_old.log", "300 hours ago", true},  // another prefix
      {"p_old.txt", "300 hours ago", true},  // another extension
      {"p_noext", "300 hours ago", true},    // no extension at all
      {"p_dir.log", "", true},               // a folder
      {"p_link.log", "link", true},          // a link to a folder
  };
  // Age is in hours: 10110 minutes are 168.5 hours, just over the limit of 168, while 167 hours
  // stay. In the last case p_c.log is over the age limit and p_b.log over the count of 1, which
  // leaves p_a.log, the newest.
  std::vector<Case> cases = {
      {"age", "p_", "log", NoLimit, 168,
       {{"p_new.log", "now", true}, {"p_167.log", "167 hours ago", true}, {"p_168.5.log", "10110 minutes ago", false}},
       0},
      {"count", "p_", "log", 3, NoLimit,
       {{"p_1.log", "1 hour ago", true},
        {"p_2.log", "2 hours ago", true},
        {"p_3.log", "3 hours ago", true},
        {"p_4.log", "4 hours ago", false},
        {"p_5.log", "5 hours ago", false}},
       3},
      {"both", "p_", "log", 1, 168, {{"p_a.log", "1 hour ago", true}, {"p_b.log", "2 hours ago", false},
                                   {"p_c.log", "200 hours ago", false}}, 1},
  };
  for (Case& c : cases) {
    // A new home for each case, so that no file of the previous one enters the count.
    TestSupport::TempDir home;
    const std::string logs = home / "logs";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    std::vector<File> files = c.files;
    files.insert(files.end(), foreign.begin(), foreign.end());
    std::set<std::string> expected;
    for (const File& file : files) {
      const std::string path = logs + "/" + file.name;
      if (file.age.empty()) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
      } else if (file.age == "link") {
        ASSERT_EQ(::symlink(home.path().c_str(), path.c_str()), 0);
      } else {
        WriteFile(path, "x\n");
        // Must follow the write, which would set the modification time back to now.
        Touch(path, file.age);
      }
      if (file.kept) expected.insert(file.name);
    }
    Reports reports;
    ObservedFolder backend(home.path());
    // All files have to be in place before this call, because the worker it starts makes its first
    // scan at once.
    ASSERT_EQ(backend.SetConfig("app", Folder("logs", c.prefix, c.extension, c.maxFiles, c.maxAge)), 0u);
    ASSERT_TRUE(backend.WaitForScans(1)) << c.what;
    EXPECT_EQ(Names(logs), expected) << c.what;
    std::string value;
    EXPECT_EQ(backend.GetProperty("count", value), 0u);
    EXPECT_EQ(value, std::to_string(c.count)) << c.what;
    for (const File& file : files) {
      if (file.kept) continue;
      const std::string path = logs + "/" + file.name;
      // Either reason will do, since a file may break both rules; what matters is that no deletion
      // goes unreported.
      const bool old = reports.Contains("FileFolderBackend(logs): remove " + path + " (old)");
      const bool many = reports.Contains("FileFolderBackend(logs): remove " + path + " (too many files)");
      EXPECT_TRUE(old || many) << c.what << " " << file.name << testing::PrintToString(reports.Texts());
    }
  }
}

// The single file the back end holds open is its current log, however old its last line: retention
// never deletes it, for age or for the count, and it counts among the files kept.
TEST_F(FileFolderTest, RetentionNeverDeletesTheOpenSingleFile) {
  struct Case {
    const char* what;
    unsigned maxFiles, maxAge;
    std::vector<std::pair<std::string, std::string>> others;  // name, age for touch -d
    std::set<std::string> kept;
    const char* count;
  };
  // With a maximum age of 0 the hour-old file goes, but the open one stays. With a count of 2 the
  // open app.log takes one place although it is the oldest, so just a.log, the newest of the
  // others, fits beside it.
  const Case cases[] = {
      {"age", NoLimit, 0, {{"old.log", "1 hour ago"}}, {"app.log"}, "0"},
      {"count", 2, NoLimit, {{"a.log", "1 hour ago"}, {"b.log", "2 hours ago"}, {"c.log", "3 hours ago"}},
       {"app.log", "a.log"}, "2"},
  };
  for (const Case& c : cases) {
    TestSupport::TempDir home;
    const std::string logs = home / "logs";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    const std::string path = logs + "/app.log";
    ObservedFolder backend(home.path());
    const FileFolderConfig config = Folder("logs", "", "log", c.maxFiles, c.maxAge, NoLimit, "app.log");
    ASSERT_EQ(backend.SetConfig("app", config), 0u) << c.what;
    // Waiting here keeps the first scan from meeting the folder half set up; the files planted
    // below are then judged by the second one.
    ASSERT_TRUE(backend.WaitForScans(1)) << c.what;
    Deliver(backend, "app", "A");
    // Now the open file is the oldest of the folder.
    for (const auto& other : c.others) {
      WriteFile(logs + "/" + other.first, "x\n");
      Touch(logs + "/" + other.first, other.second);
    }
    // Done after line A was delivered, as that write renewed the file's time.
    Touch(path, "10 hours ago");
    ASSERT_EQ(backend.SetConfig("app", config), 0u) << c.what;  // the same file goes on; a new scan at once
    ASSERT_TRUE(backend.WaitForScans(2)) << c.what;
    // Written after the scan on purpose: had the file been unlinked while open, these lines would
    // go to a file without a name and the read by path below would not find them.
    Deliver(backend, "app", "B");
    Deliver(backend, "app", "C");
    EXPECT_EQ(Names(logs), c.kept) << c.what;
    EXPECT_EQ(ReadFile(path), "A\nB\nC\n") << c.what;
    std::string value;
    EXPECT_EQ(backend.GetProperty("active", value), 0u);
    EXPECT_EQ(value, "1") << c.what;
    EXPECT_EQ(backend.GetProperty("count", value), 0u);
    EXPECT_EQ(value, c.count) << c.what;
  }
}

// Without prefix and extension every file of the folder would match: only what the back end wrote
// itself may go.
TEST_F(FileFolderTest, WithoutPatternRetentionLeavesForeignFilesAlone) {
  for (const char* name : {"notes.txt", "other"}) {
    WriteFile(folder + "/" + name, "not a log\n");
    Touch(folder + "/" + name, "300 hours ago");
  }
  ObservedFolder backend(dir.path());
  // The two planted files break both limits, being 300 hours old and more than one, so nothing but
  // the missing record of having written them protects them.
  const FileFolderConfig config = Folder("logs", "", "", 1, 168);
  ASSERT_EQ(backend.SetConfig("app", config), 0u);
  ASSERT_TRUE(backend.WaitForScans(1));
  Deliver(backend, "app#db", "hive line");
  Deliver(backend, "app#web", "hive line");
  // db is now over the age limit and web is the one file allowed. Since db goes after a
  // reconfiguration, the back end's knowledge of its own files must outlive SetConfig.
  Touch(folder + "/db", "300 hours ago");
  ASSERT_EQ(backend.SetConfig("app", config), 0u);  // a new worker scans at once
  ASSERT_TRUE(backend.WaitForScans(2));
  EXPECT_EQ(Names(folder), (std::set<std::string>{"notes.txt", "other", "web"}));
}

TEST_F(FileFolderTest, NoWorkerWithoutLimitsOneWithThem) {
  const int before = ThreadCount();
  ObservedFolder backend(dir.path());
  // The size limit is applied when a line is delivered, so it needs no worker.
  ASSERT_EQ(backend.SetConfig("app", Folder("logs", "p_", "", NoLimit, NoLimit, 100)), 0u);  // size alone
  EXPECT_FALSE(backend.WorkerRunning());
  EXPECT_EQ(ThreadCount(), before);
  std::string value;
  EXPECT_EQ(backend.GetProperty("count", value), 0u);
  EXPECT_EQ(value, "0");
  EXPECT_EQ(backend.GetProperty("activity", value), 0u);
  // Before the first scan the activity property shows the epoch as ctime text without its final
  // newline, which is why one is added for the comparison.
  const std::time_t epoch = 0;
  char text[64];
  ASSERT_NE(ctime_r(&epoch, text), nullptr);
  EXPECT_EQ(value + "\n", text);

  ASSERT_EQ(backend.SetConfig("app", Folder("logs", "p_", "", 5, NoLimit)), 0u);
  EXPECT_TRUE(backend.WorkerRunning());
  // The worker is a thread of its own (a sanitizer may add one of its own at the first thread).
  const int running = ThreadCount();
  EXPECT_GT(running, before);
  ASSERT_TRUE(backend.WaitForScans(1));
  EXPECT_EQ(backend.GetProperty("activity", value), 0u);
  EXPECT_NE(value + "\n", text);
  EXPECT_EQ(backend.SetProperty("maxFiles", "7"), 0u);  // read by the worker's next pass
  EXPECT_EQ(backend.GetProperty("maxFiles", value), 0u);
  EXPECT_EQ(value, "7");
  backend.StopChannel();
  EXPECT_FALSE(backend.WorkerRunning());
  // Compared with the count while the worker ran, not with the one at the start, because a
  // sanitizer's own thread would remain.
  EXPECT_EQ(ThreadCount(running - 1), running - 1);
}

TEST(EnumerateFilesTest, MatchesPrefixAndExtensionOfRegularFiles) {
  TestSupport::TempDir dir;
  for (const char* name : {"a_1.log", "a_2.log.gz", "a_3", "b_1.log", "a_4.LOG"}) WriteFile(dir / name, "");
  ASSERT_EQ(::mkdir((dir / "a_dir.log").c_str(), 0755), 0);
  struct Case {
    const char* prefix;
    const char* extension;
    std::set<std::string> names;
  };
  // The extension is what follows the last dot, compared with case: a_2.log.gz counts as gz, and
  // a_4.LOG does not match log. A null pointer lifts that condition, and the folder a_dir.log is
  // left out even where both match.
  const Case cases[] = {
      {"a_", "log", {"a_1.log"}},
      {nullptr, "log", {"a_1.log", "b_1.log"}},
      {"a_", nullptr, {"a_1.log", "a_2.log.gz", "a_3", "a_4.LOG"}},
      {nullptr, "gz", {"a_2.log.gz"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> found;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the set
    // through the context argument. Returning true asks for the next file.
    EnumerateFiles(
        dir.path().c_str(), c.prefix, c.extension,
        [](const std::string& full, const char* name, unsigned long long, void* context) {
          EXPECT_EQ(full.substr(full.rfind('/') + 1), name);
          static_cast<std::set<std::string>*>(context)->insert(name);
          return true;
        },
        &found);
    EXPECT_EQ(found, c.names);
  }
  int calls = 0;
  // All five files would match here, so a single call proves that returning false ends the
  // enumeration. The folder is given with a trailing slash, which must be accepted too.
  EnumerateFiles((dir.path() + "/").c_str(), nullptr, nullptr,
                 [](const std::string&, const char*, unsigned long long, void* context) {
                   ++*static_cast<int*>(context);
                   return false;  // stops at the first
                 },
                 &calls);
  EXPECT_EQ(calls, 1);
  // A folder that does not exist is simply passed over; the test is that the call returns. The
  // null context is fine because this callback ignores it.
  EnumerateFiles((dir / "missing").c_str(), nullptr, nullptr,
                 [](const std::string&, const char*, unsigned long long, void*) { return true; }, nullptr);
}

}  // namespace
}  // namespace Logging
