#ifndef LOGGING_SELECTOR_H
#define LOGGING_SELECTOR_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Logging {

// Calls `matched` with the index of each of `names`, in order, that the ECMAScript pattern matches
// whole, as std::regex_match reads it with default options; a pattern the matcher would read
// otherwise is refused as one that does not compile. A pattern that does not compile or is longer
// than 128 bytes, or a match that fails, ends the walk: false, with the error's text ("?" when it has
// none) in `error`. A name longer than 256 bytes is passed over: false too, once the others are
// matched.
bool ForEachMatch(const char* pattern, const std::vector<const char*>& names,
                  const std::function<void(std::size_t)>& matched, std::string& error);

}  // namespace Logging

#endif
