#ifndef PLATFORM_SYSTEM_LOG_H
#define PLATFORM_SYSTEM_LOG_H

#include <string>

#include "core/common/outside_text.h"

namespace Platform {

// The system log call of a program: one entry on standard error, written whole by one call, behind
// the system's prefix of local date and time with milliseconds, the process name and the process and
// thread ids; a line feed ends the entry unless the text ends with one:
//
//   2026-05-01 12:34:56.789 Onramp[812:4410] text
//
// The text is outside text: escaped whole but for a line feed at its end (core/common/outside_text.h).
// So is the process name, which is the executable's file name.
void SystemLog(const std::string& text);
// The program's own text, its line breaks kept.
void SystemLog(const Common::OwnText& text);

// The entry SystemLog writes for `text`.
std::string SystemLogEntry(const std::string& text);

// Opens the programs' install log for appending; -1 with errno when it cannot be. A new log is 0644
// whatever the umask, and root takes from an existing one the group's and others' right to write
// (nobody but its writer may put lines into root's log).
int OpenInstallLog(const char* path);

}  // namespace Platform

#endif
