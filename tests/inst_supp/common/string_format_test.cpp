// The typed message formatter: placeholders, subformats, number texts and the version text.

#include "inst_supp/common/string_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/common/text_conversion.h"
#include "tests/support/event_recorder.h"

namespace {

using InstSupp::StringFormatter;
using Argument = std::variant<std::string, long>;

std::u16string Format(const std::u16string& pattern, const std::vector<Argument>& arguments) {
  StringFormatter formatter(pattern.c_str());
  for (const Argument& a : arguments) {
    if (const auto* text = std::get_if<std::string>(&a))
      formatter << *text;
    else
      formatter << std::get<long>(a);
  }
  return formatter.GetText();
}

struct Case {
  std::u16string pattern;
  std::vector<Argument> arguments;
  std::u16string expected;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string arguments;
    for (const Argument& a : c.arguments)
      arguments += " '" + (std::holds_alternative<long>(a) ? std::to_string(std::get<long>(a)) : std::get<std::string>(a)) + "'";
    EXPECT_EQ(Common::ToUtf8(Format(c.pattern, c.arguments)), Common::ToUtf8(c.expected))
        << "pattern '" << Common::ToUtf8(c.pattern) << "' with" << arguments;
  }
}

TEST(StringFormatter, FillsPlaceholdersByIndex) {
  Check({
      {u"{0}:{1}", {"user", "pass"}, u"user:pass"},
      {u"{0}:{1}", {"", "pass"}, u":pass"},
      {u"{0}.{1}.{2}", {26L, 10L, 43461L}, u"26.10.43461"},
      {u"{1} and {0}", {"p", "q"}, u"q and p"},
      {u"{0}{0}", {"x"}, u"xx"},
      {u"{0}{0}", {"xyz"}, u"xyzxyz"},
      {u"{0}", {-5L}, u"-5"},
      {u"{0}", {"caf\xc3\xa9 \xe2\x82\xac"}, u"caf\u00e9 \u20ac"},
      {u"{0}", {std::string("ab\0cd", 5)}, u"ab"},
      // Values are inserted once; later arguments also fill what earlier values brought in.
      {u"[{0}]", {"x{0}"}, u"[x{0}]"},
      {u"{0}:{1}", {"u{1}", "v"}, u"uv:v"},
      // Placeholders never reached stay; arguments beyond the last index change nothing.
      {u"{0} {2}", {"a", "b"}, u"a {2}"},
      {u"{0}", {"a", "b", "c"}, u"a"},
      {u"no placeholders", {"a"}, u"no placeholders"},
      {u"", {"a"}, u""},
  });
}

TEST(StringFormatter, IndexAndTypeSections) {
  Check({
      {u"{ 0 }", {"a"}, u"a"},
      {u"{0x0}", {"a"}, u"a"},
      {u"{0h}", {"a"}, u"a"},
      {u"{0x1}|{1h}", {"a", "b"}, u"b|b"},
      {u"{0, simple }", {"a"}, u"a"},
      {u"{0,}", {"a"}, u"a"},
      {u"{0,simple,ignored}", {"a"}, u"a"},
      // A fourth section is not part of the placeholder.
      {u"{0,simple,t,u}", {"a"}, u"au}"},
      // Not placeholders: no index, or no number as the index.
      {u"{z} {} {-1} {{0}} {0", {"a"}, u"{z} {} {-1} {{0}} {0"},
      // Not closed: the rest stays as it is.
      {u"{0,simple", {"a"}, u"{0,simple"},
      {u"{0}{1", {"a", "b"}, u"a{1"},
      {u"{1{0}", {"a"}, u"{1{0}"},
      {u"{0,simple,{x}", {"a"}, u"{0,simple,{x}"},
      // The '{' of another argument's type section is a placeholder of its own.
      {u"{1,{0}}", {"a"}, u"{1,a}"},
  });
}

