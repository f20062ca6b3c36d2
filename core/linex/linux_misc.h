#ifndef CORE_LINEX_LINUX_MISC_H
#define CORE_LINEX_LINUX_MISC_H

// User records of the system's password database, kept for 20 seconds in a process-wide cache.

#include <string>

struct passwd;

namespace LinuxEx {

struct PasswdEntry {
  static constexpr unsigned NoId = 0xFFFFFFFFu;

  // The empty record: both ids NoId, all texts empty.
  PasswdEntry() = default;
  // A copy of the database entry (the password is never copied); null gives the empty record.
  explicit PasswdEntry(const passwd* record);

  unsigned userId = NoId;
  unsigned groupId = NoId;
  std::string loginName;
  std::string password;  // always empty
  std::string fullName;  // the gecos field
  std::string homeFolder;
  std::string shell;
};

// The record of `uid`, from the cache when it was fetched at most 20 seconds ago; `refresh` forces a
// database lookup. Unknown users are cached too. True when the record names a user.
bool GetPasswdEntry(unsigned uid, PasswdEntry& entry, bool refresh);

// One database lookup without the cache; true when the database has the user.
bool SysGetPasswdEntry(unsigned uid, PasswdEntry& entry);

namespace Detail {
// Seams for tests: the clock of the cache (seconds since the epoch), the database lookup behind it,
// and the first buffer size a lookup tries (outside 1 to 1 MiB: 16 KiB).
extern long long (*PwCacheClock)();
extern bool (*PwCacheLookup)(unsigned uid, PasswdEntry& entry);
extern long (*PwBufferSizeHint)();
}  // namespace Detail

}  // namespace LinuxEx

#endif
