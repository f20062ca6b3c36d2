#ifndef CORE_COMMON_OUTSIDE_TEXT_H
#define CORE_COMMON_OUTSIDE_TEXT_H

// Text from outside (a server's reply, the image, the environment, the command line, a tool's
// output, an error's fields) as it may enter a log or console line: nothing in it can end the line,
// start one of its own or drive a terminal, and names in any script stay readable.

#include <string>
#include <string_view>

namespace Common {

// `text` read as UTF-8: U+0000-U+001F and U+007F as "\n", "\r", "\t" or "\xNN"; U+0080-U+009F,
// U+2028 and U+2029 as "\uNNNN"; each byte that is not part of a valid UTF-8 sequence as "\xNN";
// every other character as it is.
std::string EscapeOutsideText(std::string_view text);

}  // namespace Common

#endif
