#ifndef QEL_LOG_H
#define QEL_LOG_H

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/common/outside_text.h"
#include "qel/settings.h"

namespace Qel {

// Line prefixes by level.
extern const char* const PrefixStrings[4];

inline bool LogEnabled(qel_log_level level) { return level >= 0 && level <= GlobalSettings.logLevel; }

// Hands a finished line to the settings' callback, or writes it with a line feed to standard output.
void WriteLogLine(const std::string& line);

// One argument of a log line as a stream writes it; a text is outside text, escaped unless marked
// `Common::OwnText` (core/common/outside_text.h).
template <typename T>
void WriteLogArgument(std::ostream& line, const T& value) {
  using Type = std::remove_cv_t<T>;  // arrays stay arrays: a literal is never null
  if constexpr (std::is_same_v<Type, Common::OwnText>) {
    line << value.Text();
  } else if constexpr (std::is_same_v<Type, const char*> || std::is_same_v<Type, char*>) {
    line << (value ? Common::EscapeOutsideText(value) : std::string("(null)"));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    line << Common::EscapeOutsideText(value);
  } else {
    // Whatever else a stream writes as text (a character, a pointer to signed or unsigned characters,
    // a path) is outside text too.
    std::ostringstream text;
    text << value;
    line << Common::EscapeOutsideText(text.str());
  }
}

// The library's log line: the level's prefix and every argument as a stream writes it, texts escaped.
// Dropped above the settings' level.
template <typename... Args>
void Log(qel_log_level level, const Args&... args) {
  if (!LogEnabled(level)) return;
  std::ostringstream line;
  line << PrefixStrings[level];
  (WriteLogArgument(line, args), ...);
  WriteLogLine(line.str());
}

}  // namespace Qel

#endif
