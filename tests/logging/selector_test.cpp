// Selector patterns mean what std::regex reads in them with the ECMAScript grammar and default
// options, matched against whole channel names (std::regex_match): the selector matcher gives the same
// answer for every pattern it accepts, or refuses the pattern. std::regex is the outside truth here; on
// these short patterns and names its recursion stays shallow.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
// GCC 12 with the address sanitizer takes a move of the library's own regex states for a read of
// uninitialised memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "logging/selector.h"

namespace Logging {
namespace {

using Names = std::vector<std::string>;

// Short names with every kind of byte a pattern's edge cases meet: empty, word and non-word, line
// breaks, a form feed, bytes of 0x80 and above; repeats for back-references.
const Names& AllNames() {
  static const Names names = {"",         "-",   "a",    " ",    "\n",   "\f",   "\r",   "\t",   "\v",
                              "_",        "0",   "A",    "J",    "]",    "\\",   "a-",   "-a",   "ab",
                              "aa",       "a b", "0Ac",  "-abc", "x\fy", "\x80", "\xff", "\b",   "a\n",
                              "1",        "{",   "}",    ",",    "b",    "x",    "^",    "$",    "[",
                              "\xc3\xa9", "a1",  "__",   "--",   "net",  "t1",   "t2",   "curl", "logging-trace",
                              "aaa",      "bab", "abab", "bb"};
  return names;
}

// The same without the names that have a form feed: the matcher reads '.' otherwise where none has.
const Names& NamesWithoutFormFeed() {
  static const Names names = [] {
    Names kept;
    for (const std::string& name : AllNames())
      if (name.find('\f') == std::string::npos) kept.push_back(name);
    return kept;
  }();
  return names;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c >= ' ' && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      shown += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  return shown;
}

// The names std::regex matches whole, by index; false when it refuses the pattern.
bool TruthOf(const std::string& pattern, const Names& names, std::vector<std::size_t>& matched) {
  std::regex compiled;
  try {
    compiled = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return false;
  }
  matched.clear();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (std::regex_match(names[i], compiled)) matched.push_back(i);
  return true;
}

// The names the selector matcher matches, by index; false, with its error, when it refuses.
bool OursOf(const std::string& pattern, const Names& names, std::vector<std::size_t>& matched, std::string& error) {
  std::vector<const char*> texts;
  for (const std::string& name : names) texts.push_back(name.c_str());
  matched.clear();
  error.clear();
  return ForEachMatch(
      pattern.c_str(), texts, [&matched](std::size_t i) { matched.push_back(i); }, error);
}

std::string Listed(const Names& names, const std::vector<std::size_t>& matched) {
  std::string listed;
  for (const std::size_t i : matched) listed += " [" + Shown(names[i]) + "]";
  return listed.empty() ? " none" : listed;
}

// How the selector matcher is to read a pattern: as std::regex (refusing what it refuses), refusing
// it, or either.
enum class Reading { AsTheLibrary, Refused, AsTheLibraryOrRefused };

// What the selector matcher makes of a pattern against `names` where it does not read it as it is to;
// empty where it does.
std::string Disagreement(const std::string& pattern, const Names& names, Reading reading) {
  std::vector<std::size_t> truth;
  std::vector<std::size_t> ours;
  std::string error;
  const bool valid = TruthOf(pattern, names, truth);
  const bool accepted = OursOf(pattern, names, ours, error);
  if (!accepted && error.empty()) return "refused without an error";
  if (!accepted) return reading == Reading::AsTheLibrary && valid ? "refused: " + error : "";
  if (reading == Reading::Refused) return "accepted, matching" + Listed(names, ours);
  if (!valid) return "std::regex refuses it, the selector matcher matches" + Listed(names, ours);
  if (ours == truth) return "";
  return "std::regex matches" + Listed(names, truth) + ", the selector matcher" + Listed(names, ours);
}

struct Row {
  const char* pattern;
  Reading reading;
};

TEST(SelectorTest, EdgeCasesReadAsTheCppLibraryOrRefused) {
  const Row rows[] = {
      // \B at either end of a name: both sides count as non-word characters.
      {"\\B", Reading::AsTheLibrary},
      {"\\B-", Reading::AsTheLibrary},
      {"-\\B", Reading::AsTheLibrary},
      {"a-\\B", Reading::AsTheLibrary},
      {"\\B.*", Reading::AsTheLibrary},
      {"\\Ba\\B|\\b-", Reading::AsTheLibrary},
      // Negated class escapes in one set: every byte either has.
      {"[\\S\\W]", Reading::AsTheLibrary},
      {"[\\D\\W]", Reading::AsTheLibrary},
      {"[^\\D\\W]", Reading::AsTheLibrary},
      {"[\\S\\d]+", Reading::AsTheLibrary},
      {"[^\\S\\W]", Reading::AsTheLibrary},
      {"[\\W\\D\\s-]", Reading::AsTheLibrary},
      // A class escape at either end of a range: the library refuses it.
      {"[*-\\d]", Reading::AsTheLibrary},
      {"[_-\\w]+", Reading::AsTheLibrary},
      {"[\\x61-\\w]", Reading::AsTheLibrary},
      {"[\\w-a]", Reading::AsTheLibrary},
      // '.' matches any byte but a line feed and a carriage return.
      {"x.y", Reading::AsTheLibrary},
      {".", Reading::AsTheLibrary},
      {".*", Reading::AsTheLibrary},
      // Valid, and formerly refused.
      {"(?=)", Reading::AsTheLibrary},
      {"(?!)", Reading::AsTheLibrary},
      {"(?=)a", Reading::AsTheLibrary},
      {"[a-c-\\d]", Reading::AsTheLibrary},
      {"[a-c-e]+", Reading::AsTheLibrary},
      {"[--a]", Reading::AsTheLibrary},
      {"[-]", Reading::AsTheLibrary},
      {"[\\d-]+", Reading::AsTheLibrary},
      {"[\\x80-\\xff]", Reading::AsTheLibrary},
      // Back-references: to groups that took no part they match nothing; groups in a lookahead keep
      // what its greedy repeats took.
      {"(a)|b\\1", Reading::AsTheLibrary},
      {"(?:(a)|b)\\1", Reading::AsTheLibrary},
      {"(?=(a+))\\1", Reading::AsTheLibrary},
      {"(?=(a*))\\1", Reading::AsTheLibrary},
      {"(a)\\1+1", Reading::AsTheLibrary},
      // The library and ECMAScript read these otherwise, or Boost reads them otherwise than either.
      {"\\cJ", Reading::Refused},
      {"[\\cJ]", Reading::Refused},
      {"[\\x7f-\\x80]", Reading::AsTheLibrary},
      {"[\\xff-\\x01]", Reading::Refused},
      {"(?=a)*", Reading::AsTheLibrary},
      {"\\b+", Reading::AsTheLibrary},
      {"a**", Reading::Refused},
      {"[\\B]", Reading::AsTheLibrary},
      {"[\\1]", Reading::AsTheLibrary},
      {"a{", Reading::AsTheLibrary},
      {"{", Reading::AsTheLibrary},
      {"a{1,x}", Reading::AsTheLibrary},
      {"\\1(a)", Reading::AsTheLibrary},
      {"(a\\1)", Reading::AsTheLibrary},
      {"(a)(?!\\b)", Reading::Refused},
      {"(a){3}(?=^)", Reading::Refused},
      {"(a?){2}\\1", Reading::Refused},
      {"(a|b|){3}\\1", Reading::Refused},
      {"a(?=$)|b(?!a)", Reading::AsTheLibrary},
      // An empty round at an assertion before a round that is not empty; the same without one.
      {"(?:^|a){2}", Reading::AsTheLibraryOrRefused},
      {"(?:a|(?=a)){2,}", Reading::AsTheLibraryOrRefused},
      {"(\\b.?.*){2}.", Reading::AsTheLibraryOrRefused},
      {"(a?\?){2}", Reading::AsTheLibrary},
      {"(?:|a){2}", Reading::AsTheLibrary},
      {"(?:^|a)+", Reading::AsTheLibrary},
      // Groups in a negative lookahead, read after it.
      {"(?=(?!()))|\\1", Reading::AsTheLibraryOrRefused},
      {"(?=(?!(a))b)b|\\1", Reading::AsTheLibraryOrRefused},
      {"a{0,1000}", Reading::AsTheLibrary},
      {"a{1001}", Reading::Refused},
      // Selectors as configurations and the other tests use them.
      {"[ac]", Reading::AsTheLibrary},
      {"t.", Reading::AsTheLibrary},
      {"t.*", Reading::AsTheLibrary},
      {"t[12]", Reading::AsTheLibrary},
      {"n.t", Reading::AsTheLibrary},
      {"logging-.*|curl", Reading::AsTheLibrary},
      {"(?:n)et", Reading::AsTheLibrary},
      {"n(?=e)et", Reading::AsTheLibrary},
      {"n(?!x)et", Reading::AsTheLibrary},
      {"\\bn\\w\\B\\S\\b", Reading::AsTheLibrary},
      {"(n)(e)\\2?\\1?t", Reading::AsTheLibrary},
      {"[]|[^]", Reading::AsTheLibrary},
      {"a{1,2}b?|\\d{2,}|_+?", Reading::AsTheLibrary},
      {"\\x6e\\x65t|\\-\\]\\\\", Reading::AsTheLibrary},
  };
  for (const Row& row : rows) {
    for (const Names* names : {&AllNames(), &NamesWithoutFormFeed()})
      EXPECT_EQ(Disagreement(row.pattern, *names, row.reading), "") << row.pattern;
  }
}

// Random patterns of the pieces the grammar's edge cases are made of. Every pattern std::regex refuses
// is refused; every other one is refused or matches the same names.
TEST(SelectorTest, RandomPatternsReadAsTheCppLibraryOrRefused) {
  const std::vector<std::string> pieces = {
      "a",     "a",     "b",     "-",    "-",   "_",     "0",     " ",       "A",         "J",    ".",   ".",
      "*",     "+",     "?",     "|",    "(",   ")",     "(",     ")",       "[",         "[",    "[^",  "]",
      "]",     "^",     "$",     "{",    "}",   ",",     "1",     "\\d",     "\\D",       "\\w",  "\\W", "\\s",
      "\\S",   "\\b",   "\\B",   "\\f",  "\\n", "\\r",   "\\t",   "\\v",     "\\0",       "\\1",  "\\2", "\\x61",
      "\\x0c", "\\x80", "\\xff", "\\cJ", "\\-", "\\]",   "\\\\",  "\\.",     "\\u0061",   "(?=",  "(?!", "(?:",
      "{1}",   "{0,2}", "{1,}",  "{2}",  "*?",  "+?",    "(a)",   "(a|)",    "(a?)",      "(a*)", "\\1", "\f",
      "\n",    "\x80",  "\xc3",  "[:",   "[a-", "-\\w]", "\\x7f", "((a)|b)", "(?:(a)|b|)"};
  std::mt19937 random(20261218);
  const int count = 20000;
  int compared = 0;
  int disagreements = 0;
  for (int n = 0; n < count && disagreements < 10; ++n) {
    std::string pattern;
    for (int length = 1 + static_cast<int>(random() % 8); length > 0; --length)
      pattern += pieces[random() % pieces.size()];
    for (const Names* names : {&AllNames(), &NamesWithoutFormFeed()}) {
      const std::string disagreement = Disagreement(pattern, *names, Reading::AsTheLibraryOrRefused);
      if (!disagreement.empty()) {
        ADD_FAILURE() << Shown(pattern) << ": " << disagreement;
        ++disagreements;
      }
    }
    std::vector<std::size_t> matched;
    std::string error;
    compared += OursOf(pattern, AllNames(), matched, error);
  }
  // Most patterns are refused by both; enough remain to compare.
  EXPECT_GT(compared, count / 5);
}

}  // namespace
}  // namespace Logging
