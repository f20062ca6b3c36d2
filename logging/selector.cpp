// Selectors are matched with Boost.Regex: its matcher keeps its state on the heap and gives up with
// an error on a pattern nested too deep, a name too long for its state limit or a match that grows too
// complex, where std::regex recurses once per character and per nesting level and ends the process on
// a long name or a deep pattern.

#include "logging/selector.h"

#include <boost/regex.hpp>

#include <algorithm>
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
// Far above any name's length; larger counts the C++ library reads otherwise or cannot build.
constexpr unsigned MaxRepeatCount = 1000;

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

// Boost's special characters outside a set and in one.
constexpr char SpecialOutsideSets[] = "\\^$.|?*+()[]{}";
constexpr char SpecialInSets[] = "\\[]^-";

// Appends `byte` so that Boost reads it as that byte.
void AppendLiteral(unsigned char byte, const char* special, std::string& out) {
  if (byte == 0) {
    out += "\\x00";
    return;
  }
  if (std::strchr(special, byte)) out += '\\';
  out += static_cast<char>(byte);
}

// An escape as the C++ library's ECMAScript grammar reads it.
struct Escape {
  enum Kind { Byte, Class, WordBoundary, NotWordBoundary, BackReference } kind = Byte;
  unsigned char value = 0;  // the byte, the class letter or the group's number
  std::size_t length = 2;   // backslash included
};

// Errors name the construct: one ECMAScript does not have, or one the C++ library or Boost reads
// otherwise than ECMAScript does.
bool NotEcmaScript(const std::string& construct, std::string& error) {
  error = construct + " is not ECMAScript";
  return false;
}
bool ReadOtherwise(const std::string& construct, std::string& error) {
  error = construct + " is not read as ECMAScript reads it";
  return false;
}

// Reads the escape at `p` (a backslash). Refused: \c (the C++ library reads "\cJ" as 'J'), \u and \v
// (Boost reads a letter case change and a class), \x without two hexadecimal digits, \0 followed by
// a digit, back-references of two digits, letters that are not escapes in ECMAScript, Boost's own
// bounds \< \> \` \', and escaped blanks, controls and non-ASCII bytes.
bool ReadEscape(const char* p, Escape& escape, std::string& error) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto hexValue = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  const char e = p[1];
  escape = Escape();
  escape.value = static_cast<unsigned char>(e);
  if (!e) return NotEcmaScript("\\ at the end", error);
  if (std::strchr("dDwWsS", e)) {
    escape.kind = Escape::Class;
  } else if (e == 'b') {
    escape.kind = Escape::WordBoundary;
  } else if (e == 'B') {
    escape.kind = Escape::NotWordBoundary;
  } else if (std::strchr("fnrt", e)) {
    escape.value = e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
  } else if (std::strchr("!\"#$%&()*+,-./:;=?@[\\]^_{|}~", e)) {
  } else if (e == '0') {
    if (isDigit(p[2])) return ReadOtherwise("\\0 followed by a digit", error);
    escape.value = 0;
  } else if (e >= '1' && e <= '9') {
    if (isDigit(p[2])) return ReadOtherwise("a back-reference of two digits", error);
    escape.kind = Escape::BackReference;
    escape.value = static_cast<unsigned char>(e - '0');
  } else if (e == 'c') {
    if (!isLetter(p[2])) return NotEcmaScript("\\c without a control letter", error);
    return ReadOtherwise("\\c", error);
  } else if (e == 'x') {
    if (p[2] == '{') return NotEcmaScript("\\x{", error);
    if (hexValue(p[2]) < 0 || hexValue(p[3]) < 0) return ReadOtherwise("\\x without two hexadecimal digits", error);
    escape.value = static_cast<unsigned char>(hexValue(p[2]) * 16 + hexValue(p[3]));
    escape.length = 4;
  } else if (e == 'u' || e == 'v') {
    return ReadOtherwise(std::string("\\") + e, error);
  } else {
    return NotEcmaScript(
        e > ' ' && e < 0x7f ? std::string("\\") + e : "an escaped blank, control or non-ASCII character", error);
  }
  return true;
}

