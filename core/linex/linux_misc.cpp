/*
 * Looks up users by numeric id through a process-wide map guarded by one mutex. GetPasswdEntry
 * serves a fresh record from the map; otherwise it calls through PwCacheLookup, by default
 * SysGetPasswdEntry, which copies what getpwuid_r returns, and stores the outcome. The mutex stays
 * held during that lookup, so other callers wait for it.
 */
#include "core/linex/linux_misc.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "core/common/no_destructor.h"
#include "core/common/unix/mutex.h"

namespace LinuxEx {

namespace Detail {
namespace {
long long WallClockSeconds() { return static_cast<long long>(std::time(nullptr)); }
long SystemBufferSizeHint() { return ::sysconf(_SC_GETPW_R_SIZE_MAX); }
}  // namespace

long long (*PwCacheClock)() = WallClockSeconds;
bool (*PwCacheLookup)(unsigned uid, PasswdEntry& entry) = SysGetPasswdEntry;
long (*PwBufferSizeHint)() = SystemBufferSizeHint;
}  // namespace Detail

namespace {

constexpr long long CacheSeconds = 20;
constexpr std::size_t LargestPlainBuffer = 1048576;
constexpr std::size_t DefaultBuffer = 16384;

struct PwCacheEntry {
  PasswdEntry entry;
  long long fetched;  // seconds since the epoch
};

// Never destroyed, so lookups made while the program exits still find it.
struct PwCache {
  Mutex lock;
  std::map<unsigned, PwCacheEntry> entries;
};

PwCache& GetPwCache() {
  static Common::NoDestructor<PwCache> cache;
  return *cache;
}

// The empty record fails both tests; a login name alone is enough, even with the id NoId.
bool NamesAUser(const PasswdEntry& entry) { return entry.userId != PasswdEntry::NoId || !entry.loginName.empty(); }

}  // namespace

PasswdEntry::PasswdEntry(const passwd* record) {
  if (!record) return;
  userId = record->pw_uid;
  groupId = record->pw_gid;
  loginName = record->pw_name ? record->pw_name : "";
  fullName = record->pw_gecos ? record->pw_gecos : "";
  homeFolder = record->pw_dir ? record->pw_dir : "";
  shell = record->pw_shell ? record->pw_shell : "";
}

bool SysGetPasswdEntry(unsigned uid, PasswdEntry& entry) {
  const long hint = Detail::PwBufferSizeHint();
  // sysconf gives -1 when it has no limit to report, which selects the default.
  std::size_t size = hint >= 1 && hint <= static_cast<long>(LargestPlainBuffer) ? static_cast<std::size_t>(hint)
                                                                                  : DefaultBuffer;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) {
      entry = PasswdEntry();
      return false;
    }
    passwd record;
    passwd* result = nullptr;
    const int rc = ::getpwuid_r(uid, &record, buffer, size, &result);
    // The size is tested before doubling, so 16384 grows to 1048576 and then once more to 2097152,
    // where ERANGE ends the loop as not found.
    if (rc == ERANGE && size <= LargestPlainBuffer) {
      std::free(buffer);
      size *= 2;
      continue;
    }
    const bool found = rc == 0 && result == &record;
    // The record's strings point into the buffer, so they are copied before it is freed.
    entry = found ? PasswdEntry(&record) : PasswdEntry();
    std::free(buffer);
    return found;
  }
}

bool GetPasswdEntry(unsigned uid, PasswdEntry& entry, bool refresh) {
  PwCache& cache = GetPwCache();
  MutexLocker hold(cache.lock);
  const long long now = Detail::PwCacheClock();
  auto it = cache.entries.find(uid);
  // An entry fetched at 100 is still served at 120 and looked up again at 121.
  if (it == cache.entries.end() || refresh || it->second.fetched < now - CacheSeconds) {
    Detail::PwCacheLookup(uid, entry);
    if (it == cache.entries.end())
      cache.entries.emplace(uid, PwCacheEntry{entry, now});
    else
      it->second = PwCacheEntry{entry, now};
  } else {
    entry = it->second.entry;
  }
  return NamesAUser(entry);
}

}  // namespace LinuxEx
