#include "core/xml/binary_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/assert.h"
#include "core/file/file_errors.h"
#include "core/xml/xml_parser.h"
#include "tests/core/xml/string_files.h"
#include "tests/core/xml/xml_test_util.h"
#include "tests/support/assertions.h"
#include "tests/support/test_support.h"

using tag = xml_parser::tag;
using TestSupport::FromHex;
using TestSupport::ToHex;

namespace {

const std::string Version1 = FromHex("42584d4c0101" "000161" "01" "010178" "0131" "02" "0174" "020162" "00" "01" "00" "00");
const std::string Version2 =
    FromHex("42584d4c0201" "010161" "020178" "0231" "00" "0274" "030162" "00" "00" "00" "00" "00");
const char ExampleTree[] = R"(a[x="1"]("t" b("") ""))";

struct Result {
  bool ok;
  std::string tree;
};

Result Read(const std::string& bytes) {
  XmlTest::StringInput file(bytes);
  xml_parser document;
  unsigned line, column;
  const bool ok = document.read(&file, line, column);
  return {ok, XmlTest::Dump(document.Root)};
}

std::string WriteBinary(xml_parser& document, unsigned flags = 8) {
  XmlTest::StringOutput file;
  document.write(&file, flags);
  EXPECT_EQ(file.flushes, 1);
  return file.bytes;
}

TEST(BinaryXml, BothVersionsOfTheExample) {
  const Result v1 = Read(Version1);
  EXPECT_TRUE(v1.ok);
  EXPECT_EQ(v1.tree, ExampleTree);
  const Result v2 = Read(Version2);
  EXPECT_TRUE(v2.ok);
  EXPECT_EQ(v2.tree, ExampleTree);
}

TEST(BinaryXml, WriterGivesVersionOneBytes) {
  xml_parser document;
  document.Root = new tag("a");
  document.Root->setString("x", u"1");
  document.Root->Text[0] = u"t";
  document.Root->insertTag(document.Root->Text.end(), new tag("b"));
  EXPECT_EQ(ToHex(WriteBinary(document)), ToHex(Version1));
  // With the binary flag the text flags do nothing.
  EXPECT_EQ(ToHex(WriteBinary(document, 15)), ToHex(Version1));
}

TEST(BinaryXml, EveryPrefixFails) {
  for (const std::string* example : {&Version1, &Version2}) {
    for (size_t length = 0; length < example->size(); ++length) {
      const Result result = Read(example->substr(0, length));
      EXPECT_FALSE(result.ok) << "prefix of " << length << " bytes of " << ToHex(*example);
    }
  }
}

struct BadCase {
  const char* what;
  std::string hex;
};

TEST(BinaryXml, MalformedInputFails) {
  const BadCase cases[] = {
      {"version 3", "42584d4c0301" "000161" "00" "01" "00"},
      {"version 0", "42584d4c0001" "000161" "00" "01" "00"},
      {"text count 0", "42584d4c0101" "000161" "00" "00" "00"},
      {"root is the end marker", "42584d4c0201" "00"},
      {"name longer than the file", "42584d4c0101" "00ffffffff0f" "61"},
      {"text longer than the file", "42584d4c0101" "000161" "00" "01" "ffffffff0f" "74"},
      {"text count beyond the file", "42584d4c0101" "000161" "00" "ffffffff0f" "00"},
      {"attribute count beyond the file", "42584d4c0101" "000161" "ff" "010178" "0131"},
      {"endless number", "42584d4c0101" "8080808080808080808080808080808080"},
      {"version 2 value longer than the file", "42584d4c0201" "010161" "020178" "feffffff0f" "31"},
      {"version 2 children never end", "42584d4c0201" "010161" "00" "00" "010000" "00"},
  };
  for (const BadCase& c : cases) {
    const Result result = Read(FromHex(c.hex));
    EXPECT_FALSE(result.ok) << c.what;
  }
  EXPECT_EQ(Read(FromHex(cases[0].hex)).tree, "null");
  EXPECT_EQ(Read(FromHex(cases[3].hex)).tree, "null");
}

// Collects what the generic events report.
struct Recorder : xml_reader_interface {
  std::string events;
  void onElementStart(const std::string& name) override { events += "<" + name; }
  void onElementEnd() override { events += ">"; }
  void onAttributeFound(const std::string& name, const std::u16string& value) override {
    events += " " + name + "=" + XmlTest::Quote(value);
  }
  void onTextFound(const std::u16string& text) override { events += " t" + XmlTest::Quote(text); }
  void onBinaryFound(const std::string& bytes) override { events += " b:" + ToHex(bytes); }
};

TEST(BinaryXml, VersionTwoBlobs) {
  // 'a' whose first text is a blob of two bytes, then a child 'b', then the text 'z'.
  const std::string bytes = FromHex("0201" "010161" "00" "054142" "020162" "00" "00" "00" "027a" "00");
  Recorder recorder;
  XmlTest::StringInput events(bytes);
  EXPECT_TRUE(recorder.doParse(&events));
  EXPECT_EQ(recorder.events, R"(<a b:4142<b t""> t"z">)");
  // The document builder drops the blob and leaves the text empty.
  const Result result = Read("BXML" + bytes);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.tree, R"(a("" b("") "z"))");
}