// Reads the set at `p` ('[') as the C++ library reads it and gives it, in `set`, as Boost is to read
// it, with the set's length in the pattern. The set ends at its first unescaped ']' ("[]" matches
// nothing, "[^]" any byte). A '-' marks a range between two bytes and is a member anywhere else (also
// after a range, as in "[a-c-\d]", which Boost refuses); a class escape at either end of a range is
// refused. A range from below 0x80 to 0x80 or above is refused too: the library compares the bytes as
// signed. Boost takes two negated class escapes in one set for the bytes both have, ECMAScript for
// the bytes either has: \D with \W is \D (every digit is a word character), any other two are every
// byte.
bool ReadSet(const char* p, std::string& set, std::size_t& length, std::string& error) {
  enum class Item { End, Dash, Byte, Class };
  struct Read {
    Item item = Item::End;
    unsigned char value = 0;
    std::size_t length = 1;
  };
  const auto read = [&error](const char* q, Read& next) {
    next = Read();
    if (!*q) return NotEcmaScript("a set without its ]", error);
    next.value = static_cast<unsigned char>(*q);
    if (*q == ']') return true;
    if (*q == '-') {
      next.item = Item::Dash;
      return true;
    }
    next.item = Item::Byte;
    if (*q == '[' && q[1] && std::strchr(":.=", q[1]))
      return NotEcmaScript(std::string("[") + q[1] + " in a set", error);
    if (*q != '\\') return true;
    Escape escape;
    if (!ReadEscape(q, escape, error)) return false;
    next.length = escape.length;
    next.value = escape.value;
    switch (escape.kind) {
      case Escape::Byte:
        return true;
      case Escape::Class:
        next.item = Item::Class;
        return true;
      case Escape::WordBoundary:
        next.value = '\b';
        return true;
      case Escape::NotWordBoundary:
        return NotEcmaScript("\\B in a set", error);
      case Escape::BackReference:
        return NotEcmaScript("a back-reference in a set", error);
    }
    return true;
  };
  const char* q = p + 1;
  const bool negated = *q == '^';
  if (negated) ++q;
  std::string members;  // bytes and ranges
  std::string classes;  // class letters, each once
  // What the last item left: a byte, a member unless a range begins with it, or a class.
  enum class Before { Nothing, Byte, Class } before = Before::Nothing;
  unsigned char byte = 0;
  const auto settle = [&] {
    if (before == Before::Byte) AppendLiteral(byte, SpecialInSets, members);
  };
  for (Read next; read(q, next); q += next.length) {
    if (next.item == Item::End) {
      settle();
      length = static_cast<std::size_t>(q + 1 - p);
      const bool anyByte = std::strchr(classes.c_str(), 'S') && classes.find_first_of("DW") != std::string::npos;
      if (std::strchr(classes.c_str(), 'D') && std::strchr(classes.c_str(), 'W')) classes.erase(classes.find('W'), 1);
      if (anyByte || (members.empty() && classes.empty())) {
        set = anyByte != negated ? "[\\s\\S]" : "[^\\s\\S]";
        return true;
      }
      set = negated ? "[^" : "[";
      set += members;
      for (const char letter : classes) set += std::string("\\") + letter;
      set += ']';
      return true;
    }
    if (next.item == Item::Byte) {
      settle();
      before = Before::Byte;
      byte = next.value;
      continue;
    }
    if (next.item == Item::Class) {
      settle();
      if (!std::strchr(classes.c_str(), next.value)) classes += static_cast<char>(next.value);
      before = Before::Class;
      continue;
    }
    Read end;
    if (!read(q + 1, end)) return false;
    if (end.item == Item::End || before == Before::Nothing) {
      // Not a range's mark: a byte like any other.
      settle();
      before = Before::Byte;
      byte = '-';
      continue;
    }
    if (before == Before::Class || end.item == Item::Class)
      return NotEcmaScript("a class escape at an end of a range", error);
    if (byte > end.value) return NotEcmaScript("a range that ends before it begins", error);
    if ((byte < 0x80) != (end.value < 0x80)) return ReadOtherwise("a range from below 0x80 to 0x80 or above", error);
    AppendLiteral(byte, SpecialInSets, members);
    members += '-';
    AppendLiteral(end.value, SpecialInSets, members);
    before = Before::Nothing;
    q += end.length;
  }
  return false;
}

