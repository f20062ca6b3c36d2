/*
 * Turns text into URI components and back. Construction first normalises the text into an escaped
 * URI, by adding "file:" to paths, and then runs the grammar over it under the value's lock and
 * copies the components out of the parser. Rebuilding encodes each component with its own set of
 * permitted symbols, so that a delimiter inside a component is not read as a separator. A changed
 * path is checked by sending the rebuilt text through the same parsing step.
 */
#include "core/common/uri/uri.h"

#include <antlr/ANTLRException.hpp>

#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/text_conversion.h"
#include "core/common/uri/uri_encoding.h"
#include "core/common/uri/uri_errors.h"
#include "core/common/uri/uri_parse.h"

namespace UriImpl {

namespace {

// ':' and '@' are missing here, so a user name "a@b" is written "a%40b" and cannot end the user
// part early.
constexpr unsigned UserInfoFlags = AllowAmpersand | AllowEquals | AllowPlus;
// '%' passes through, so an escape already in the address stays "%20" and does not become "%2520".
constexpr unsigned SmbNfsFlags = AllowSlash | AllowQuestion | AllowColon | AllowAt | AllowPercent;
// Without the colon flag "/a:b" becomes "/a%3ab"; the other path set keeps the colon for "C:\dir".
constexpr unsigned RootedPathFlags = AllowSlash;
constexpr unsigned PathFlags = AllowSlash | AllowColon;
constexpr unsigned FragmentFlags = AllowSlash | AllowQuestion | AllowColon;
// The '&' and '=' that separate query parameters stay as they are: escaping them would merge the
// parameters into one value.
constexpr unsigned QueryFlags = FragmentFlags | AllowAmpersand | AllowEquals;

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A scheme of its own: a letter, then letters, digits, '+', '-' or '.' up to a ':', two characters
// at least before it (so "C:\dir" is a path).
bool CarriesScheme(const std::u16string& s) {
  // The shortest text that passes is of the form "ab:".
  if (s.size() < 3 || !IsAsciiLetter(s[0]) || s[1] == u':') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u':') return true;
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return false;
}

std::u16string Widen(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool IsPathHasPrefix(const std::u16string& text, const std::u16string& prefix) {
  if (text.size() < prefix.size()) return false;
  std::u16string head = text.substr(0, prefix.size());
  if (!Common::ConvertToLowerCase(head)) return false;
  return head.compare(0, prefix.size(), prefix) == 0;
}

// The order of the cases matters: "smb:" and "nfs:" also carry a scheme, and would skip their
// escaping if that test came first. The grammar object is returned whole because the caller reads
// the components from its parser.
std::unique_ptr<UriGrammar> ParseUri(Mutex& lock, const std::u16string& s) {
  if (s.empty()) {
    throw Common::Error(COMMON_LINE_TAG, UriIsEmptyCode, GetTextFromMessageFile(TEXT_URI_ERROR_URI_IS_EMPTY));
  }
  std::u16string text;
  // One leading slash only: "/tmp/a b" becomes "file:/tmp/a%20b", while "//server/share" falls
  // through to the last case.
  if (s[0] == u'/' && (s.size() == 1 || s[1] != u'/')) {
    text = u"file:" + Common::EncodeSymbols(s, RootedPathFlags);
  } else if (IsPathHasPrefix(s, u"smb:") || IsPathHasPrefix(s, u"nfs:")) {
    text = Common::EncodeSymbols(s, SmbNfsFlags);
  } else if (CarriesScheme(s)) {
    text = s;
  } else {
    // Both kinds of slash and the colon survive, but '?' and '#' are escaped, so they stay part of
    // the file name and start no query or fragment.
    text = u"file:" + Common::EncodeSymbols(s, PathFlags);
  }

  MutexLocker held(lock);
  auto grammar = std::make_unique<UriGrammar>(ToIdentifier(text));
  int next;
  try {
    grammar->parser.Init();
    grammar->parser.mURI(false);
    // The rule can stop before the end of the text, so the next symbol is fetched here and must be
    // the end marker.
    next = grammar->parser.LA(1);
  } catch (const antlr::ANTLRException& e) {
    throw IncorrectUriComponentError(COMMON_LINE_TAG, UriParseErrorCode,
                                     GetTextFromMessageFile(TEXT_URI_ERROR_PARSE_ERROR),
                                     Widen(e.getMessage()).c_str());
  }
  if (next != antlr::CharScanner::EOF_CHAR) {
    const char16_t symbol[] = {static_cast<char16_t>(next), 0};
    throw IncorrectUriComponentError(COMMON_LINE_TAG, UriParseErrorCode,
                                     GetTextFromMessageFile(TEXT_URI_ERROR_PARSE_INCORRECT_SYMBOL), symbol);
  }
  return grammar;
}

}  // namespace UriImpl

namespace Common {

Uri::Uri(const std::u16string& text) : port_(-1), pathChanged_(false) {
  const auto grammar = UriImpl::ParseUri(lock_, text);
  const URIParser& parsed = grammar->parser;
  scheme_ = parsed.scheme;
  authority_ = parsed.authority;
  userInfo_ = parsed.userName;
  host_ = parsed.host;
  port_ = parsed.port;
  path_ = parsed.path;
  query_ = parsed.query;
  fragment_ = parsed.fragment;
}

void Uri::SetPath(const std::u16string& path) {
  path_ = path;
  pathChanged_ = true;
}

std::u16string Uri::AsString() const {
  std::u16string text = UnparseUri();
  if (pathChanged_) {
    // The parse result is dropped, since only an exception matters. The flag is cleared
    // afterwards, so a throw leaves it set.
    UriImpl::ParseUri(lock_, text);
    pathChanged_ = false;
  }
  return text;
}

std::u16string Uri::UnparseUri() const {
  using namespace UriImpl;
  if (scheme_.empty()) return std::u16string();
  std::u16string out = scheme_ + u':';
  const bool doubleSlash = path_.size() >= 2 && IsSlash(path_[0]) && IsSlash(path_[1]);
  // A user name or a port needs the authority even without a host, and so does a parsed path that
  // begins with two slashes (behind an empty authority: "svc:////x").
  const bool authority =
      !host_.empty() || !userInfo_.empty() || port_ != -1 || (authority_ && doubleSlash);
  if (authority) {
    out += u"//";
    if (!userInfo_.empty()) {
      out += EncodeSymbols(userInfo_, UserInfoFlags);
      out += u'@';
    }
    out += EncodeSymbols(host_, UserInfoFlags);
    if (port_ != -1) {
      out += u':';
      out += FromUtf8(std::to_string(port_));
    }
  }
  if (!path_.empty()) {
    if (authority) {
      // Without the slash, host "h" and path "a" would run together as "ha".
      if (!IsSlash(path_[0])) out += u'/';
    } else if (doubleSlash) {
      // It would read as an authority.
      throw IncorrectUriComponentError(COMMON_LINE_TAG, IncorrectComponentCode,
                                       GetTextFromMessageFile(TEXT_URI_INCORRECT_COMPONENT), path_.c_str());
    }
    // The same split as in parsing: a path with one leading '/' has its colons escaped, other
    // paths keep them.
    const bool rooted = path_[0] == u'/' && (path_.size() == 1 || path_[1] != u'/');
    out += EncodeSymbols(path_, rooted ? RootedPathFlags : PathFlags);
  }
  if (!query_.empty()) {
    out += u'?';
    out += EncodeSymbols(query_, QueryFlags);
  }
  if (!fragment_.empty()) {
    out += u'#';
    out += EncodeSymbols(fragment_, FragmentFlags);
  }
  return out;
}

}  // namespace Common
