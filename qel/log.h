#ifndef QEL_LOG_H
#define QEL_LOG_H

#include <sstream>
#include <string>

#include "qel/settings.h"

namespace Qel {

// Line prefixes by level.
extern const char* const PrefixStrings[4];

inline bool LogEnabled(qel_log_level level) { return level >= 0 && level <= GlobalSettings.logLevel; }

// Hands a finished line to the settings' callback, or writes it with a line feed to standard output.
void WriteLogLine(const std::string& line);

// The library's log line: the level's prefix and every argument as a stream writes it. Dropped above
// the settings' level.
template <typename... Args>
void Log(qel_log_level level, const Args&... args) {
  if (!LogEnabled(level)) return;
  std::ostringstream line;
  line << PrefixStrings[level];
  (line << ... << args);
  WriteLogLine(line.str());
}

}  // namespace Qel

#endif
