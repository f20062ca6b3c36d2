/*
 * Pins the conversions between the logging code's values and their text: names for codes, types,
 * levels and flags, the words and numbers read back into them, and the comma-separated parameter
 * text. Most tests walk a table of inputs and expected results, streaming the input into the
 * failure message so the failing row can be found. Where a parser reports success separately from
 * its value, its output variable is preset, so the refused rows also show that a failure leaves
 * the caller's value alone. No state is shared between the tests, so they can run in any order.
 */
#include "logging/value_names.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace Logging {
namespace {

TEST(ValueNamesTest, ResultCodeNames) {
  // Zero and codes past the last named one, 11, come out as decimal digits. The largest unsigned
  // value guards against formatting through a signed type, which would print -1.
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {0, "0"},
      {1, "LOGGING_RC_INTERNAL"},
      {2, "LOGGING_RC_INVALID_PARAM"},
      {3, "LOGGING_RC_REMOVE_CONSOLIDATED"},
      {4, "LOGGING_RC_ENDLESS_LOOP"},
      {5, "LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS"},
      {6, "LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
      {7, "LOGGING_RC_UNSUPPORTED_BACKEND_TYPE"},
      {8, "LOGGING_RC_NO_SUCH_PROPERTY"},
      {9, "LOGGING_RC_PROPERTY_TYPE_MISMATCH"},
      {10, "LOGGING_RC_NO_ACCESS"},
      {11, "LOGGING_RC_READ_ONLY"},
      {12, "12"},
      {4294967295u, "4294967295"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(FormatError(code), name) << code;
}

TEST(ValueNamesTest, TypeNames) {
  // Unlike result codes, a type without a name gives an empty string, both in the gaps at 3, 5 and
  // 11 and far out of range.
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {0, "null"},   {1, "debugger"}, {2, "console"}, {3, ""},           {4, "file"},        {5, ""},
      {6, "custom"}, {7, "logscope"}, {8, "gate"},    {9, "filefolder"}, {10, "sharedfile"}, {11, ""},
      {0xFFFFFFFF, ""},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(GetTypeString(static_cast<ChannelType>(type)), name) << type;
}

TEST(ValueNamesTest, LevelToName) {
  const std::vector<std::pair<int, std::string>> cases = {
      {-1, ""},          {0, ""},          {1, "DEBUG_TRACE"},    {2, "INFORMATION"}, {3, "WARNING"},
      {4, "ERROR_TRACE"}, {5, "CRITICAL_ERROR"}, {6, "BLOCKED"}, {7, ""},
  };
  for (const auto& [level, name] : cases) EXPECT_EQ(GetLevelString(level), name) << level;
}

TEST(ValueNamesTest, WordToLevel) {
  // Long printed names and shorter forms are both read, in any mix of case.
  const std::vector<std::pair<std::string, int>> cases = {
      {"debug_trace", 1}, {"DEBUG", 1},          {"information", 2}, {"Info", 2},   {"warning", 3},
      {"WARN", 3},        {"error_trace", 4},    {"error", 4},       {"Critical", 5}, {"CRITICAL_ERROR", 5},
      {"blocked", 6},     // every printed name is read back
      {"INFORMATION", 2}, {"ERROR_TRACE", 4},
  };
  for (const auto& [word, expected] : cases) {
    // No level is -7, so a parser that returns true without storing a level is caught.
    int level = -7;
    EXPECT_TRUE(StringToLevel(word, level)) << word;
    EXPECT_EQ(level, expected) << word;
  }
  // Abbreviations not in the table, level digits and a trailing space are refused; the match is on
  // the whole word.
  for (const char* word : {"", "crit", "2", "debug ", "trace", "fatal"}) {
    int level = -7;
    EXPECT_FALSE(StringToLevel(word, level)) << word;
    EXPECT_EQ(level, -7) << word;
  }
  // The caller's text is not lower-cased.
  std::string word = "WARN";
  int level = 0;
  ASSERT_TRUE(StringToLevel(word, level));
  EXPECT_EQ(word, "WARN");
}

TEST(ValueNamesTest, FlagsToNames) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "<none>"},
      {0x1, "<none>"},
      {0x400000, "<none>"},
      {0x1000f4, "OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_NATIVE_EOL"},
      {0x1008f4,
       "OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_HIGHLIGHT | OF_NATIVE_EOL"},
      {0x303ffc,
       "OF_TIMESTAMP | OF_TZD | OF_PNAME | OF_PID | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_DUMPLINE | "
       "OF_DUMPFUNCTION | OF_NOLF | OF_HIGHLIGHT | OF_DEBUG | OF_NOSTDERR | OF_NATIVE_EOL"},
      {0x200000 | 0x3, "OF_NOSTDERR"},
  };
  for (const auto& [flags, names] : cases) EXPECT_EQ(GetFlagsString(flags), names) << std::hex << flags;
}

