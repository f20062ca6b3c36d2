/*
 * Builds random and hand-made xml_parser trees, writes them in text or binary form, reads the
 * bytes back and compares both trees as strings. TreeMaker supplies trees from a seed, Write and
 * Read carry them through string-backed files, and Dump, Shape or Outline make them comparable.
 * Dump suits output without indentation, Shape suits indented output, and Outline serves the
 * comparison with Python's parser. Other cases damage the bytes first or go through a memory file,
 * which must be rewound between writing and reading.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/memfile.h"
#include "core/xml/xml_parser.h"
#include "tests/core/xml/string_files.h"
#include "tests/core/xml/xml_test_util.h"
#include "tests/support/test_support.h"

using tag = xml_parser::tag;
using namespace TestSupport;

namespace {

// Random trees of names, attributes and texts made only of characters that XML 1.0 can carry.
class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : rng_(seed) {}

  // The root gets 0 to 4 children, elements at depths 1 to 3 get 0 to 3, and depth 4 gets none,
  // which ends the recursion. The caller takes over the returned element.
  tag* Make(int depth = 0) {
    tag* element = new tag(Name());
    const int attributes = Pick(4);
    for (int i = 0; i < attributes; ++i) element->setString(Name(), Text());
    const int children = depth >= 4 ? 0 : Pick(depth == 0 ? 5 : 4);
    for (int i = 0; i < children; ++i) element->insertTag(element->Text.end(), Make(depth + 1));
    // Filled in after the children, since insertTag grows Text: n children leave n + 1 texts,
    // Text[k] standing before child k and the last one behind them all.
    for (size_t k = 0; k < element->Text.size(); ++k) {
      std::u16string text = Pick(2) ? Text() : std::u16string();
      // A single space before the first child is not kept by the writer.
      if (k == 0 && children > 0 && text == u" ") text.clear();
      element->Text[k] = text;
    }
    return element;
  }

 private:
  // Gives 0 to n - 1, as the distribution includes both bounds. n must be at least 1, or the range
  // is invalid.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Name() {
    // An XML name may not begin with a digit, dot or hyphen, so these occur in `rest` only.
    // Neither set has a colon, as namespace-aware parsers reject an undeclared prefix.
    static const char first[] = "ABCXYZabcxyz_";
    static const char rest[] = "abcXYZ0189_.-";
    std::string name(1, first[Pick(sizeof first - 1)]);
    for (int n = Pick(8); n > 0; --n) name += rest[Pick(sizeof rest - 1)];
    return name;
  }

  std::u16string Text() {
    static const char16_t* const pieces[] = {
        u"a",  u"Zq", u"0",      u" ",      u"  ",     u"\t",     u"\n",     u"\r",    u"\r\n",
        u"<",  u">",  u"&",      u"\"",     u"'",      u"]",      u"]]>",    u"]]",    u"-",
        u"--", u"?>", u"&amp;",  u"x y",    u"\u00E9", u"\u4E2D", u"\U0001F600", u"\uFFFD", u"\u007F",
        u"\u0085", u"\u2028", u"<![CDATA[", u"&#32;"};
    // Joins 0 to 6 pieces, so special sequences also arise across a seam: u"]]" followed by u">"
    // ends a CDATA section, u"\r" followed by u"\n" makes one line end. A piece such as u"&amp;"
    // is plain text and must come back as five characters, not as an ampersand.
    std::u16string text;
    for (int n = Pick(7); n > 0; --n) text += pieces[Pick(sizeof pieces / sizeof pieces[0])];
    return text;
  }

  std::mt19937 rng_;
};

std::string Write(xml_parser& document, unsigned flags) {
  XmlTest::StringOutput file;
  document.write(&file, flags);
  return file.bytes;
}

bool Read(const std::string& bytes, xml_parser& document) {
  XmlTest::StringInput file(bytes);
  unsigned line, column;
  return document.read(&file, line, column);
}

// Names and attribute values in the form etree_dump.py prints them.
void Outline(const tag& element, int depth, std::ostringstream& out) {
  out << depth << " " << element.Name << "\n";
  for (const auto& attribute : element.Attributes)
    out << "@" << attribute.first << " " << ToHex(Common::ToUtf8(attribute.second.Value)) << "\n";
  for (const tag* child : element.Children) Outline(*child, depth + 1, out);
}

// The outline plus the texts of elements without children: what survives indentation.
void Shape(const tag& element, std::ostringstream& out) {
  // An r with k="v" and one leaf e holding t gives: r k="v" {e "t" {}}. Texts beside children are
  // left out, because indentation changes the white space around them.
  out << element.Name;
  for (const auto& attribute : element.Attributes)
    out << " " << attribute.first << "=" << XmlTest::Quote(attribute.second.Value);
  if (element.Children.empty()) out << " " << XmlTest::Quote(element.Text[0]);
  out << " {";
  for (const tag* child : element.Children) Shape(*child, out);
  out << "}";
}

std::string Shape(const tag* element) {
  std::ostringstream out;
  if (element) Shape(*element, out);
  return out.str();
}

TEST(XmlRoundTrip, RandomTreesReadBackAndParseElsewhere) {
  TempDir dir;
  // Both strings grow in the same order, so that xmllint and Python each run once over all 300
  // files and the dump can be compared as a whole.
  std::string files, expected;
  const int trees = 150;
  for (int i = 0; i < trees; ++i) {
    xml_parser original;
    original.Root = TreeMaker(1000 + i).Make();
    std::ostringstream outline;
    Outline(*original.Root, 0, outline);

    // Without indentation everything comes back; with it, the names, values and leaf texts.
    for (unsigned flags : {unsigned(i % 2 ? 0 : 6), unsigned(i % 2 ? 3 : 5)}) {
      // Even trees are written with flags 6 and 5, odd ones with 0 and 3: each tree goes once
      // without indentation and once with it (flag 1).
      const std::string bytes = Write(original, flags);
      xml_parser copy;
      ASSERT_TRUE(Read(bytes, copy)) << "tree " << i << " flags " << flags << "\n" << bytes;
      if (flags & 1) {
        EXPECT_EQ(Shape(copy.Root), Shape(original.Root)) << "tree " << i << "\n" << bytes;
      } else {
        EXPECT_EQ(XmlTest::Dump(copy.Root), XmlTest::Dump(original.Root)) << "tree " << i << "\n" << bytes;
      }
      const std::string path = dir / ("t" + std::to_string(i) + "f" + std::to_string(flags) + ".xml");
      WriteFile(path, bytes);
      files += " " + ShellQuote(path);
      expected += "file " + path + "\n" + outline.str();
    }
  }
  int status = -1;
  const std::string lint = RunCommand("xmllint --noout" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  // Cut to keep a failure message short; a complaint of whatever length still makes this fail.
  EXPECT_EQ(lint.substr(0, 2000), "");
  const std::string etree =
      RunCommand(TestSupport::Python() + " " + ShellQuote(SourcePath("tests/core/xml/etree_dump.py")) + files, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(etree, expected);
}

TEST(XmlRoundTrip, RandomTreesThroughBinaryXml) {
  for (int i = 0; i < 100; ++i) {
    xml_parser original;
    original.Root = TreeMaker(5000 + i).Make();
    xml_parser copy;
    ASSERT_TRUE(Read(Write(original, 8), copy)) << "tree " << i;
    EXPECT_EQ(XmlTest::Dump(copy.Root), XmlTest::Dump(original.Root)) << "tree " << i;
  }
}

// Damaged files of both forms end with a result, whatever it is; the sanitizer build watches memory.
TEST(XmlRoundTrip, DamagedFilesDoNotCrash) {
  // The fixed seed makes the damage repeatable. Every third tree is damaged in binary form, the
  // others as indented text, and each gets the four kinds of damage twice.
  std::mt19937 rng(7);
  int read = 0;
  for (int i = 0; i < 300; ++i) {
    xml_parser original;
    original.Root = TreeMaker(9000 + i).Make();
    std::string bytes = Write(original, i % 3 == 0 ? 8 : 3);
    for (int damage = 0; damage < 8; ++damage) {
      std::string copy = bytes;
      const size_t at = std::uniform_int_distribution<size_t>(0, copy.size() - 1)(rng);
      switch (damage % 4) {
        case 0: copy[at] = static_cast<char>(rng()); break;
        case 1: copy.erase(at, 1 + rng() % 8); break;
        case 2: copy.insert(at, 1, static_cast<char>(rng())); break;
        case 3: copy.resize(at); break;
      }
      xml_parser document;
      read += Read(copy, document);
    }
  }
  // Some damage, such as a changed letter in a text, must leave a readable file; a reader that
  // refused everything would make the loop prove little.
  EXPECT_GT(read, 0);
}

// The registry's path: written into a memory file, rewound and read again from it.
TEST(XmlRoundTrip, ThroughAMemoryFile) {
  for (unsigned flags : {3u, 8u}) {
    xml_parser original;
    original.Root = TreeMaker(77).Make();
    std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
    original.write(file.get(), flags);
    ASSERT_FALSE(file->HasError());
    // Writing leaves the position behind the last byte, so the read has to start over from the
    // front.
    file->Rewind();
    xml_parser copy;
    unsigned line, column;
    ASSERT_TRUE(copy.read(file.get(), line, column)) << line << ":" << column;
    EXPECT_EQ(Shape(copy.Root), Shape(original.Root));
    EXPECT_FALSE(file->HasError());
  }
}

// xml:space="preserve" on the root and on a child: the document reads back after every save, the
// line end behind the root included.
TEST(XmlRoundTrip, PreservingElementsReadBackAfterASave) {
  xml_parser original;
  original.Root = new tag("registry");
  original.Root->setString("xml:space", u"preserve");
  original.Root->setString("name", u"Global");
  tag* child = new tag("value");
  child->setString("xml:space", u"preserve");
  child->Text[0] = u"\"  two  spaces \"";
  original.Root->insertTag(original.Root->Text.end(), child);
  original.Root->insertTag(original.Root->Text.end(), new tag("key"));
  // The second pass saves the tree that the first one read, which already carries the writer's own
  // line breaks as texts.
  for (int save = 0; save < 2; ++save) {
    std::unique_ptr<Common::MemoryFile> file(CreateMemoryFile());
    original.write(file.get(), 3);
    file->Rewind();
    xml_parser copy;
    unsigned line, column;
    ASSERT_TRUE(copy.read(file.get(), line, column)) << line << ":" << column;
    ASSERT_EQ(copy.Root->Children.size(), 2u);
    EXPECT_EQ(copy.Root->Children[0]->Text[0], u"\"  two  spaces \"");
    // Preserved in the root: the line break and tab the writer puts between the children (which the
    // next save writes around again).
    if (save == 0) {
      EXPECT_EQ(copy.Root->Text[1], u"\r\n\t");
    }
    std::swap(original.Root, copy.Root);
  }
}

}  // namespace
