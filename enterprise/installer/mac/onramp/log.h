#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_LOG_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_LOG_H

// The installer's log: entries go through the system log call to standard error, which start-up
// turns into the install log ("orvelin_install.log").

#include <cstdarg>
#include <optional>
#include <string>

namespace Onramp {

// The text of a printf format and its arguments.
std::string FormatText(const char* format, va_list args);

// One log entry from a printf format (objects are passed as "%s" with their UTF-8 text). Any thread.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens the install log as standard error and writes the start banner; only the first call does
// anything. Main thread, before other threads exist.
void InitializeLogging();

// The install log's path; empty before InitializeLogging.
std::string GetPathToLogfile();

// A child program's output line for the log: the text without line breaks at either end; none when
// it is not valid UTF-8.
std::optional<std::string> ToNSStringTrimNL(const char* text);

// A child program's output line as the log shows it: escaped as outside text is, "(null)" for none.
std::string LoggedToolLine(const std::optional<std::string>& line);

// An address as log lines show it: the password of its user part ("https://user:pw@host") as "***",
// and escaped as outside text is (core/common/outside_text.h).
std::string LoggedAddress(const std::string& address);

}  // namespace Onramp

#endif
