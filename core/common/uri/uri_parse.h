#ifndef CORE_COMMON_URI_URI_PARSE_H
#define CORE_COMMON_URI_URI_PARSE_H

#include <memory>
#include <sstream>
#include <string>

#include "core/common/unix/mutex.h"
#include "core/common/uri/URIParser.hpp"

namespace UriImpl {

// One run of the URI grammar: the scanner with the input it reads, so that the input outlives it.
struct UriGrammar {
  explicit UriGrammar(const std::string& bytes) : input(bytes), parser(input) {}
  std::istringstream input;
  URIParser parser;
};

// Turns local paths and "smb:"/"nfs:" addresses into URIs, scans the result under `lock` and returns
// the grammar, whose results hold the components. Throws 0x260001 for an empty text, 0x260002 for
// text the grammar rejects or does not read to its end, 0x260003 for a component that is not UTF-8.
std::unique_ptr<UriGrammar> ParseUri(Mutex& lock, const std::u16string& text);

// Whether text starts with prefix, given in lower case, when text is lower-cased.
bool IsPathHasPrefix(const std::u16string& text, const std::u16string& prefix);

}  // namespace UriImpl

#endif
