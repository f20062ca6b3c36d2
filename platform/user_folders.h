#ifndef PLATFORM_USER_FOLDERS_H
#define PLATFORM_USER_FOLDERS_H

#include <string>

namespace Platform {

// The current user's home folder; empty when the system knows none.
//
// Linux: "HOME" when it is an absolute path, else the home folder of the real user id in the
// password database.
std::string HomeFolder();

// The current user's temporary folder; empty when the system names none.
//
// Linux: "TMPDIR" when it is an absolute path.
std::string TemporaryFolder();

}  // namespace Platform

#endif
