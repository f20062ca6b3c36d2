/*
 * Turns codes, types, levels and flags into words and back by indexing or scanning constant
 * tables, and reads parameter text. Input words go through ToLower before a lookup, so the tables
 * they are compared with hold lower-case words. Parameter text passes through ParseParams into a
 * map; GetParam then hands out values as text, which ParseBool, ParseCompression or ParseDword can
 * convert. StrTol refuses text that is not a number to its end, while ParseDword takes the digits
 * it finds and has no failure result.
 */
#include "logging/value_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/os_services.h"
#include "platform/process_image.h"

namespace Logging {

const char FlagsNone[] = "<none>";

namespace {

// The index is the code itself, so a new name goes at the position equal to its number. Place 0 is
// a filler that FormatError's lower bound keeps from being read.
const char* const ResultCodeNames[] = {
    nullptr,
    "LOGGING_RC_INTERNAL",
    "LOGGING_RC_INVALID_PARAM",
    "LOGGING_RC_REMOVE_CONSOLIDATED",
    "LOGGING_RC_ENDLESS_LOOP",
    "LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS",
    "LOGGING_RC_CHANNEL_DOES_NOT_EXIST",
    "LOGGING_RC_UNSUPPORTED_BACKEND_TYPE",
    "LOGGING_RC_NO_SUCH_PROPERTY",
    "LOGGING_RC_PROPERTY_TYPE_MISMATCH",
    "LOGGING_RC_NO_ACCESS",
    "LOGGING_RC_READ_ONLY",
};

// Indexed by the numeric value of ChannelType: 2 is "console", 4 is "file". The null places 3 and
// 5 keep the later names at their numbers and come out of GetTypeString as an empty string.
const char* const TypeNames[] = {"null",   "debugger", "console", nullptr,      "file",      nullptr,
                                 "custom", "logscope", "gate",    "filefolder", "sharedfile"};

const char* const LevelNames[] = {"DEBUG_TRACE", "INFORMATION", "WARNING", "ERROR_TRACE", "CRITICAL_ERROR", "BLOCKED"};

struct LevelWord {
  const char* word;
  int level;
};
// Several words may share a level. An entry with a capital would never match, since StringToLevel
// compares with lower-cased input.
const LevelWord LevelWords[] = {
    {"debug_trace", 1}, {"debug", 1},          {"information", 2}, {"info", 2},     {"warning", 3}, {"warn", 3},
    {"error_trace", 4}, {"error", 4},          {"critical_error", 5}, {"critical", 5}, {"blocked", 6},
};

// In the order `GetFlagsString` prints them.
struct FlagName {
  int bit;
  const char* printed;
  // Places left out of an initializer are null, and AppendFlag skips them.
  const char* words[3];
};
const FlagName FlagNames[] = {
    {OF_TIMESTAMP, "OF_TIMESTAMP", {"of_timestamp", "timestamp"}},
    {OF_TZD, "OF_TZD", {"of_tzd", "tzd"}},
    {OF_PNAME, "OF_PNAME", {"of_pname", "pname"}},
    {OF_PID, "OF_PID", {"of_pid", "pid"}},
    {OF_TID, "OF_TID", {"of_tid", "tid"}},
    {OF_SIGNATURE, "OF_SIGNATURE", {"of_signature", "signature", "sign"}},
    {OF_DUMPERROR, "OF_DUMPERROR", {"of_dumperror", "dumperror"}},
    {OF_DUMPLINE, "OF_DUMPLINE", {"of_dumpline", "dumpline"}},
    {OF_DUMPFUNCTION, "OF_DUMPFUNCTION", {"of_dumpfunction", "dumpfunction"}},
    {OF_NOLF, "OF_NOLF", {"of_nolf", "nolf"}},
    {OF_HIGHLIGHT, "OF_HIGHLIGHT", {"of_highlight", "highlight"}},
    {OF_DEBUG, "OF_DEBUG", {"of_debug", "debug"}},
    {OF_NOSTDERR, "OF_NOSTDERR", {"of_nostderr", "nostderr"}},
    {OF_NATIVE_EOL, "OF_NATIVE_EOL", {"of_eol", "eol"}},
};

// The executable's path as the system reports it; empty when it cannot, or when it is longer than
// the 4095 bytes the path lookup allows.
std::string ExecutablePath() {
  std::string path = Platform::ExecutablePath();
  if (path.size() > 4095) return {};
  return path;
}

}  // namespace

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string FormatError(unsigned int code) {
  // The array has 12 places, so 11 gives "LOGGING_RC_READ_ONLY" while 0 and 12 give "0" and "12".
  if (code >= 1 && code < sizeof ResultCodeNames / sizeof *ResultCodeNames) return ResultCodeNames[code];
  return std::to_string(code);
}

std::string GetTypeString(ChannelType type) {
  // The second test matters as much as the bound: building a std::string from a null pointer is
  // undefined.
  if (type < sizeof TypeNames / sizeof *TypeNames && TypeNames[type]) return TypeNames[type];
  return {};
}

std::string GetLevelString(int level) {
  if (level >= 1 && level <= 6) return LevelNames[level - 1];
  return {};
}

bool StringToLevel(std::string word, int& level) {
  const std::string lower = ToLower(std::move(word));
  for (const LevelWord& entry : LevelWords) {
    if (lower == entry.word) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

std::string GetFlagsString(int flags) {
  std::string out;
  for (const FlagName& flag : FlagNames) {
    // Bits without a table entry leave no mark in the text.
    if (!(flags & flag.bit)) continue;
    if (!out.empty()) out += " | ";
    out += flag.printed;
  }
  return out.empty() ? FlagsNone : out;
}

bool AppendFlag(std::string word, int& flags) {
  const std::string lower = ToLower(std::move(word));
  for (const FlagName& flag : FlagNames) {
    for (const char* accepted : flag.words) {
      if (accepted && lower == accepted) {
        flags |= flag.bit;
        return true;
      }
    }
  }
  long number = 0;
  if (!StrTol(lower.c_str(), number)) return false;
  // Bits outside the mask are dropped without a failure, so a number with none of the masked bits
  // still returns true and changes nothing. Flags already set stay set.
  flags |= static_cast<int>(number & OutputFlagsMask);
  return true;
}

bool StrTol(const char* text, long& value) {
  if (!text) return false;
  const std::size_t length = std::strlen(text);
  int base = 10;
  const char* digits = text;
  bool suffix = false;
  // The prefix is tested first and rules out the suffix: "0x1F" and "1Fh" both give 31, but
  // "0x1Fh" is refused because the 'h' is left over.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text + 2;
  } else if (length > 0 && (text[length - 1] == 'h' || text[length - 1] == 'H')) {
    base = 16;
    suffix = true;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long result = std::strtol(digits, &end, base);
  // strtol leaves `end` at the start when it read no digit; an empty number is not a number.
  if (end == digits || errno == ERANGE) return false;
  // Reading has to stop at the terminator or, in the suffix form, exactly at the final 'h': in
  // "10h" it stops at index 2, which is length - 1.
  if (*end != '\0' && !(suffix && end == text + length - 1)) return false;
  value = result;
  return true;
}

std::string MakeValue(const char* name, const char* value, bool comma) {
  std::string out = name ? name : "";
  out += '=';
  out += value ? value : "";
  if (comma) out += ',';
  return out;
}

std::string MakeValue(const char* name, const std::string& value, bool comma) {
  return MakeValue(name, value.c_str(), comma);
}

std::string MakeValue(const char* name, unsigned long long value, bool comma) {
  return MakeValue(name, std::to_string(value).c_str(), comma);
}

ParamMap ParseParams(const std::string& text) {
  ParamMap params;
  std::vector<std::string> pieces;
  Split(text, ',', pieces);
  for (const std::string& piece : pieces) {
    const std::size_t equals = piece.find('=');
    // Only the first '=' divides, so "a=b=c" stores "b=c" under "a".
    if (equals != std::string::npos) params.emplace(piece.substr(0, equals), piece.substr(equals + 1));
  }
  return params;
}

std::string GetParam(const ParamMap& params, const char* name, const char* fallback) {
  const auto found = params.find(name ? name : "");
  // A name that is present with an empty value returns that empty value, not the fallback.
  if (found != params.end()) return found->second;
  return fallback ? fallback : "";
}

std::string GetParam(const ParamMap& params, const char* name, int fallback) {
  const auto found = params.find(name ? name : "");
  if (found != params.end()) return found->second;
  return std::to_string(static_cast<long long>(fallback));
}

bool ParseBool(const std::string& text) {
  const std::string lower = ToLower(text);
  return lower == "1" || lower == "yes" || lower == "true";
}

unsigned ParseCompression(const std::string& text) {
  if (ParseBool(text)) return 1;
  if (ToLower(text) == "old") return 2;
  return 0;
}

std::uint32_t ParseDword(const std::string& text) {
  // atoi's reading, without its undefined overflow: the low 32 bits of what the digits give.
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t value = 0;
  // Unsigned arithmetic wraps at 2 to the 32nd, so "4294967297" gives 1. Reading ends at the first
  // non-digit: "12ab" gives 12, and text without digits gives 0.
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  return negative ? 0u - value : value;
}

std::string GetExeDirectory() {
  const std::string path = ExecutablePath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

std::string GetExeName() {
  const std::string path = ExecutablePath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TrimExtension(const std::string& name) {
  // Only the last extension goes: "a.b.c" becomes "a.b".
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace Logging
