#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_LOG_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_LOG_H

// The installer's log: entries go through the system log call to standard error, which start-up
// turns into the install log ("orvelin_install.log").

#include <optional>
#include <string>

#include "core/common/outside_text.h"
#include "platform/system_log.h"

namespace Onramp {

// One log entry from a printf format (objects are passed as "%s" with their UTF-8 text): text
// arguments are outside text and shown escaped, unless marked `Common::OwnText` (see
// core/common/outside_text.h). Any thread.
template <typename... Args>
void Log(const char* format, const Args&... args) {
  Platform::SystemLog(Common::OwnText(Common::FormatLine(format, args...)));
}

// Writes one console message on standard output with exactly one line feed at its end; a console
// that went away drops it. Any thread.
void WriteConsoleMessage(std::string text);

// One console message from a printf format, with exactly one line feed at its end whether or not the
// format or its arguments already end in one: text arguments are outside text and shown escaped,
// unless marked `Common::OwnText`. Any thread.
template <typename... Args>
void Print(const char* format, const Args&... args) {
  WriteConsoleMessage(Common::FormatLine(format, args...));
}

// Opens the install log as standard error and writes the start banner; only the first call does
// anything. Main thread, before other threads exist.
void InitializeLogging();

// The install log's path; empty before InitializeLogging.
std::string GetPathToLogfile();

// A child program's output line for the log: the text without line breaks at either end; none when
// it is not valid UTF-8.
std::optional<std::string> ToNSStringTrimNL(const char* text);

// A child program's output line for a log line, "(null)" for none; the writer escapes it.
std::string LoggedToolLine(const std::optional<std::string>& line);

// An address for log lines: the password of its user part ("https://user:pw@host") as "***"; the
// writer escapes it.
std::string LoggedAddress(const std::string& address);

}  // namespace Onramp

#endif
