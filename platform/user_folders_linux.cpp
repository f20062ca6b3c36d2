/*
 * Looks up the home and temporary folders in the environment, where a relative or unset variable
 * counts as absent; only the home folder has a second source, the password database.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace Platform {

namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string HomeFolder() {
  std::string home = AbsoluteVariable("HOME");
  if (!home.empty()) return home;
  // The buffer has a fixed size: an entry that does not fit makes the call fail and gives an empty
  // result.
  std::vector<char> buffer(16384);
  passwd record{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

std::string TemporaryFolder() { return AbsoluteVariable("TMPDIR"); }

}  // namespace Platform
