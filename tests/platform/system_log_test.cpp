#include "platform/system_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_image.h"
#include "tests/support/test_support.h"

namespace {

using Entries = std::vector<std::string>;

TEST(SystemLog, EntriesCarryTheSystemPrefixAndEndWithOneLineFeed) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  const std::pair<const char*, const char*> cases[] = {
      {"uid: 0 euid:0", "uid: 0 euid:0\n"}, {"two\n", "two\n"}, {"\n\n", "\n\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}};
  for (const auto& [text, entry] : cases) {
    EXPECT_EQ(TestSupport::LogEntries(Platform::SystemLogEntry(text), name), Entries{entry}) << text;
  }
  const std::string entry = Platform::SystemLogEntry("x");
  EXPECT_NE(entry.find(" " + name + "[" + std::to_string(getpid()) + ":"), std::string::npos) << entry;
}

// Standard error pointed at a file for as long as it lives.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& path)
      : saved_(dup(STDERR_FILENO)), file_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600)) {
    EXPECT_GE(dup2(file_, STDERR_FILENO), 0);
  }
  ~StandardErrorToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }

 private:
  int saved_, file_;
};

void WriteRaw(const std::string& text) { EXPECT_EQ(write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

// What a library writes itself while output is passed on: lines of entries of their own, escaped,
// whole; SystemLog's entries from three other threads meanwhile, also while the passing on begins
// and ends (twice in a row), are written once each and never wrapped again; entries after the end
// follow everything passed on.
TEST(SystemLog, LibraryOutputBecomesEntriesOfItsOwn) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  TestSupport::TempDir folder;
  const std::string path = folder / "err";
  {
    StandardErrorToFile redirected(path);
    std::atomic<bool> stop{false};
    int own[3] = {0, 0, 0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        while (!stop) Platform::SystemLog("own " + std::to_string(w) + "." + std::to_string(own[w]++));
      });
    for (int round = 0; round < 2; ++round) {
      const Platform::LibraryOutputAsEntries passedOn;
      WriteRaw("refused " + std::to_string(round) + "\n2026-01-01 00:00:00 FORGED\x1B[2J\n");
      WriteRaw(std::string(70 * 1024, 'x') + "\xC3\xA9" + "\nno line feed " + std::to_string(round));
    }
    // Many a beginning and end while the writers write.
    for (int round = 0; round < 300; ++round) const Platform::LibraryOutputAsEntries passedOn;
    stop = true;
    for (std::thread& writer : writers) writer.join();
    Platform::SystemLog("after");
    const std::string log = TestSupport::ReadFile(path);
    const std::optional<Entries> entries = TestSupport::LogEntries(log, name);
    ASSERT_TRUE(entries) << log.substr(0, 300);
    // Every line an entry: "YYYY-MM-DD hh:mm:ss.mmm NAME[".
    for (const std::string& line : TestSupport::SplitLines(log))
      EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == ' ' &&
                  line.compare(24, name.size() + 1, name + "[") == 0)
          << line.substr(0, 200);
    std::multiset<std::string> texts(entries->begin(), entries->end());
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < own[w]; ++i) ASSERT_EQ(texts.count("own " + std::to_string(w) + "." + std::to_string(i) + "\n"), 1u);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(texts.count("refused " + std::to_string(round) + "\n"), 1u);
      EXPECT_EQ(texts.count("no line feed " + std::to_string(round) + "\n"), 1u);
    }
    EXPECT_EQ(texts.count("2026-01-01 00:00:00 FORGED\\x1B[2J\n"), 2u);
    // A long line in pieces, none split inside a character.
    std::string pieces;
    for (const std::string& text : *entries)
      if (text[0] == 'x' || text == "\xC3\xA9\n") pieces += text.substr(0, text.size() - 1);
    EXPECT_EQ(pieces, std::string(70 * 1024, 'x') + "\xC3\xA9" + std::string(70 * 1024, 'x') + "\xC3\xA9");
    for (const std::string& text : *entries) EXPECT_EQ(text.find(" " + name + "["), std::string::npos) << text;
    EXPECT_EQ(entries->back(), "after\n");
  }
}

// A program that crashes while output is passed on loses nothing of what it wrote to standard error.
TEST(SystemLog, LibraryOutputPassedOnSurvivesACrash) {
  const std::string name = Platform::ExecutablePath().substr(Platform::ExecutablePath().rfind('/') + 1);
  TestSupport::TempDir folder;
  const std::string path = folder / "err";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (file < 0 || dup2(file, STDERR_FILENO) < 0) _exit(126);
    signal(SIGABRT, SIG_DFL);
    const Platform::LibraryOutputAsEntries passedOn;
    for (int i = 0; i < 1000; ++i) {
      const std::string line = "dump " + std::to_string(i) + "\n";
      (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    (void)!write(STDERR_FILENO, "last words", 10);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The forwarder ends once the last writer has gone, just after the crash.
  std::optional<Entries> entries;
  for (int waited = 0; waited < 500; ++waited) {
    entries = TestSupport::LogEntries(TestSupport::ReadFile(path), name);
    if (entries && !entries->empty() && entries->back() == "last words\n") break;
    usleep(10 * 1000);
  }
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1001u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ((*entries)[static_cast<std::size_t>(i)], "dump " + std::to_string(i) + "\n");
  EXPECT_EQ(entries->back(), "last words\n");
}

}  // namespace