// An odd length marks a blob, which an attribute value cannot be.
TEST(BinaryXml, OddValueLengthIsAReadError) {
  EXPECT_FALSE(Read(FromHex("42584d4c0201" "010161" "020178" "0331" "00" "00" "00")).ok);
  EXPECT_FALSE(Read(FromHex("42584d4c02000101720201610100")).ok);
}

TEST(BinaryXml, FirstValueOfARepeatedAttributeStays) {
  const Result result = Read(FromHex("42584d4c0101" "000161" "02" "010178" "0131" "01" "0132" "01" "00"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.tree, R"(a[x="1"](""))");
}

TEST(BinaryXml, NamesAreDefinedOnce) {
  xml_parser document;
  document.Root = new tag("r");
  for (const char16_t* name : {u"1", u"2"}) {
    tag* key = new tag("k");
    key->setString("name", name);
    document.Root->insertTag(document.Root->Text.end(), key);
  }
  EXPECT_EQ(ToHex(WriteBinary(document)), "42584d4c0101" "000172" "00" "03" "00"
                                           "01016b" "01" "02046e616d65" "0131" "01" "00" "00"
                                           "01" "01" "02" "0132" "01" "00" "00");
}

TEST(BinaryXml, LengthsAreMultiByteNumbers) {
  xml_parser document;
  document.Root = new tag("r");
  document.Root->Text[0] = std::u16string(200, u'\u00E9');  // 400 bytes of UTF-8
  for (int i = 0; i < 130; ++i) document.Root->setString("n" + std::to_string(1000 + i), u"");
  const std::string bytes = WriteBinary(document);
  // The last attribute name has number 130 (0x82 0x01); the text length is 400 (0x90 0x03).
  EXPECT_NE(ToHex(bytes).find("8201056e31313239" "00"), std::string::npos);
  EXPECT_EQ(ToHex(bytes.substr(bytes.size() - 403, 3)), "01" "9003");
  xml_parser copy;
  XmlTest::StringInput file(bytes);
  unsigned line, column;
  ASSERT_TRUE(copy.read(&file, line, column));
  EXPECT_EQ(XmlTest::Dump(copy.Root), XmlTest::Dump(document.Root));
}

// The version 1 count of attributes is one byte: 255 are written, more are a write error and nothing
// is written.
TEST(BinaryXml, MoreThan255AttributesAreAWriteError) {
  for (int count : {255, 256, 300}) {
    SCOPED_TRACE(count);
    xml_parser document;
    document.Root = new tag("r");
    tag* child = new tag("c");
    for (int i = 0; i < count; ++i) child->setString("a" + std::to_string(1000 + i), u"v");
    document.Root->insertTag(document.Root->Text.end(), child);
    XmlTest::StringOutput file;
    document.write(&file, 8);
    if (count <= 255) {
      EXPECT_FALSE(file.HasError());
      const Result result = Read(file.bytes);
      ASSERT_TRUE(result.ok);
      EXPECT_EQ(result.tree, XmlTest::Dump(document.Root));
    } else {
      EXPECT_EQ(file.LastError.GetCode(), FileError::WriteError);
      EXPECT_EQ(file.bytes, "");
      EXPECT_TRUE(binary_writer(&document).unparse(&file) == false);
    }
  }
}

// An element nested depth levels deep, in either version.
std::string Nested(int version, unsigned depth) {
  std::string open, close;
  for (unsigned i = 0; i < depth; ++i) {
    const bool last = i + 1 == depth;
    if (version == 1) {
      open += FromHex(i == 0 ? "000165" : "00") + FromHex("00") + FromHex(last ? "01" : "02") + FromHex("00");
      if (!last) close += FromHex("00");
    } else {
      open += FromHex(i == 0 ? "010165" : "01") + FromHex("00" "00");
      close += FromHex(last ? "00" : "0000");
    }
  }
  return std::string("BXML") + char(version) + '\x01' + open + close;
}

TEST(BinaryXml, NestingDepthIsBounded) {
  for (int version : {1, 2}) {
    EXPECT_TRUE(Read(Nested(version, xml_parser::MaxNestingDepth)).ok) << version;
    EXPECT_FALSE(Read(Nested(version, xml_parser::MaxNestingDepth + 1)).ok) << version;
    EXPECT_FALSE(Read(Nested(version, 100000)).ok) << version;
  }
}

TEST(BinaryXml, NullChildrenAndMissingTextsKeepTheCountsTrue) {
  xml_parser document;
  document.Root = new tag("r");
  document.Root->insertTag(document.Root->Text.end(), new tag("a"));
  document.Root->Children.push_back(nullptr);
  document.Root->Text.push_back(u"after null");
  document.Root->Children.push_back(new tag("b"));  // no text after it
  document.Root->Text[1] = u"x";
  const Result result = Read(WriteBinary(document));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.tree, R"(r("" a("") "xafter null" b("") ""))");
}