// Reads a pattern in the C++ library's ECMAScript grammar and gives it as Boost is to read it, or
// refuses it. Boost reads the ECMAScript syntax with Perl's extensions, some of which (recursion,
// subroutine calls, conditionals, possessive quantifiers, verbs) let a short pattern run for a long
// time, and its sets, '.' and \B differ from ECMAScript. So bytes are handed over as literals, sets
// as ReadSet gives them, \B as "not \b", an empty lookahead with an empty group in it (Boost refuses
// it), and the rest (groups, '|', quantifiers, '^', '$', \b, class escapes, back-references) as
// written once checked. Boost's '.' matches no form feed either: with `dotAsSet` '.' is handed over as
// a set of every byte but a line feed and a carriage return. Refused besides the escapes ReadEscape
// and the sets ReadSet refuse: every "(?" but "(?:", "(?=" and "(?!"; a quantifier with nothing to
// repeat, after an assertion, after a quantifier (Boost's possessive "a*+") or counting past
// MaxRepeatCount; '{' that does not begin a count; unbalanced parentheses; a back-reference to a
// group not closed before it; '^', \b and \B in a lookahead (the C++ library takes the lookahead's
// place for the name's beginning); and a back-reference to a group in a repeat whose body can match
// nothing, whose captures each matcher takes from other rounds (Boost ends such a repeat at its
// first empty round); a back-reference to a group in a negative lookahead; and a count of two or more
// of what can match nothing and holds an assertion.
//
// Boost's budget for a match grows with the square of the pattern's length, so the translation
// keeps that length: each construct is about as long as it was.
bool ForBoost(const char* pattern, bool dotAsSet, std::string& translated, bool& backReferences, std::string& error) {
  enum class Last { Nothing, Atom, Assertion, Quantifier };
  // An open group; the whole pattern is the first.
  struct Group {
    unsigned number;  // 0 when it captures nothing
    bool lookahead;
    std::size_t body;          // where its body begins in `translated`
    unsigned firstInside;      // the number of the first group inside it
    bool nullable;             // an alternative of it before the current one can match nothing
    bool alternativeNullable;  // every term of the current alternative so far can
    unsigned assertionsBefore;  // assertions handed over before it
  };
  std::vector<Group> open = {{0, false, 0, 1, false, true, 0}};
  // The last atom: whether it can match nothing, whether it holds an assertion, the groups in it
  // [from, to), and whether the terms of its alternative before it all can.
  struct Atom {
    bool nullable = false;
    bool assertion = false;
    unsigned from = 0;
    unsigned to = 0;
    bool before = true;
  } atom;
  std::vector<bool> closed(1, false);         // by group number
  std::vector<bool> repeatedEmpty(1, false);  // in a repeat whose body can match nothing
  std::vector<bool> inNegative(1, false);     // in a negative lookahead
  std::vector<unsigned> referenced;
  unsigned lookaheads = 0;
  unsigned negativeLookaheads = 0;
  unsigned assertions = 0;
  Last last = Last::Nothing;
  bool backReference = false;  // the last thing handed over is a back-reference
  translated.clear();
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto addAtom = [&](bool nullable, unsigned from, unsigned to, bool assertion = false) {
    Group& group = open.back();
    atom = {nullable, assertion, from, to, group.alternativeNullable};
    group.alternativeNullable = group.alternativeNullable && nullable;
    last = Last::Atom;
  };
  const auto assertion = [&](const char* construct, const char* text) {
    if (lookaheads > 0) return ReadOtherwise(std::string(construct) + " in a lookahead", error);
    translated += text;
    ++assertions;
    last = Last::Assertion;
    return true;
  };
  const auto literal = [&](unsigned char byte, bool afterBackReference) {
    if (afterBackReference && isDigit(static_cast<char>(byte))) {
      translated += "\\x3";  // not a further digit of the back-reference
      translated += static_cast<char>(byte);
    } else {
      AppendLiteral(byte, SpecialOutsideSets, translated);
    }
    addAtom(false, 0, 0);
  };
  // Reads a count of a "{n}", "{n,}" or "{n,m}" quantifier; false when there is none.
  const auto readCount = [&](const char*& q, unsigned& count) {
    if (!isDigit(*q)) return false;
    count = 0;
    for (; isDigit(*q); ++q) count = std::min(count * 10 + static_cast<unsigned>(*q - '0'), MaxRepeatCount + 1);
    return true;
  };
  for (const char* p = pattern; *p;) {
    const bool afterBackReference = backReference;
    backReference = false;
    switch (*p) {
      case '*':
      case '+':
      case '?':
      case '{': {
        const char* end = p + 1;
        unsigned low = *p == '+' ? 1 : 0;
        if (*p == '{') {
          unsigned high = 0;
          if (!readCount(end, low)) return NotEcmaScript("{ that does not begin a count", error);
          if (*end == ',' && isDigit(end[1])) {
            ++end;
            readCount(end, high);
            if (high < low) return NotEcmaScript("a count range that ends before it begins", error);
          } else if (*end == ',') {
            ++end;
          }
          if (*end != '}') return NotEcmaScript("{ that does not begin a count", error);
          ++end;
          if (std::max(low, high) > MaxRepeatCount)
            return NotEcmaScript("a count over " + std::to_string(MaxRepeatCount), error);
        }
        if (last == Last::Quantifier && *p == '+') return NotEcmaScript("a possessive quantifier", error);
        if (last == Last::Quantifier) return NotEcmaScript("a quantifier after a quantifier", error);
        if (last == Last::Assertion) return NotEcmaScript("a quantifier after an assertion", error);
        if (last == Last::Nothing) return NotEcmaScript("a quantifier with nothing to repeat", error);
        // Boost takes no empty round before a later one that is not empty where the empty one passed
        // an assertion, as "(?:^|a){2}" needs on "a".
        if (low >= 2 && atom.nullable && atom.assertion)
          return ReadOtherwise("a count of two or more of what can match nothing at an assertion", error);
        if (*end == '?') ++end;  // lazy
        translated.append(p, end);
        p = end;
        if (atom.nullable)
          for (unsigned number = atom.from; number < atom.to; ++number) repeatedEmpty[number] = true;
        open.back().alternativeNullable = atom.before && (atom.nullable || low == 0);
        last = Last::Quantifier;
        continue;
      }
      case '(': {
        if (p[1] == '*') return NotEcmaScript("(*", error);
        const bool capturing = p[1] != '?';
        if (!capturing && p[2] != ':' && p[2] != '=' && p[2] != '!') return NotEcmaScript("(?", error);
        const std::size_t length = capturing ? 1 : 3;
        translated.append(p, length);
        const bool lookahead = !capturing && p[2] != ':';
        const auto number = static_cast<unsigned>(capturing ? closed.size() : 0);
        if (capturing) {
          closed.push_back(false);
          repeatedEmpty.push_back(false);
          inNegative.push_back(negativeLookaheads > 0);
        }
        open.push_back(
            {number, lookahead, translated.size(), static_cast<unsigned>(closed.size()), false, true, assertions});
        lookaheads += lookahead;
        negativeLookaheads += !capturing && p[2] == '!';
        p += length;
        last = Last::Nothing;
        continue;
      }
      case ')': {
        if (open.size() == 1) return NotEcmaScript(") without its (", error);
        const Group group = open.back();
        open.pop_back();
        if (group.lookahead && translated.size() == group.body) translated += "(?:)";
        translated += ')';
        ++p;
        if (group.lookahead) {
          --lookaheads;
          negativeLookaheads -= translated[group.body - 1] == '!';
          ++assertions;
          last = Last::Assertion;
          continue;
        }
        closed[group.number] = group.number != 0;
        addAtom(group.nullable || group.alternativeNullable, group.number ? group.number : group.firstInside,
                static_cast<unsigned>(closed.size()), assertions > group.assertionsBefore);
        continue;
      }
      case '|':
        open.back().nullable = open.back().nullable || open.back().alternativeNullable;
        open.back().alternativeNullable = true;
        translated += '|';
        last = Last::Nothing;
        ++p;
        continue;
      case '^':
        if (!assertion("^", "^")) return false;
        ++p;
        continue;
      case '$':
        translated += '$';
        ++assertions;
        last = Last::Assertion;
        ++p;
        continue;
      case '.':
        translated += dotAsSet ? "[^\n\r]" : ".";
        addAtom(false, 0, 0);
        ++p;
        continue;
      case '[': {
        std::string set;
        std::size_t length = 0;
        if (!ReadSet(p, set, length, error)) return false;
        translated += set;
        addAtom(false, 0, 0);
        p += length;
        continue;
      }
      case '\\': {
        Escape escape;
        if (!ReadEscape(p, escape, error)) return false;
        p += escape.length;
        switch (escape.kind) {
          case Escape::Byte:
            literal(escape.value, afterBackReference);
            break;
          case Escape::Class:
            translated += '\\';
            translated += static_cast<char>(escape.value);
            addAtom(false, 0, 0);
            break;
          case Escape::WordBoundary:
            // Boost, as ECMAScript, takes the name's ends for non-word characters.
            if (!assertion("\\b", "\\b")) return false;
            break;
          case Escape::NotWordBoundary:
            // Boost's own \B never matches at the name's ends.
            if (!assertion("\\B", "(?!\\b)")) return false;
            break;
          case Escape::BackReference:
            if (escape.value >= closed.size() || !closed[escape.value])
              return ReadOtherwise("a back-reference to a group not closed before it", error);
            // ECMAScript leaves such a group undefined; Boost keeps what it took in a lookahead around it.
            if (inNegative[escape.value])
              return ReadOtherwise("a back-reference to a group in a negative lookahead", error);
            translated += '\\';
            translated += static_cast<char>('0' + escape.value);
            referenced.push_back(escape.value);
            addAtom(true, 0, 0);  // the group may have matched nothing
            backReference = true;
            break;
        }
        continue;
      }
      default:
        // ']' and '}' are literals too.
        literal(static_cast<unsigned char>(*p++), afterBackReference);
        continue;
    }
  }
  if (open.size() > 1) return NotEcmaScript("( without its )", error);
  for (const unsigned number : referenced)
    if (repeatedEmpty[number])
      return ReadOtherwise("a back-reference to a group in a repeat that can match nothing", error);
  backReferences = !referenced.empty();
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
  // Boost's '.' is handed over as it is unless a name has a form feed, which it would not match.
  const bool formFeed =
      std::any_of(names.begin(), names.end(), [](const char* name) { return std::strchr(name, '\f'); });
  std::string translated;
  bool backReferences = false;
  if (!ForBoost(pattern, formFeed, translated, backReferences, error)) return false;
  try {
    const boost::regex compiled = [&translated] {
      MatchLock locker;
      // As in ECMAScript, '^' and '$' match at the ends of the name only, not at its line breaks too,
      // and '.' matches no line feed or carriage return.
      return boost::regex(translated, boost::regex::ECMAScript | boost::regex::no_mod_m | boost::regex::no_mod_s);
    }();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::strlen(names[i]) > MaxNameLength) {
        error = "a channel name longer than " + std::to_string(MaxNameLength) + " bytes is not matched";
        whole = false;
        continue;
      }
      MatchLock locker;
      // Without match results Boost takes any match and repeats lazily in a lookahead, whose groups a
      // back-reference then reads otherwise; with them it takes a third longer or more.
      boost::cmatch groups;
      if (backReferences ? boost::regex_match(names[i], groups, compiled) : boost::regex_match(names[i], compiled))
        found.push_back(i);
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
