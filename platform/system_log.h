#ifndef PLATFORM_SYSTEM_LOG_H
#define PLATFORM_SYSTEM_LOG_H

#include <string>

namespace Platform {

// The system log call of a program: one entry on standard error, written whole by one call, behind
// the system's prefix of local date and time with milliseconds, the process name and the process and
// thread ids; a line feed ends the entry unless the text ends with one:
//
//   2026-05-01 12:34:56.789 Onramp[812:4410] text
void SystemLog(const std::string& text);

// The entry SystemLog writes for `text`.
std::string SystemLogEntry(const std::string& text);

}  // namespace Platform

#endif
