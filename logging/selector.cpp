// Selectors are matched with Boost.Regex: its matcher keeps its state on the heap and gives up with
// an error on a pattern nested too deep, a name too long for its state limit or a match that grows too
// complex, where std::regex recurses once per character and per nesting level and ends the process on
// a long name or a deep pattern.

#include "logging/selector.h"

#include <boost/regex.hpp>

#include <cstring>
#include <mutex>

#include "core/common/no_destructor.h"

namespace Logging {

namespace {

// Boost.Regex's budget for one match grows with the name's length times the square of the pattern's
// states and with the square of the name's length: past these bounds a hostile selector would hold
// its thread, and the callers that match under the channel lock every other one, for seconds. Within
// them the slowest pattern found takes under a tenth of a second against the longest name.
constexpr std::size_t MaxPatternLength = 128;
constexpr std::size_t MaxNameLength = 256;

// Held while a pattern is compiled and matched. The compiled matcher hands its memory blocks from
// thread to thread through a cache of its own, which ThreadSanitizer cannot see into; one lock keeps
// selectors checkable there, and they are rare (commands, and events sent to a selector).
std::mutex& MatchLock() {
  static Common::NoDestructor<std::mutex> lock;
  return *lock;
}

}  // namespace

bool ForEachMatch(const char* pattern, const std::vector<const char*>& names,
                  const std::function<void(std::size_t)>& matched, std::string& error) {
  std::vector<std::size_t> found;
  bool whole = true;
  if (std::strlen(pattern) > MaxPatternLength) {
    error = "pattern longer than " + std::to_string(MaxPatternLength) + " bytes";
    return false;
  }
  {
    std::lock_guard<std::mutex> locker(MatchLock());
    try {
      const boost::regex compiled(pattern, boost::regex::ECMAScript);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::strlen(names[i]) > MaxNameLength) {
          error = "a channel name longer than " + std::to_string(MaxNameLength) + " bytes is not matched";
          whole = false;
        } else if (boost::regex_match(names[i], compiled)) {
          found.push_back(i);
        }
      }
    } catch (const std::exception& failure) {
      // boost::regex_error, and std::runtime_error for a match that exhausts the matcher's memory.
      error = failure.what() && *failure.what() ? failure.what() : "?";
      whole = false;
    }
  }
  // Outside the lock: the callers deliver events, which may come back here.
  for (const std::size_t i : found) matched(i);
  return whole;
}

}  // namespace Logging