TEST(StringFormatter, ChoiceSubformat) {
  const std::u16string counted = u"{0,choice,0#none|1#one|1<many}";
  Check({
      {counted, {"0"}, u"none"},
      {counted, {"1"}, u"one"},
      {counted, {"2"}, u"many"},
      {counted, {7L}, u"many"},
      {counted, {"xyz"}, u"none"},  // read as 0, the reading failing
      {u"{0,choice,0#|1#one|1<many}", {"0"}, u""},
      {u"{0,choice,0#|1#one|1<many}", {"7"}, u"many"},
      {u"{0,choice,10>small|10#ten|10<big}", {"3"}, u"small"},
      {u"{0,choice,10>small|10#ten|10<big}", {"10"}, u"ten"},
      {u"{0,choice,10>small|10#ten|10<big}", {"11"}, u"big"},
      {u"{0,choice,5\u2264five}", {"5"}, u"five"},
      {u"{0,choice,0x10#sixteen}", {"16"}, u"sixteen"},
      // Blanks: dropped in the limit, kept in the text.
      {u"{0,choice, 1 # one item|1< many items}", {"1"}, u" one item"},
      // A '<' or another character right after the operator begins the text.
      {u"{0,choice,1#<b>one</b>}", {"1"}, u"<b>one</b>"},
      // U+F800 makes '|', operators and blanks ordinary characters.
      {u"{0,choice,1#a\uF800|#< \uF800b|2#c}", {"1"}, u"a|#< b"},
      {u"{0,choice,1#a\uF800|#< \uF800b|2#c}", {"2"}, u"c"},
      {u"{0,choice,1#a|b}", {"1"}, u"a"},
      // Nothing matches: empty.
      {u"{0,choice,5#five}", {"4"}, u""},
      // Inserted text is not scanned again for the same argument, but later arguments fill it.
      {u"Left: {0,choice,1<{0} items}", {"5"}, u"Left: {0} items"},
      {u"{0,choice,1<{1} files}", {"3", "x"}, u"x files"},
  });
}

TEST(StringFormatter, ByteSizeAndCurrencySubformats) {
  Check({
      {u"{0,bytesize,0}", {"512"}, u"512 Bytes"},
      {u"{0,bytesize,1}", {"1023"}, u"1023 Bytes"},
      {u"{0,bytesize,1}", {"1024"}, u"1 KB"},
      {u"{0,bytesize,1}", {"1536"}, u"1.5 KB"},
      {u"{0,bytesize,2}", {"1536"}, u"1.5 KB"},
      {u"{0,bytesize,0}", {"1536"}, u"1.5 KB"},
      {u"{0,bytesize,3}", {"1025"}, u"1.000 KB"},
      {u"{0,bytesize,0}", {"1048576"}, u"1 MB"},
      {u"{0,bytesize,2}", {"3221225472"}, u"3 GB"},
      {u"{0,bytesize,2}", {"1374389534720"}, u"1.25 TB"},
      {u"{0,bytesize,1}", {"1100585369600"}, u"1.0 TB"},
      // No style: no cut; no argument: no bytes.
      {u"{0,bytesize}", {"1537"}, u"1.5009765625 KB"},
      {u"{0,bytesize}", {""}, u"0 Bytes"},
      {u"{0,bytesize,2}", {"2048 bytes"}, u"2 KB"},  // a number that stops early counts as its digits so far
      {u"{0,currency,2}", {"12.3456"}, u"12.34"},
      {u"{0,currency,2}", {"12.3"}, u"12.3"},
      {u"{0,currency,2}", {"12"}, u"12"},
      {u"{0,currency,2}", {"abc.defg"}, u"abc.de"},
      {u"{0,currency,0}", {"12.3456"}, u"12.3456"},
      {u"{0,currency}", {"12.3456"}, u"12.3456"},
      {u"{0,currency,1}", {"1.2.3"}, u"1.2"},
  });
}

TEST(StringFormatter, UnknownTypesAndHugeSizesReportAnAssertion) {
  TestSupport::EventRecorder events;
  EXPECT_EQ(Format(u"<{0,nosuch}>", {"a"}), u"<>");
  ASSERT_FALSE(events.texts.empty());
  EXPECT_EQ(events.texts[0].rfind("Assertion failed: false, file inst_supp/common/impl/string_format, line ", 0), 0u)
      << events.texts[0];
  EXPECT_EQ(events.levels[0], Common::EventLevelCriticalError);

  events.texts.clear();
  // 2 to the power 50 bytes and above have no unit.
  EXPECT_EQ(Format(u"{0,bytesize,0}", {"1125899906842624"}), u"1 ");
  EXPECT_EQ(Format(u"{0,bytesize,0}", {"18446744073709551615"}), u"16 ");
  EXPECT_TRUE(events.Contains("Assertion failed: measureID < 5, file inst_supp/common/impl/string_format"));
}