using TestSupport::Assertions;

// Bad input is a read error and never reaches the assertion handler; a tree whose texts do not match
// its children, a fault of the program, is reported.
TEST(BinaryXml, InconsistenciesAreReported) {
  EXPECT_EQ(Assertions([] { Read(Version1); }), "");
  EXPECT_EQ(Assertions([] { Read(Version2); }), "");
  EXPECT_EQ(Assertions([] {
              for (size_t length = 0; length < Version1.size(); ++length) Read(Version1.substr(0, length));
              for (size_t length = 0; length < Version2.size(); ++length) Read(Version2.substr(0, length));
            }),
            "");
  for (const char* hex : {"42584d4c01010001720000", "42584d4c0101" "000161" "00" "00" "00",
                          "42584d4c02000101720201610100", "42584d4c0201" "010161" "020178" "0331" "00" "00" "00"}) {
    bool ok = true;
    EXPECT_EQ(Assertions([&] { ok = Read(FromHex(hex)).ok; }), "") << hex;
    EXPECT_FALSE(ok) << hex;
  }
  EXPECT_EQ(Assertions([] {
              xml_parser document;
              document.Root = new tag("r");
              for (int i = 0; i < 256; ++i) document.Root->setString("a" + std::to_string(i), u"");
              WriteBinary(document);
            }),
            "");
  EXPECT_EQ(Assertions([] {
              xml_parser document;
              document.Root = new tag("r");
              document.Root->Text.push_back(u"extra");
              WriteBinary(document);
            }),
            "tag->Text.size() == (tag->Children.size() + 1);");
}

// A version 1 document of `count` elements below the root, all named by one name of `length` bytes
// (defined by the first, referred to by number after that); or, with `attributes`, `count` empty
// children carrying one attribute of that name.
std::string RepeatedName(std::size_t length, std::uint32_t count, bool attributes) {
  auto number = [](std::uint32_t value) {
    std::string out;
    do {
      unsigned char byte = value & 0x7F;
      value >>= 7;
      if (value) byte |= 0x80;
      out += static_cast<char>(byte);
    } while (value);
    return out;
  };
  const std::string longName = number(1) + number(static_cast<std::uint32_t>(length)) + std::string(length, 'n');
  std::string out = "BXML" + FromHex("0101") + FromHex("000172" "00") + number(count + 1) + FromHex("00");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = i == 0 ? longName : number(1);
    if (attributes) {
      const std::string child = i == 0 ? FromHex("020163") : FromHex("02");
      out += child + FromHex("01") + name + FromHex("00") + FromHex("01" "00" "00");
    } else {
      out += name + FromHex("00" "01" "00" "00");
    }
  }
  return out;
}

// One long name referred to again and again would multiply the memory of the tree (every element and
// attribute holds its own copy): such a document is refused once its names outgrow the file many
// times over. Long names used often in proportion to the file still read.
TEST(BinaryXml, NamesReferredToAgainAndAgainAreBounded) {
  for (bool attributes : {false, true}) {
    SCOPED_TRACE(attributes ? "attribute names" : "element names");
    const std::string hostile = RepeatedName(100000, 2000, attributes);
    ASSERT_LT(hostile.size(), 120000u);
    EXPECT_FALSE(Read(hostile).ok);
    const Result fine = Read(RepeatedName(300, 20000, attributes));
    EXPECT_TRUE(fine.ok);
  }
}

}  // namespace