TEST(ValueNamesTest, WordsToFlags) {
  // Numbers are accepted beside names but cut down to the known bits: 0xFFFFFFFF and -1 both give
  // 0x303ffc, and 0x3 succeeds while adding nothing.
  const std::vector<std::pair<std::string, int>> cases = {
      {"of_eol", 0x4},          {"EOL", 0x4},          {"of_debug", 0x8},           {"debug", 0x8},
      {"timestamp", 0x10},      {"OF_TIMESTAMP", 0x10}, {"tid", 0x20},              {"sign", 0x40},
      {"Signature", 0x40},      {"of_signature", 0x40}, {"dumperror", 0x80},        {"nolf", 0x100},
      {"dumpline", 0x200},      {"dumpfunction", 0x400}, {"highlight", 0x800},      {"PID", 0x1000},
      {"pname", 0x2000},        {"tzd", 0x100000},     {"nostderr", 0x200000},      {"OF_NOSTDERR", 0x200000},
      {"0x3", 0},               {"0x800", 0x800},      {"4096", 0x1000},            {"0xFFFFFFFF", 0x303ffc},
      {"1000h", 0x1000},        {"-1", 0x303ffc},
  };
  for (const auto& [word, bits] : cases) {
    // The preset bit 0x1 lies outside the known bits, so it survives only if the new flags are
    // added to the old value rather than replacing it.
    int flags = 0x1;
    EXPECT_TRUE(AppendFlag(word, flags)) << word;
    EXPECT_EQ(flags, 0x1 | bits) << word;
  }
  for (const char* word : {"stderr", "OF_NATIVE_EOL", "<none>", "", "0x", "12ab", "of_time"}) {
    int flags = 0x10;
    EXPECT_FALSE(AppendFlag(word, flags)) << word;
    EXPECT_EQ(flags, 0x10) << word;
  }
}

TEST(ValueNamesTest, PrintedFlagNamesAreReadBack) {
  for (int bit = 0x4; bit <= 0x200000; bit <<= 1) {
    // Bits outside the mask have no name to read back. OF_NATIVE_EOL is left out because its
    // printed name is not accepted as input; 0x4 is read from "eol" or "of_eol" instead.
    if (!(bit & static_cast<int>(OutputFlagsMask)) || bit == OF_NATIVE_EOL) continue;
    int flags = 0;
    ASSERT_TRUE(AppendFlag(GetFlagsString(bit), flags)) << GetFlagsString(bit);
    EXPECT_EQ(flags, bit);
  }
}

