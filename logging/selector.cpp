// Selectors are matched with Boost.Regex: its matcher keeps its state on the heap and gives up with
// an error on a pattern nested too deep, a name too long for its state limit or a match that grows too
// complex, where std::regex recurses once per character and per nesting level and ends the process on
// a long name or a deep pattern.

#include "logging/selector.h"

#include <boost/regex.hpp>

namespace Logging {

bool ForEachMatch(const char* pattern, const std::vector<const char*>& names,
                  const std::function<void(std::size_t)>& matched, std::string& error) {
  try {
    const boost::regex compiled(pattern, boost::regex::ECMAScript);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (boost::regex_match(names[i], compiled)) matched(i);
    }
    return true;
  } catch (const std::exception& failure) {
    // boost::regex_error, and std::runtime_error for a match that exhausts the matcher's memory.
    error = failure.what() && *failure.what() ? failure.what() : "?";
    return false;
  }
}

}  // namespace Logging
