/*
 * Tests the assertions that hold off idle sleep, with a shell script in place of the real
 * inhibitor program. The Inhibitor class writes that script to a directory of its own and points
 * the power module at it; the script leaves marker files there, from which the tests tell whether
 * it was started, with which arguments, and whether it still holds. Each assertion goes from
 * CreateWithName, which gives an id, through HeldAssertions to Release. The program's path and the
 * held assertions are shared by the whole process, so each test releases what it created.
 */
#include "platform/power_assertion.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace Power = Platform::PowerAssertion;
using Strings = std::vector<std::string>;

// An inhibitor in place of logind's: records its arguments, marks the time it holds the lock (while
// its command runs), or refuses as logind does when it cannot be reached.
class Inhibitor {
 public:
  // Both scripts write their arguments first, so even a refused attempt leaves a trace. The
  // granting one then shifts away the leading "--" options, and what remains is the command to
  // run; "holding" is created just before that command and removed just after it, so the file
  // exists only while the command runs.
  explicit Inhibitor(bool grants) {
    const std::string script = grants ? "#!/bin/bash\n"
                                        "here=$(dirname \"$0\")\n"
                                        "printf '%s\\n' \"$@\" >\"$here/args\"\n"
                                        "while [[ $1 == --* ]]; do shift; done\n"
                                        ": >\"$here/holding\"\n"
                                        "\"$@\"\n"
                                        "rm \"$here/holding\"\n"
                                        : "#!/bin/bash\n"
                                          "printf '%s\\n' \"$@\" >\"$(dirname \"$0\")/args\"\n"
                                          "echo 'Failed to inhibit: Access denied' >&2\nexit 1\n";
    TestSupport::WriteFile(dir_ / "inhibit", script);
    // The script is started as a program, so it needs execute permission before the module is
    // pointed at it.
    chmod((dir_ / "inhibit").c_str(), 0755);
    Power::Detail::SetInhibitorProgram(dir_ / "inhibit");
  }
  // The destructor's body runs before dir_ is destroyed, so the module drops the script's path
  // while the directory is still there.
  ~Inhibitor() { Power::Detail::SetInhibitorProgram(""); }

  bool Started() const { return std::filesystem::exists(dir_ / "args"); }
  bool Holding() const { return std::filesystem::exists(dir_ / "holding"); }
  // The script prints one argument to a line, so the count is right only as long as no argument
  // contains a line feed.
  Strings Arguments() const { return TestSupport::SplitLines(TestSupport::ReadFile(dir_ / "args")); }
  std::string Path() const { return dir_ / "inhibit"; }

 private:
  // New for each Inhibitor, so markers from an earlier test or loop round cannot be mistaken for
  // this one's.
  TestSupport::TempDir dir_;
};

TEST(PowerAssertion, AGrantedInhibitorHoldsUntilTheRelease) {
  Inhibitor inhibitor(true);
  Power::Id id = 0;
  ASSERT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, "installer is busy; \"quoted\"", &id),
            Power::Success);
  EXPECT_NE(id, 0u);
  // Made only once the lock is held.
  EXPECT_TRUE(inhibitor.Holding());
  const Strings args = inhibitor.Arguments();
  // The first six arguments are compared exactly; the seventh, the command text after "-c", is
  // only counted. The semicolon and quotes in the name must arrive unchanged within the single
  // --why argument.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(Strings(args.begin(), args.begin() + 6),
            (Strings{"--what=idle", "--who=test_platform", "--why=installer is busy; \"quoted\"", "--mode=block",
                     "/bin/sh", "-c"}));
  const std::vector<Power::Detail::Held> held = Power::Detail::HeldAssertions();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, id);
  EXPECT_EQ(held[0].name, "installer is busy; \"quoted\"");
  EXPECT_TRUE(held[0].inhibiting);

  EXPECT_EQ(Power::Release(id), Power::Success);
  // The release waits for the inhibitor's end.
  EXPECT_FALSE(inhibitor.Holding());
  EXPECT_TRUE(Power::Detail::HeldAssertions().empty());
  // Once released, an id is no longer known, so a second release is an error rather than a silent
  // success.
  EXPECT_EQ(Power::Release(id), Power::BadArgument);
}

TEST(PowerAssertion, WithoutALoginManagerTheAssertionIsRecordedAndHoldsNothing) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no inhibitor program" : "the inhibitor refuses");
    Inhibitor inhibitor(false);
    // This must follow the constructor, which sets the path to the refusing script. In this round
    // that script exists but is never run, so "args" stays absent.
    if (missing) Power::Detail::SetInhibitorProgram(inhibitor.Path() + ".missing");
    Power::Id first = 0, second = 0;
    ASSERT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, "one", &first), Power::Success);
    ASSERT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, "two", &second), Power::Success);
    EXPECT_EQ(inhibitor.Started(), !missing);
    EXPECT_NE(first, second);
    // Assertions are listed in the order they were created, and a failed inhibitor shows only in
    // the inhibiting flag, not in the result of the creation.
    const std::vector<Power::Detail::Held> held = Power::Detail::HeldAssertions();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].name, "one");
    EXPECT_FALSE(held[0].inhibiting);
    EXPECT_EQ(held[1].name, "two");
    EXPECT_EQ(Power::Release(first), Power::Success);
    EXPECT_EQ(Power::Release(second), Power::Success);
    EXPECT_TRUE(Power::Detail::HeldAssertions().empty());
  }
}

TEST(PowerAssertion, BadArgumentsAndTheOffLevel) {
  Inhibitor inhibitor(true);
  Power::Id id = 0;
  // Each of these six calls spoils a single argument and keeps the others valid, so a failure
  // points to that argument alone.
  EXPECT_EQ(Power::CreateWithName("PreventSystemSleep", Power::LevelOn, "x", &id), Power::BadArgument);
  EXPECT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, 7, "x", &id), Power::BadArgument);
  EXPECT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, "", &id), Power::BadArgument);
  EXPECT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, nullptr, &id), Power::BadArgument);
  EXPECT_EQ(Power::CreateWithName(nullptr, Power::LevelOn, "x", &id), Power::BadArgument);
  EXPECT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, "x", nullptr), Power::BadArgument);
  EXPECT_EQ(Power::Release(0), Power::BadArgument);
  // No failed creation may hand out an id. Zero is free to mean "none", as releasing it is refused
  // too.
  EXPECT_EQ(id, 0u);
  // At level off nothing is held off.
  ASSERT_EQ(Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOff, "off", &id), Power::Success);
  // The same inhibitor has been in place since the start of the test, so this also shows that none
  // of the refused calls above started it.
  EXPECT_FALSE(inhibitor.Started());
  // An assertion at level off still has a real id and is released like the others.
  EXPECT_EQ(Power::Release(id), Power::Success);
}

}  // namespace
