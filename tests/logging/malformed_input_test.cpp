// Input from outside the process that is cut short, too long, nested too deep or unknown: channel-list
// datagrams of a log gate, command lines and the channel ids of log calls. Each gets its defined result;
// none may crash (run under ASan too).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "logging/ext/include/logging/log.h"
#include "logging/gate_backend.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/reply_pipe.h"

namespace Logging {
namespace {

// Stream items written by hand, little-endian.
std::string U32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}
std::string Dword(std::uint32_t value) { return "dwrd" + U32(value); }
std::string Bool(bool value) { return std::string("bool") + (value ? '\1' : '\0'); }
std::string Str(const std::string& text) { return "str " + U32(static_cast<std::uint32_t>(text.size())) + text; }
// A configuration as the gate sends it: the leading type, then the common items.
std::string Config(std::uint32_t type, const std::string& prefixItem = Str("")) {
  return Dword(type) + Dword(type) + Bool(true) + Dword(2) + Dword(0x1000f4) + prefixItem;
}
std::string Entry(const std::string& name, std::uint32_t type = 0) { return Str(name) + Dword(0) + Config(type); }
std::string Part(const char* tag, std::uint32_t count, const std::string& body) {
  return tag + U32(static_cast<std::uint32_t>(12 + body.size())) + U32(count) + body;
}

enum class Kind { Datagram, Command, LogCall };

// "more=M entries=A,B" for a datagram; the reply text for a command line; for a log call to a channel
// id, what the journal's channels received, ';'-separated, with the text of a selector's error shown as
// "<error>" (the library's own wording).
std::string Result(Kind kind, const std::string& input, LoggingTest::Journal& journal) {
  if (kind == Kind::Datagram) {
    GateBackend gate(0, 0);
    const bool more = gate.ProcessConfigPacket(input.data(), input.size());
    std::string names;
    for (const OwnerChannel& owner : gate.GetOwnerChannels()) names += (names.empty() ? "" : ",") + owner.GetName();
    return "more=" + std::to_string(more) + " entries=" + names;
  }
  if (kind == Kind::LogCall) {
    journal.Take();
    Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 2, input.c_str(), "line");
    std::string seen;
    for (std::string line : journal.Take()) {
      const std::string caught = "logging-trace:regex_error caught: ";
      if (line.compare(0, caught.size(), caught) == 0 && line.size() > caught.size()) line = caught + "<error>";
      seen += (seen.empty() ? "" : ";") + line;
    }
    return seen;
  }
  LoggingTest::ReplyPipe pipe;
  std::string reply;
  Logger.HandleCommand(&pipe, reply, input.c_str());
  const std::string sent = pipe.Reply();
  EXPECT_EQ(sent, reply);
  return sent;
}

struct MalformedCase {
  const char* name;
  Kind kind;
  std::string input;
  std::string expected;
};

