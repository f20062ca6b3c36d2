// Selectors are matched with Boost.Regex: its matcher keeps its state on the heap and gives up with
// an error on a pattern nested too deep, a name too long for its state limit or a match that grows too
// complex, where std::regex recurses once per character and per nesting level and ends the process on
// a long name or a deep pattern.

#include "logging/selector.h"

#include <boost/regex.hpp>

#include <cctype>
#include <cstring>
#include <mutex>

#include "core/common/no_destructor.h"

namespace Logging {

namespace {

// Boost.Regex's budget for one match grows with the name's length times the square of the pattern's
// states and with the square of the name's length: past these bounds a hostile selector would hold
// its caller for seconds. Within them the slowest pattern found takes under a tenth of a second
// against the longest name.
constexpr std::size_t MaxPatternLength = 128;
constexpr std::size_t MaxNameLength = 256;

// The compiled matcher hands its memory blocks from thread to thread through a cache inside the
// library, whose synchronisation ThreadSanitizer cannot see. Matching is thread-safe, so only a
// ThreadSanitizer build serialises it, and then one compile or one name at a time, never a whole walk:
// a slow walk must delay its own caller only.
#if defined(__SANITIZE_THREAD__)
constexpr bool SerialiseMatches = true;
#else
constexpr bool SerialiseMatches = false;
#endif

class MatchLock {
 public:
  MatchLock() { Lock(); }
  ~MatchLock() { Unlock(); }
  void Lock() {
    if (SerialiseMatches) Mutex().lock();
  }
  void Unlock() {
    if (SerialiseMatches) Mutex().unlock();
  }

 private:
  static std::mutex& Mutex() {
    static Common::NoDestructor<std::mutex> lock;
    return *lock;
  }
};

// Boost.Regex reads the ECMAScript syntax with Perl's extensions, some of which (recursion,
// subroutine calls, conditionals, possessive quantifiers, verbs) let a short pattern run for a long
// time, and others read ECMAScript text otherwise (\K resets the match's start, \R is an atomic
// group, \u turns the next letter to upper case, [[:alpha:]] is a class). Gives the pattern as Boost
// is to read it, or refuses it. Refused: every "(?" but "(?:", "(?=" and "(?!"; "(*"; a quantifier
// followed by '+'; in a set, "[:", "[." and "[="; and every escape but those both read alike:
// \d \D \w \W \s \S \b \B \f \n \r \t, \0 not followed by a digit, \c with a letter, \x with two
// hexadecimal digits, a back-reference \1 to \9 not followed by a digit, and escaped ASCII
// punctuation other than \< \> \` \' (Boost's word and buffer bounds). A set ends at its first
// unescaped ']', as in ECMAScript, where Boost would take a ']' right after "[" or "[^" as a member:
// "[]" (nothing) and "[^]" (any character) are handed over in a form Boost reads alike.
bool ForBoost(const char* pattern, std::string& translated, std::string& error) {
  const auto refuse = [&](const std::string& construct) {
    error = construct + " is not ECMAScript";
    return false;
  };
  // ECMAScript has these, but Boost reads them otherwise.
  const auto readOtherwise = [&](const std::string& construct) {
    error = construct + " is not read as ECMAScript reads it";
    return false;
  };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  translated.clear();
  bool inSet = false;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '\\') {
      const char e = p[1];
      std::size_t length = 2;  // of the escape, backslash included
      if (e && std::strchr("dDwWsSbBfnrt!\"#$%&()*+,-./:;=?@[\\]^_{|}~", e)) {
      } else if (e == '0') {
        if (isDigit(p[2])) return readOtherwise("\\0 followed by a digit");
      } else if (e >= '1' && e <= '9') {
        if (isDigit(p[2])) return readOtherwise("a back-reference of two digits");
      } else if (e == 'c') {
        if (!isLetter(p[2])) return refuse("\\c without a control letter");
        length = 3;
      } else if (e == 'x') {
        if (p[2] == '{') return refuse("\\x{");
        if (!isHex(p[2]) || !isHex(p[3])) return readOtherwise("\\x without two hexadecimal digits");
        length = 4;
      } else {
        // A letter, or a character Boost gives a meaning of its own, or none.
        if (!e) return refuse("\\ at the end");
        if (e == 'u' || e == 'v') return readOtherwise(std::string("\\") + e);
        return refuse(e > ' ' && e < 0x7f ? std::string("\\") + e : "an escaped blank, control or non-ASCII character");
      }
      translated.append(p, length);
      p += length - 1;
      continue;
    }
    if (inSet) {
      if (*p == '[' && p[1] && std::strchr(":.=", p[1])) return refuse(std::string("[") + p[1] + " in a set");
      inSet = *p != ']';
      translated += *p;
      continue;
    }
    switch (*p) {
      case '[':
        if (p[1] == ']') {
          translated += "[^\\s\\S]";
          ++p;
          continue;
        }
        if (p[1] == '^' && p[2] == ']') {
          translated += "[\\s\\S]";
          p += 2;
          continue;
        }
        // A leading '^' negates; what follows it is a member, as anywhere in the set.
        inSet = true;
        if (p[1] == '^') translated += *p++;
        break;
      case '(':
        if (p[1] == '*') return refuse("(*");
        if (p[1] == '?' && p[2] != ':' && p[2] != '=' && p[2] != '!') return refuse("(?");
        break;
      case '*':
      case '+':
      case '?':
      case '}':
        if (p[1] == '+') return refuse("a possessive quantifier");
        break;
      default:
        break;
    }
    translated += *p;
  }
  return true;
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
  std::string translated;
  if (!ForBoost(pattern, translated, error)) return false;
  try {
    const boost::regex compiled = [&translated] {
      MatchLock locker;
      // As in ECMAScript, '^' and '$' match at the ends of the name only, not at its line breaks too,
      // and '.' matches no line feed or carriage return (nor, unlike ECMAScript, a form feed; a set in
      // its place would make ".*." thirty times slower).
      return boost::regex(translated, boost::regex::ECMAScript | boost::regex::no_mod_m | boost::regex::no_mod_s);
    }();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::strlen(names[i]) > MaxNameLength) {
        error = "a channel name longer than " + std::to_string(MaxNameLength) + " bytes is not matched";
        whole = false;
        continue;
      }
      MatchLock locker;
      if (boost::regex_match(names[i], compiled)) found.push_back(i);
    }
  } catch (const std::exception& failure) {
    // boost::regex_error, and std::runtime_error for a match that exhausts the matcher's memory.
    error = failure.what() && *failure.what() ? failure.what() : "?";
    whole = false;
  }
  // The callers deliver events, which may come back here.
  for (const std::size_t i : found) matched(i);
  return whole;
}

}  // namespace Logging