TEST(ValueNamesTest, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    long value;
  };
  // A 0x prefix or an h suffix selects base 16, so "ffh" is 15 * 16 + 15 = 255, but both together
  // are refused. Leading blanks pass, while trailing ones, a bare prefix or suffix, and a number
  // too large for the type fail.
  const Case cases[] = {
      {"255", true, 255},  {"0xff", true, 255},   {"ffh", true, 255},    {"0FFH", true, 255}, {"0XfF", true, 255},
      {" 12", true, 12},   {"-5", true, -5},      {"0", true, 0},        {"12ab", false, 0},  {"0x1fh", false, 0},
      {"", false, 0},      {"h", false, 0},       {"0x", false, 0},      {"12 ", false, 0},   {"abc", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    long value = 77;
    EXPECT_EQ(StrTol(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
  }
}

TEST(ValueNamesTest, ParameterTexts) {
  // Empty entries and entries without '=' are skipped, the first of two equal keys wins, and the
  // split is at the first '=', so "path=x=y" keeps "x=y" as its value. An empty key is kept.
  const ParamMap params = ParseParams("file=a.log,,maxSize=10,file=b.log,junk,=empty,path=x=y");
  const ParamMap expected = {{"file", "a.log"}, {"maxSize", "10"}, {"", "empty"}, {"path", "x=y"}};
  EXPECT_EQ(params, expected);
  EXPECT_TRUE(ParseParams("").empty());

  EXPECT_EQ(GetParam(params, "file", "z"), "a.log");
  EXPECT_EQ(GetParam(params, "missing", "z"), "z");
  // A numeric default is returned as text, as a stored value would be.
  EXPECT_EQ(GetParam(params, "missing", -1), "-1");
  EXPECT_EQ(GetParam(params, "maxSize", -1), "10");

  // The last argument asks for a trailing comma, which lets pairs be strung together in the form
  // ParseParams splits.
  EXPECT_EQ(MakeValue("level", "INFO", true), "level=INFO,");
  EXPECT_EQ(MakeValue("file", std::string("a b"), false), "file=a b");
  EXPECT_EQ(MakeValue("count", 18446744073709551615ull, false), "count=18446744073709551615");
}

TEST(ValueNamesTest, SwitchesAndDwords) {
  for (const char* yes : {"1", "yes", "YES", "True"}) EXPECT_TRUE(ParseBool(yes)) << yes;
  for (const char* no : {"", "0", "no", "on", "true ", "2"}) EXPECT_FALSE(ParseBool(no)) << no;

  // "old" selects 2, but the digit 2 does not: it falls to 0 like any unknown word.
  const std::vector<std::pair<std::string, unsigned>> compression = {
      {"1", 1}, {"Yes", 1}, {"true", 1}, {"OLD", 2}, {"old", 2}, {"no", 0}, {"", 0}, {"2", 0}};
  for (const auto& [text, value] : compression) EXPECT_EQ(ParseCompression(text), value) << text;

  // More lenient than StrTol: reading stops at the first character that does not fit, so "+7x" is
  // 7 and "0x10" is 0, with no hexadecimal. -1 wraps to the largest 32-bit value, and 2^32 gives
  // 0.
  const std::vector<std::pair<std::string, std::uint32_t>> dwords = {
      {"42", 42},          {"  -1", 0xFFFFFFFF}, {"+7x", 7},  {"abc", 0},
      {"", 0},             {"4294967296", 0},    {"0x10", 0}, {"\t12 ", 12}};
  for (const auto& [text, value] : dwords) EXPECT_EQ(ParseDword(text), value) << text;

  EXPECT_EQ(Common::ToStdString<long>(-12345), "-12345");
}

TEST(ValueNamesTest, ProcessPaths) {
  char resolved[PATH_MAX];
  // The expected folder is resolved first, so a symbolic link in the build path does not fail the
  // comparison. The next checks depend on the test binary being called test_logging and lying in
  // that folder.
  ASSERT_NE(realpath(TestSupport::BinaryPath("tests").c_str(), resolved), nullptr);
  EXPECT_EQ(GetExeDirectory(), resolved);
  EXPECT_EQ(GetExeName(), "test_logging");

  // The cut is at the last dot, so "a.b.c" keeps "a.b", and a name whose only dot comes first
  // becomes empty.
  const std::vector<std::pair<std::string, std::string>> trims = {
      {"onramp", "onramp"}, {"a.b.c", "a.b"}, {".hidden", ""}, {"log.", "log"}, {"", ""}};
  for (const auto& [name, trimmed] : trims) EXPECT_EQ(TrimExtension(name), trimmed) << name;
}

}  // namespace
}  // namespace Logging
