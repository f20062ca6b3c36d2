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
// time. Refuses what ECMAScript does not have: every "(?" but "(?:", "(?=" and "(?!", "(*", "\Q"
// and a quantifier followed by '+'. A set ends at its first unescaped ']', so that no part of the
// pattern that the matcher reads outside a set is passed over here as inside one.
bool EcmaScriptOnly(const char* pattern, std::string& error) {
  const auto refuse = [&](const char* construct) {
    error = std::string(construct) + " is not ECMAScript";
    return false;
  };
  bool inSet = false;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '\\') {
      // Escapes that read what follows them as names or numbers, where a '[' or a '\\' would not
      // mean what it means here.
      if (p[1] && std::strchr("QNpPgk", p[1])) return refuse((std::string("\\") + p[1]).c_str());
      if (p[1] == 'x' && p[2] == '{') return refuse("\\x{");
      if (p[1] == 'c') {
        if (!std::isalpha(static_cast<unsigned char>(p[2]))) return refuse("\\c without a control letter");
        ++p;
      }
      if (p[1]) ++p;
      continue;
    }
    if (inSet) {
      inSet = *p != ']';
      continue;
    }
    switch (*p) {
      case '[':
        inSet = true;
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
  if (!EcmaScriptOnly(pattern, error)) return false;
  try {
    const boost::regex compiled = [pattern] {
      MatchLock locker;
      return boost::regex(pattern, boost::regex::ECMAScript);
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
