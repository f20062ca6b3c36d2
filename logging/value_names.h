#ifndef LOGGING_VALUE_NAMES_H
#define LOGGING_VALUE_NAMES_H

// Names of the library's values as commands print and read them, parameter parsing, and the paths of
// the running executable. Stateless; any thread. Lower-casing is ASCII only and works on a copy.

#include <cstdint>
#include <map>
#include <string>

#include "logging/channel_config.h"

namespace Logging {

using ParamMap = std::map<std::string, std::string>;

// What `GetFlagsString` prints when no named flag is set.
extern const char FlagsNone[];

// The text with ASCII capitals made small.
std::string ToLower(std::string text);

// "LOGGING_RC_..." for 1 to 11; any other code (LOGGING_RC_NO_LOG and LOGGING_RC_NO_WRITER among
// them) as its decimal digits.
std::string FormatError(unsigned int code);
// "null", "debugger", ...; empty for a value without configuration class.
std::string GetTypeString(ChannelType type);
// "DEBUG_TRACE" ... "BLOCKED" for 1 to 6; empty otherwise.
std::string GetLevelString(int level);
// A level word in any case ("debug", "Critical_Error", ...); level is unchanged on failure.
bool StringToLevel(std::string word, int& level);

// The names of the set output flags joined by " | ", in a fixed order; `FlagsNone` when none is set.
std::string GetFlagsString(int flags);
// Adds one flag word (any case) or a number (only the bits of `OutputFlagsMask`) to flags.
bool AppendFlag(std::string word, int& flags);

// A whole number: decimal, hexadecimal after "0x" or before a final "h". At least one digit, and a
// value that fits.
bool StrTol(const char* text, long& value);

// name=value, with "," after it when comma is true.
std::string MakeValue(const char* name, const char* value, bool comma);
std::string MakeValue(const char* name, const std::string& value, bool comma);
std::string MakeValue(const char* name, unsigned long long value, bool comma);

// "a=1,b=2": pieces without '=' are ignored; the first occurrence of a name wins.
ParamMap ParseParams(const std::string& text);
std::string GetParam(const ParamMap& params, const char* name, const char* fallback);
std::string GetParam(const ParamMap& params, const char* name, int fallback);

// "1", "yes" or "true" in any case.
bool ParseBool(const std::string& text);
// 1 for a true word, 2 for "old", else 0 (the logscope `compress` values).
unsigned ParseCompression(const std::string& text);
// atoi of the text as an unsigned 32-bit value (-1 gives 0xFFFFFFFF).
std::uint32_t ParseDword(const std::string& text);

// The running executable's folder (no trailing '/'), its file name, and a name without its last '.'
// and what follows. Empty when the path cannot be obtained.
std::string GetExeDirectory();
std::string GetExeName();
std::string TrimExtension(const std::string& name);

}  // namespace Logging

namespace Common {

template <class T>
std::string ToStdString(T value) {
  return std::to_string(value);
}

}  // namespace Common

#endif