// Wraps the argument in the style's text.
class Wrap : public InstSupp::SubformatBase {
 public:
  explicit Wrap(int& destroyed) : destroyed_(destroyed) {}
  ~Wrap() override { ++destroyed_; }
  int DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const override {
    out = style + value + style;
    return 0;
  }

 private:
  int& destroyed_;
};

TEST(StringFormatter, RegisteredSubformatsAreOwnedAndReplaced) {
  int destroyed = 0;
  {
    StringFormatter formatter(u"{0,wrap,*} {0} {1,wrap,_}");
    formatter.Register(u"wrap", new Wrap(destroyed));
    formatter << std::string("a");
    EXPECT_EQ(formatter.GetText(), u"*a* a {1,wrap,_}");
    formatter.Register(u"wrap", new Wrap(destroyed));
    EXPECT_EQ(destroyed, 1);
    // The default type is "simple", whatever is registered under that name.
    formatter.Register(u"simple", new Wrap(destroyed));
    formatter << 7;
    EXPECT_EQ(formatter.GetText(), u"*a* a _7_");
  }
  EXPECT_EQ(destroyed, 3);
}

TEST(StringFormatter, Sections) {
  StringFormatter formatter(u"{0,a{b,c}d,e} {1}");
  unsigned long pos = 0;
  EXPECT_EQ(formatter.GetSection(pos), u"0");
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(formatter.GetSection(pos), u"a{b,c}d");
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(formatter.GetSection(pos), u"e");
  EXPECT_EQ(pos, 12u);
  // On the closing brace: no further section.
  EXPECT_EQ(formatter.GetSection(pos), u"");
  EXPECT_EQ(pos, 12u);
  pos = 14;
  EXPECT_EQ(formatter.GetSection(pos), u"1");
  StringFormatter open(u"{0,abc");
  pos = 2;
  EXPECT_EQ(open.GetSection(pos), u"");
  EXPECT_EQ(pos, StringFormatter::NoPosition);
  pos = 6;
  EXPECT_THROW(open.GetSection(pos), std::out_of_range);
}

TEST(FormatString, TheInstancesTheServicesUse) {
  EXPECT_EQ(InstSupp::FormatString(std::u16string(u"Option \"{0}\" is missing."), std::string("product_name")),
            u"Option \"product_name\" is missing.");
  EXPECT_EQ(InstSupp::FormatString(std::u16string(u"Server answered {0}."), 404L), u"Server answered 404.");
  EXPECT_EQ(InstSupp::FormatString(u"{0}", LONG_MIN), u"-9223372036854775808");
  EXPECT_EQ(InstSupp::FormatString(std::string("{0}:{1}"), std::string("dom\\us\xc3\xa9r"), std::string("p:w@d")),
            "dom\\us\xc3\xa9r:p:w@d");
  EXPECT_EQ(InstSupp::FormatString("{0}:{1}", std::string(), std::string("pass")), ":pass");
  EXPECT_EQ(InstSupp::FormatString(std::string("{0}.{1}.{2}"), 26, 10, 43461), "26.10.43461");
  EXPECT_EQ(InstSupp::FormatString(std::u16string(u"{0}"), std::string("\xff")), u"\ufffd");
  EXPECT_EQ(InstSupp::GetCurrentVersion(), "26.10.43461");
}

TEST(FormatString, NumberTexts) {
  EXPECT_EQ(Common::ToString(-5), u"-5");
  EXPECT_EQ(Common::ToString(INT_MIN), u"-2147483648");
  EXPECT_EQ(Common::ToString(LONG_MAX), u"9223372036854775807");
  EXPECT_EQ(Common::ToString(1.5), u"1.5");
  EXPECT_EQ(Common::ToString(1.0 / 3), u"0.3333333333333333");
  EXPECT_EQ(Common::ToString(1e20), u"1e+20");
  EXPECT_EQ(InstSupp::SetCurrency(u"12.3456", 2), u"12.34");
  EXPECT_EQ(InstSupp::SetCurrency(u"12.3456", 0), u"12.");
  EXPECT_EQ(InstSupp::SetCurrency(u"12.3456", ~0ull), u"12.3456");
  EXPECT_EQ(InstSupp::SetCurrency(u"12", 2), u"12");
}

}  // namespace