TEST(MalformedInput, EachGetsItsResultAndNoneCrashes) {
  LoggingTest::ResetLogger();
  LoggingTest::Journal journal;
  ASSERT_EQ(journal.Add(Logger, "net"), 0u);
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  const std::string gateEntry = Str("g") + Dword(1) + Dword(8) + Dword(8) + Bool(true) + Dword(2) + Dword(0x100) +
                                Str("") + Str("127.0.0.1") + Dword(5000) + Bool(true);
  const std::string huge(100000, 'z');
  const std::string letters(20000, 'a');
  const std::string manyLetters(2000000, 'a');
  const std::string nested = std::string(30000, '(') + std::string(30000, ')');
  const MalformedCase cases[] = {
      {"empty datagram", Kind::Datagram, "", "more=0 entries="},
      {"11 bytes", Kind::Datagram, std::string("LpSg") + U32(11) + "abc", "more=0 entries="},
      {"unknown tag", Kind::Datagram, Part("XpSg", 1, Entry("a")), "more=0 entries="},
      {"the request tag", Kind::Datagram, Part("GpSg", 1, Entry("a")), "more=0 entries="},
      {"header only", Kind::Datagram, Part("CpSg", 1, ""), "more=1 entries="},
      {"two entries", Kind::Datagram, Part("LpSg", 2, Entry("a") + Entry("b", 2)), "more=0 entries=a,b"},
      {"count beyond the entries", Kind::Datagram, Part("LpSg", 0xFFFFFFFF, Entry("a")), "more=0 entries=a"},
      {"count below the entries", Kind::Datagram, Part("LpSg", 1, Entry("a") + Entry("b")), "more=0 entries=a"},
      {"cut inside the second name", Kind::Datagram, Part("CpSg", 2, Entry("a") + Entry("bbbb").substr(0, 10)),
       "more=1 entries=a"},
      {"cut inside a configuration", Kind::Datagram, Part("LpSg", 2, Entry("a") + Entry("b").substr(0, 30)), "more=0 entries=a"},
      {"name length past the end", Kind::Datagram, Part("LpSg", 1, "str " + U32(0xFFFFFFF0) + "ab"), "more=0 entries="},
      {"prefix length past the end", Kind::Datagram,
       Part("LpSg", 1, Str("a") + Dword(0) + Config(0, "str " + U32(0x7FFFFFFF) + "x")), "more=0 entries="},
      {"wrong signature", Kind::Datagram, Part("LpSg", 1, "strx" + Entry("a").substr(4)), "more=0 entries="},
      {"flags not a dword", Kind::Datagram, Part("LpSg", 1, Str("a") + Bool(true) + Config(0)), "more=0 entries="},
      {"type without class", Kind::Datagram, Part("LpSg", 2, Str("a") + Dword(0) + Dword(3) + Entry("b")), "more=0 entries="},
      {"inner type differs", Kind::Datagram, Part("LpSg", 1, Str("a") + Dword(0) + Dword(0) + Config(2).substr(8)),
       "more=0 entries="},
      {"a gate entry", Kind::Datagram, Part("LpSg", 1, gateEntry), "more=0 entries=g"},
      {"count 0 with entries", Kind::Datagram, Part("CpSg", 0, Entry("a")), "more=1 entries="},

      {"no command word", Kind::Command, " ", "Error: unsupported command"},
      {"unknown word", Kind::Command, "remove net", "Error: unsupported command"},
      {"a tab is no separator", Kind::Command, "list\tnet", "Error: unsupported command"},
      {"a huge word", Kind::Command, huge, "Error: unsupported command"},
      {"prop without property", Kind::Command, "prop net", "Error: invalid parameters"},
      {"prop of nothing", Kind::Command, "prop net =", "Error: unable to set property: LOGGING_RC_INVALID_PARAM"},
      {"prop value of a huge name", Kind::Command, "prop net " + huge + "=x",
       "Error: unable to set property: LOGGING_RC_PROPERTY_TYPE_MISMATCH"},
      {"tune parameters of commas", Kind::Command, "tune net file ,,=,=x,file", "Error: invalid file name"},
      {"tune of a huge type", Kind::Command, "tune net " + huge, "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
      {"level of a huge word", Kind::Command, "level net " + huge, "Error: invalid level identifier"},
      {"flag word of '='", Kind::Command, "flags net =", "Error: invalid flag: ="},
      {"trace id past 32 bits", Kind::Command, "trace 99999999999999999999 1",
       "Error: tracepoint with specified id is not registered"},
      {"redirect to a selector", Kind::Command, "redirect net re:.*",
       "Error: unable to set redirection: LOGGING_RC_INVALID_PARAM"},
      {"delete a bad pattern", Kind::Command, "delete re:(",
       "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      // Matching must not exhaust the stack, whatever the name or the pattern; a name too long to
      // match in bounded time is not matched.
      {"a channel of 20,000 letters", Kind::Command, "tune " + letters + " null", "ok"},
      {"a pattern over its every letter", Kind::Command, "delete re:(a|b)*",
       "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"the channel of 20,000 letters by its name", Kind::Command, "delete " + letters, "ok"},
      {"30,000 nested groups", Kind::Command, "delete re:" + nested,
       "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"a channel of 2,000,000 letters", Kind::Command, "tune " + manyLetters + " null", "ok"},
      {"a pattern too long to follow over it", Kind::Command, "delete re:(a|b)*",
       "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {"that channel by its name", Kind::Command, "delete " + manyLetters, "ok"},

      {"a log call to 30,000 nested groups", Kind::LogCall, "re:" + nested, "logging-trace:regex_error caught: <error>"},
      {"a log call to a pattern of a bad group", Kind::LogCall, "re:n(", "logging-trace:regex_error caught: <error>"},
      {"a log call to a selector", Kind::LogCall, "re:n.t", "net:line"},
      {"a log call to a huge name", Kind::LogCall, huge, ""},
      {"a log call to a huge hive", Kind::LogCall, "net#" + huge, "net:line"},
  };
  for (const MalformedCase& c : cases) EXPECT_EQ(Result(c.kind, c.input, journal), c.expected) << c.name;
  LoggingTest::ResetLogger();
}

// A selector's pattern and the names it is matched against are bounded, so that no match holds its
// thread for long: past a bound the selector takes the error path and reaches only the names within.
TEST(MalformedInput, SelectorsPastTheirBoundsTakeTheErrorPath) {
  LoggingTest::ResetLogger();
  LoggingTest::Journal journal;
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  const std::string longest = "s" + std::string(255, 'a');  // 256 bytes
  ASSERT_EQ(journal.Add(Logger, longest), 0u);
  const auto pattern = [](std::size_t length) { return "sa+|" + std::string(length - 4, 'x'); };
  struct Case {
    const char* name;
    const char* added;  // a channel made before the call
    std::string selector;
    LoggingTest::Lines expected;
  };
  const Case cases[] = {
      {"a pattern of 128 bytes", nullptr, "re:" + pattern(128), {longest + ":line"}},
      {"a pattern of 129 bytes", nullptr, "re:" + pattern(129),
       {"logging-trace:regex_error caught: pattern longer than 128 bytes"}},
      {"a name of 257 bytes", "a", "re:sa+",
       {longest + ":line", "logging-trace:regex_error caught: a channel name longer than 256 bytes is not matched"}},
  };
  for (const Case& c : cases) {
    if (c.added) {
      ASSERT_EQ(journal.Add(Logger, longest + c.added), 0u) << c.name;
    }
    (void)journal.Take();
    LoggingTest::Send(Logger, c.selector.c_str(), 2, "line");
    EXPECT_EQ(journal.Take(), c.expected) << c.name;
  }
  LoggingTest::ResetLogger();
}

// Selectors are ECMAScript: the matcher's Perl extensions, which let a short pattern run for long or
// read ECMAScript text otherwise, are refused before anything is compiled; the same constructs inside
// a set or escaped are text. Of the escapes only those both read alike pass, and the sets ECMAScript
// reads otherwise than the matcher ("[]", "[^]") mean what they mean in ECMAScript.
TEST(MalformedInput, SelectorsOutsideEcmaScriptAreRefused) {
  LoggingTest::ResetLogger();
  LoggingTest::Journal journal;
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  ASSERT_EQ(journal.Add(Logger, "net"), 0u);
  ASSERT_EQ(journal.Add(Logger, "x\ny"), 0u);  // a name with a line break
  const std::string caught = "logging-trace:regex_error caught: ";
  const std::string otherwise = " is not read as ECMAScript reads it";
  struct Case {
    const char* pattern;
    std::string expected;  // the one line the event gives; none when empty
  };
  const Case cases[] = {
      {"(n)(?1)*et", caught + "(? is not ECMAScript"},  // subroutine call
      {"n(?R)?et", caught + "(? is not ECMAScript"},    // recursion
      {"(n)?(?(1)et|x)", caught + "(? is not ECMAScript"},
      {"(?i)NET", caught + "(? is not ECMAScript"},
      {"(?>n)et", caught + "(? is not ECMAScript"},
      {"n(?<=n)et", caught + "(? is not ECMAScript"},
      {"(?<x>n)et", caught + "(? is not ECMAScript"},
      {"(?#c)net", caught + "(? is not ECMAScript"},
      {"ne*+t", caught + "a possessive quantifier is not ECMAScript"},
      {"ne++t", caught + "a possessive quantifier is not ECMAScript"},
      {"ne?+t", caught + "a possessive quantifier is not ECMAScript"},
      {"ne{1}+t", caught + "a possessive quantifier is not ECMAScript"},
      {"\\Qnet\\E", caught + "\\Q is not ECMAScript"},
      {"(*COMMIT)net", caught + "(* is not ECMAScript"},
      {"[]](?1)net", caught + "(? is not ECMAScript"},  // a set ends at its first ']'
      // Escapes that take the next character as a letter or read a name: none hides a set or an escape.
      {"\\c[?(n)(?1)*et", caught + "\\c without a control letter is not ECMAScript"},
      {"[\\c\\](n)(?1)*et|net", caught + "\\c without a control letter is not ECMAScript"},
      // The C++ library reads "\cJ" as 'J', ECMAScript as a line feed.
      {"\\cJ?net", caught + "\\c" + otherwise},
      {"\\N{[}(?1)net", caught + "\\N is not ECMAScript"},
      {"\\x{5B}(?1)net", caught + "\\x{ is not ECMAScript"},
      {"\\p{L}+", caught + "\\p is not ECMAScript"},
      // Escapes with a meaning of the matcher's own, one row per letter or mark.
      {"ne\\Kt", caught + "\\K is not ECMAScript"},
      {"\\Gnet", caught + "\\G is not ECMAScript"},
      {"\\Anet", caught + "\\A is not ECMAScript"},
      {"net\\z", caught + "\\z is not ECMAScript"},
      {"n\\Xt", caught + "\\X is not ECMAScript"},
      {"ne\\h?t", caught + "\\h is not ECMAScript"},
      {"ne\\R?t", caught + "\\R is not ECMAScript"},
      {"net\\Z", caught + "\\Z is not ECMAScript"},
      {"net\\E", caught + "\\E is not ECMAScript"},
      {"\\l\\l\\l", caught + "\\l is not ECMAScript"},
      {"\\u?net", caught + "\\u" + otherwise},
      {"n\\L?et", caught + "\\L is not ECMAScript"},
      {"n\\U?et", caught + "\\U is not ECMAScript"},
      {"ne\\v?t", caught + "\\v" + otherwise},
      {"n\\Ht", caught + "\\H is not ECMAScript"},
      {"n\\Vt", caught + "\\V is not ECMAScript"},
      {"\\<net", caught + "\\< is not ECMAScript"},
      {"net\\>", caught + "\\> is not ECMAScript"},
      {"\\`net", caught + "\\` is not ECMAScript"},
      {"net\\'", caught + "\\' is not ECMAScript"},
      {"\\j?net", caught + "\\j is not ECMAScript"},
      {"[\\K]?net", caught + "\\K is not ECMAScript"},
      {"\\x6?net", caught + "\\x without two hexadecimal digits" + otherwise},
      {"(n)\\10?et", caught + "a back-reference of two digits" + otherwise},
      {"\\01?net", caught + "\\0 followed by a digit" + otherwise},
      {"net\\", caught + "\\ at the end is not ECMAScript"},
      // Classes, collating elements and equivalence classes in a set.
      {"[[:alpha:]]et", caught + "[: in a set is not ECMAScript"},
      {"[^[.x.]]et", caught + "[. in a set is not ECMAScript"},
      {"[[=n=]]et", caught + "[= in a set is not ECMAScript"},
      // ECMAScript
      {"(?:n)et", "net:line"},
      {"n(?=e)et", "net:line"},
      {"n(?!x)et", "net:line"},
      {"[(?1)]*net", "net:line"},
      {"[*+]?net", "net:line"},
      {"\\(?net", "net:line"},
      {"ne+?t", "net:line"},
      {"\\bn\\w\\B\\S\\b", "net:line"},
      {"\\d?\\D\\W?\\s?\\f?\\n?\\r?\\t?\\0?et", "net:line"},
      {"\\x6e\\x65t", "net:line"},
      {"(n)(e)\\2?\\1?t", "net:line"},
      {"\\-?\\/?\\.?\\[?\\]?\\{?\\}?\\|?\\^?\\$?\\\\?net", "net:line"},
      {"[\\b\\d\\w]et", "net:line"},
      {"[[x]?net", "net:line"},
      // ECMAScript sets that match nothing and any character.
      {"[]?net", "net:line"},
      {"[]net", ""},
      {"[]]net", ""},
      {"[^]et", "net:line"},
      {"[^]]?net", ""},
      {"[^]]net", ""},
      {"n[^][^]", "net:line"},
      // '.' matches no line break, and '^' and '$' match at the ends of the name only.
      {".et", "net:line"},
      {"x.y", ""},
      {"x$\n^y", ""},
      {"x[^]y", "x\ny:line"},
      {"x\\sy", "x\ny:line"},
  };
  for (const Case& c : cases) {
    (void)journal.Take();
    LoggingTest::Send(Logger, ("re:" + std::string(c.pattern)).c_str(), 2, "line");
    EXPECT_EQ(journal.Take(), c.expected.empty() ? LoggingTest::Lines{} : LoggingTest::Lines{c.expected}) << c.pattern;
  }
  // A management call takes the same path and then finds nothing selected.
  (void)journal.Take();
  EXPECT_EQ(Logger.SetLevel("re:(n)(?1)*et", 3), 6u);
  EXPECT_EQ(journal.TakeTextsOf(LoggingTrace), (LoggingTest::Lines{"regex_error caught: (? is not ECMAScript",
                                                                   "SetLevel: channel does not exist re:(n)(?1)*et"}));
  LoggingTest::ResetLogger();
}

}  // namespace
}  // namespace Logging
