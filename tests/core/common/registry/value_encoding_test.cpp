/*
 * Checks how a registry value becomes the type name and text kept in a key file, and how it is
 * read back. Serialize and Deserialize are first tested apart, with tables of literal forms, since
 * reading accepts more spellings than writing produces. A round trip then joins them through
 * AddQuotes and RemoveQuotes, the layer that wraps the stored text. The written forms are a
 * storage format: changing one affects files that already exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/registry/linux/reg_encoding.h"
#include "core/common/text_conversion.h"

using Common::RegVariant;
using Common::TypedBinaryValue;
using Bytes = std::vector<unsigned char>;
using Texts = std::vector<std::u16string>;

namespace {

struct WriteCase {
  RegVariant value;
  const char16_t* type;
  const char16_t* data;
};

TEST(ValueEncoding, WrittenForms) {
  // Items of a multi-string are joined by line feeds, with none added at the end, so {"a", ""}
  // gives "a\n". Numbers are plain decimals. Bytes are Base64 with padding: 1, 2, 3 give "AQID"
  // and a single 1 gives "AQ==". A typed binary puts its type first as eight upper-case hex digits
  // and a semicolon, so 0x1A becomes "0000001A;".
  const WriteCase cases[] = {
      {RegVariant(std::u16string(u"en")), u"TString", u"en"},
      {RegVariant(std::u16string(u"a \"b\" c")), u"TString", u"a \"b\" c"},
      {RegVariant(Texts{u"a", u"b"}), u"TMultiString", u"a\nb"},
      {RegVariant(Texts{}), u"TMultiString", u""},
      {RegVariant(Texts{u"a", u""}), u"TMultiString", u"a\n"},
      {RegVariant(std::uint32_t{0}), u"Tdword", u"0"},
      {RegVariant(std::uint32_t{4294967295u}), u"Tdword", u"4294967295"},
      {RegVariant(std::uint64_t{18446744073709551615ull}), u"Tqword", u"18446744073709551615"},
      {RegVariant(std::uint64_t{1234567}), u"Tqword", u"1234567"},
      {RegVariant(Bytes{1, 2, 3}), u"TBinaryValue", u"AQID"},
      {RegVariant(Bytes{1}), u"TBinaryValue", u"AQ=="},
      {RegVariant(Bytes{1, 2}), u"TBinaryValue", u"AQI="},
      {RegVariant(Bytes{}), u"TBinaryValue", u""},
      {RegVariant(TypedBinaryValue{0x1A, {0xFF}}), u"TTypedBinaryValue", u"0000001A;/w=="},
      {RegVariant(TypedBinaryValue{0xDEADBEEF, {}}), u"TTypedBinaryValue", u"DEADBEEF;"},
  };
  for (const auto& c : cases) {
    const Common::Registry::TypeAndData written = Common::Registry::Serialize(c.value);
    EXPECT_EQ(written.Type, c.type) << Common::ToUtf8(c.data);
    EXPECT_EQ(written.Data, c.data) << Common::ToUtf8(c.type);
  }
}

struct ReadCase {
  const char16_t* type;
  // A string object instead of a pointer, because some rows contain a NUL and a pointer would end
  // the text there.
  std::u16string data;
  RegVariant expected;  // compared when code is 0
  unsigned code;
};

TEST(ValueEncoding, ReadForms) {
  const unsigned bad = Common::RegistryError::FailedToReadValue;
  const unsigned badType = Common::RegistryError::BadValueType;
  // A final line feed ends the last item instead of starting another: "a\n" gives one item, and an
  // empty text gives one empty item. Numbers may have a leading space or plus sign but nothing
  // after the digits, and 4294967296 is too big for Tdword yet fine for Tqword. The type before
  // the semicolon fills exactly eight characters, in which blanks may pad the digits: "   1A   "
  // is read, the bare "1a" is not.
  const ReadCase cases[] = {
      {u"TString", u"en", std::u16string(u"en"), 0},
      {u"TString", u"", std::u16string(), 0},
      {u"TMultiString", u"a\nb", Texts{u"a", u"b"}, 0},
      {u"TMultiString", u"", Texts{u""}, 0},
      {u"TMultiString", u"a\n", Texts{u"a"}, 0},
      {u"TMultiString", u"\nb", Texts{u"", u"b"}, 0},
      {u"TMultiString", u"a\n\nb", Texts{u"a", u"", u"b"}, 0},
      {u"Tdword", u"0", std::uint32_t{0}, 0},
      {u"Tdword", u"4294967295", std::uint32_t{4294967295u}, 0},
      {u"Tdword", u" 42", std::uint32_t{42}, 0},
      {u"Tdword", u"+7", std::uint32_t{7}, 0},
      {u"Tdword", u"42 ", {}, bad},
      {u"Tdword", u"0x10", {}, bad},
      {u"Tdword", u"", {}, bad},
      {u"Tdword", u"4294967296", {}, bad},
      {u"Tdword", u"4a", {}, bad},
      // Only ASCII counts: the low byte of U+0131 is '1', of U+0100 a NUL.
      {u"Tdword", u"1\u0131", {}, bad},
      {u"Tdword", u"5\u0100junk", {}, bad},
      {u"Tdword", u"\uFF15", {}, bad},
      {u"Tdword", std::u16string(u"5\0junk", 6), {}, bad},
      {u"Tqword", u"\u0139\u0132", {}, bad},
      {u"Tqword", u"18446744073709551615", std::uint64_t{18446744073709551615ull}, 0},
      {u"Tqword", u"4294967296", std::uint64_t{4294967296ull}, 0},
      {u"Tqword", u"18446744073709551616", {}, bad},
      {u"TBinaryValue", u"AQID", Bytes{1, 2, 3}, 0},
      {u"TBinaryValue", u"AQ==", Bytes{1}, 0},
      {u"TBinaryValue", u"A Q\r\nI D", Bytes{1, 2, 3}, 0},
      {u"TBinaryValue", u"", Bytes{}, 0},
      {u"TBinaryValue", u"AQ", {}, bad},
      {u"TBinaryValue", u"AQ!D", {}, bad},
      {u"TTypedBinaryValue", u"0000001A;/w==", TypedBinaryValue{0x1A, {0xFF}}, 0},
      {u"TTypedBinaryValue", u"0000001a;/w==", TypedBinaryValue{0x1A, {0xFF}}, 0},
      {u"TTypedBinaryValue", u"FFFFFFFF;", TypedBinaryValue{0xFFFFFFFF, {}}, 0},
      {u"TTypedBinaryValue", u"   1A   ;AQID", TypedBinaryValue{0x1A, {1, 2, 3}}, 0},
      {u"TTypedBinaryValue", u"1a;/w==", {}, bad},
      {u"TTypedBinaryValue", u"0000001G;/w==", {}, bad},
      {u"TTypedBinaryValue", u"0000001A;AQ", {}, bad},
      {u"TTypedBinaryValue", u"0000001A", {}, bad},
      {u"TTypedBinaryValue", u"0000001\u0141;/w==", {}, bad},
      {u"TTypedBinaryValue", std::u16string(u"0000001\0;/w==", 13), {}, bad},
      {u"TDword", u"1", {}, badType},
      {u"", u"1", {}, badType},
      {u"tstring", u"x", {}, badType},
  };
  for (const auto& c : cases) {
    // Holds a text no row expects, so the failing rows can show that the output was left alone.
    RegVariant value(std::u16string(u"untouched"));
    const Common::Error error = Common::Registry::Deserialize(c.type, c.data, value);
    const std::string label = Common::ToUtf8(c.type) + " '" + Common::ToUtf8(c.data) + "'";
    EXPECT_EQ(error.GetCode(), c.code) << label;
    if (c.code == 0) {
      // Compared apart from the value, so a failure shows whether the type or the content was
      // wrong.
      EXPECT_EQ(value.which(), c.expected.which()) << label;
      EXPECT_TRUE(value == c.expected) << label;
    } else {
      // The error has to be raised in Deserialize itself, not in a helper it calls.
      EXPECT_STREQ(error.GetLocation().function, "Deserialize") << label;
      EXPECT_TRUE(value == RegVariant(std::u16string(u"untouched"))) << label;
    }
  }
}

TEST(ValueEncoding, EveryAlternativeRoundTrips) {
  // The samples aim at the fragile spots: quotes inside the text, a character that takes two
  // UTF-16 units, an empty first item, zero and high bytes, and a type with its top bit set. The
  // multi-string must not end in an empty item, since reading drops that one.
  const RegVariant values[] = {std::u16string(u"\u00e9t\u00e9 \"q\" \U0001F600"),
                               Texts{u"", u"b", u"c d"},
                               std::uint32_t{123456789},
                               std::uint64_t{9876543210123ull},
                               Bytes{0, 0xFF, 0x10, 0x80, 7},
                               TypedBinaryValue{0x80000001, {9, 8, 7, 6}}};
  for (const RegVariant& value : values) {
    const auto written = Common::Registry::Serialize(value);
    // The data takes the same path as in storage, so the inner quotes of the first sample must
    // survive the outer pair being added and removed.
    const std::u16string stored = Common::Registry::AddQuotes(written.Data);
    RegVariant back;
    ASSERT_TRUE(Common::Registry::Deserialize(written.Type, Common::Registry::RemoveQuotes(stored), back).IsSuccess());
    EXPECT_TRUE(back == value) << value.which();
  }
}

TEST(ValueEncoding, QuotesAroundTheData) {
  EXPECT_EQ(Common::Registry::AddQuotes(u"en"), u"\"en\"");
  EXPECT_EQ(Common::Registry::RemoveQuotes(u"\"en\""), u"en");
  EXPECT_EQ(Common::Registry::RemoveQuotes(u"en"), u"en");
  EXPECT_EQ(Common::Registry::RemoveQuotes(u"\"en"), u"\"en");
  // What counts is the first and the last quote: the text outside them is dropped and quotes
  // between them stay. With fewer than two quotes, as in the two lines above, the text comes back
  // unchanged.
  EXPECT_EQ(Common::Registry::RemoveQuotes(u"x\"a\"b\"y"), u"a\"b");
  EXPECT_EQ(Common::Registry::RemoveQuotes(u"\"\""), u"");
}

}  // namespace
