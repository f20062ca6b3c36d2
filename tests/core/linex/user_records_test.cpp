/*
 * Checks the user records LinuxEx returns against getent, then drives the two mechanisms behind
 * them, the growing lookup buffer and the timed cache, through replaceable function pointers.
 * Those pointers are shared by the whole process, so a test that swaps one saves the old value and
 * puts it back. The cache itself is not cleared between tests, which is why the two cache tests
 * use different user ids.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/linux_misc.h"
#include "tests/support/test_support.h"

namespace {

using LinuxEx::PasswdEntry;

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  // getline reports no field after a closing separator, so "a:x:1:1:::" would give six fields; the
  // added empty one makes the seven of a record without a shell.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

TEST(UserRecords, AgreeWithGetent) {
  std::istringstream lines(TestSupport::RunCommand("getent passwd"));
  std::map<unsigned, bool> seen;
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> f = Split(line, ':');
    ASSERT_EQ(f.size(), 7u) << line;
    const unsigned uid = static_cast<unsigned>(std::stoul(f[2]));
    // The database answers a user id with its first entry.
    if (seen[uid]) continue;
    seen[uid] = true;
    SCOPED_TRACE(line);
    PasswdEntry entry;
    // True forces a fresh lookup, so the comparison is with the database and not with a cached
    // record.
    ASSERT_TRUE(LinuxEx::GetPasswdEntry(uid, entry, true));
    EXPECT_EQ(entry.loginName, f[0]);
    EXPECT_EQ(entry.password, "") << "never filled";
    EXPECT_EQ(entry.userId, uid);
    EXPECT_EQ(entry.groupId, std::stoul(f[3]));
    EXPECT_EQ(entry.fullName, f[4]);
    EXPECT_EQ(entry.homeFolder, f[5]);
    EXPECT_EQ(entry.shell, f[6]);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(UserRecords, UnknownUserGivesTheEmptyRecord) {
  // Start at a high id and step up until getent exits with a nonzero status, its answer for an id
  // it does not know.
  unsigned uid = 3999999000u;
  int status = 0;
  while (TestSupport::RunCommand("getent passwd " + std::to_string(uid), &status), status == 0) ++uid;
  PasswdEntry entry;
  // A leftover name shows that a failed lookup resets the record instead of leaving it untouched.
  entry.loginName = "stale";
  EXPECT_FALSE(LinuxEx::SysGetPasswdEntry(uid, entry));
  EXPECT_EQ(entry.userId, PasswdEntry::NoId);
  EXPECT_EQ(entry.groupId, PasswdEntry::NoId);
  EXPECT_EQ(entry.loginName, "");
  EXPECT_EQ(entry.homeFolder, "");
  EXPECT_FALSE(LinuxEx::GetPasswdEntry(uid, entry, false));
}

// Lives outside the test because the hook is a plain function pointer, which a lambda with
// captures cannot become.
long hintValue = 0;

TEST(UserRecords, BufferGrowsUntilTheRecordFits) {
  long (*saved)() = LinuxEx::Detail::PwBufferSizeHint;
  LinuxEx::Detail::PwBufferSizeHint = [] { return hintValue; };
  const std::string root = Split(TestSupport::RunCommand("getent passwd 0"), ':').at(0);
  // A 1-byte start doubles until the record fits; hints outside 1 byte to 1 MiB mean 16 KiB.
  for (long hint : {1L, -1L, 0L, 1048577L}) {
    SCOPED_TRACE(hint);
    hintValue = hint;
    PasswdEntry entry;
    EXPECT_TRUE(LinuxEx::SysGetPasswdEntry(0, entry));
    EXPECT_EQ(entry.loginName, root);
  }
  LinuxEx::Detail::PwBufferSizeHint = saved;
}

// The cache over an injected clock and a counting database.
class PwCacheTest : public testing::Test {
 protected:
  static long long now;
  static int lookups;
  // The name carries the running lookup count, so a cached copy can be told from a fresh one: the
  // second lookup of 4100000000 gives "user4100000000-2".
  static bool Lookup(unsigned uid, PasswdEntry& entry) {
    ++lookups;
    entry = PasswdEntry();
    if (uid % 2 == 0) {  // even ids exist
      entry.userId = uid;
      entry.loginName = "user" + std::to_string(uid) + "-" + std::to_string(lookups);
    }
    return uid % 2 == 0;
  }
  void SetUp() override {
    savedClock_ = LinuxEx::Detail::PwCacheClock;
    savedLookup_ = LinuxEx::Detail::PwCacheLookup;
    LinuxEx::Detail::PwCacheClock = [] { return now; };
    LinuxEx::Detail::PwCacheLookup = Lookup;
    lookups = 0;
    now = 1700000000;
  }
  void TearDown() override {
    LinuxEx::Detail::PwCacheClock = savedClock_;
    LinuxEx::Detail::PwCacheLookup = savedLookup_;
  }

 private:
  long long (*savedClock_)();
  bool (*savedLookup_)(unsigned, PasswdEntry&);
};
long long PwCacheTest::now;
int PwCacheTest::lookups;

TEST_F(PwCacheTest, FreshForTwentySeconds) {
  const unsigned uid = 4100000000u;
  PasswdEntry entry;
  ASSERT_TRUE(LinuxEx::GetPasswdEntry(uid, entry, false));
  EXPECT_EQ(entry.loginName, "user4100000000-1");
  EXPECT_EQ(lookups, 1);

  now += 20;  // fetched exactly 20 seconds ago: still fresh
  ASSERT_TRUE(LinuxEx::GetPasswdEntry(uid, entry, false));
  EXPECT_EQ(entry.loginName, "user4100000000-1");
  EXPECT_EQ(lookups, 1);

  now += 1;  // more than 20 seconds
  ASSERT_TRUE(LinuxEx::GetPasswdEntry(uid, entry, false));
  EXPECT_EQ(entry.loginName, "user4100000000-2");
  EXPECT_EQ(lookups, 2);

  // The refreshed entry counts from its own fetch time.
  now += 5;
  // The clock is 26 seconds past the first fetch but only 5 past the second, so the record is
  // still fresh.
  ASSERT_TRUE(LinuxEx::GetPasswdEntry(uid, entry, false));
  EXPECT_EQ(lookups, 2);
  ASSERT_TRUE(LinuxEx::GetPasswdEntry(uid, entry, true));
  EXPECT_EQ(entry.loginName, "user4100000000-3");
  EXPECT_EQ(lookups, 3);
}

TEST_F(PwCacheTest, UnknownUsersAreCachedToo) {
  const unsigned uid = 4100000001u;
  PasswdEntry entry;
  EXPECT_FALSE(LinuxEx::GetPasswdEntry(uid, entry, false));
  now += 10;
  entry.loginName = "stale";
  EXPECT_FALSE(LinuxEx::GetPasswdEntry(uid, entry, false));
  EXPECT_EQ(entry.loginName, "") << "the cached empty record";
  EXPECT_EQ(lookups, 1);
  // Now 21 seconds after the fetch: the hit at 10 seconds did not extend the lifetime.
  now += 11;
  EXPECT_FALSE(LinuxEx::GetPasswdEntry(uid, entry, false));
  EXPECT_EQ(lookups, 2);
}

}  // namespace
