#include "platform/locale_variables.h"

#include <stdlib.h>

#include "platform/system_log.h"

extern char** environ;

namespace Platform {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '@' || c == '-';
}

}  // namespace

bool IsLocaleVariable(std::string_view name) {
  // The names the C library and gettext read; any other LC_* name (ssh passes every one on) is the
  // business of whoever set it, and may hold anything, a secret too.
  static constexpr std::string_view Names[] = {
      "LANG",    "LANGUAGE",   "LC_ALL",       "LC_CTYPE",       "LC_NUMERIC",
      "LC_TIME", "LC_COLLATE", "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",
      "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
  };
  for (const std::string_view known : Names)
    if (name == known) return true;
  return false;
}

bool IsLocaleValue(std::string_view name, std::string_view value) {
  if (!IsLocaleVariable(name)) return true;
  const bool list = name == "LANGUAGE";
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (IsNameCharacter(value[at])) continue;
    // A separator stands between two names: not first, not last, not beside another.
    if (list && value[at] == ':' && at > 0 && at + 1 < value.size() && value[at - 1] != ':' && value[at + 1] != ':')
      continue;
    return false;
  }
  return true;
}

std::vector<std::string> DropMalformedLocaleVariables() {
  std::vector<std::string> dropped;
  for (char** variable = environ; variable && *variable; ++variable) {
    const std::string_view entry = *variable;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    if (!IsLocaleValue(entry.substr(0, equals), entry.substr(equals + 1))) dropped.emplace_back(entry);
  }
  // Removed after the walk, which unsetenv would disturb; every entry of a name goes.
  for (const std::string& entry : dropped) (void)unsetenv(entry.substr(0, entry.find('=')).c_str());
  return dropped;
}

void LogDroppedLocaleVariables(const std::vector<std::string>& dropped) {
  for (const std::string& entry : dropped) {
    const std::size_t equals = entry.find('=');
    // The writer escapes the whole entry; the program's own words stay as they are.
    SystemLog("The locale variable " + entry.substr(0, equals) + " is not used: its value <" +
              entry.substr(equals + 1) + "> is not a locale name");
  }
}

}  // namespace Platform
