/*
 * Checks the element tree of xml_parser as a data structure, without parsing anything: inserting
 * and removing children, attributes, conversions and ownership. The central rule is that an
 * element with n children has n + 1 texts, the text at index i standing before child i; insertTag
 * and removeTag keep it, while direct changes to the vectors must do so themselves. Most results
 * are compared as the strings that Dump makes of a tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/xml_parser.h"
#include "tests/core/xml/xml_test_util.h"

using tag = xml_parser::tag;
using XmlTest::Dump;

namespace {

// An element with the given texts and one child "c<i>" between each pair.
tag* Build(const std::vector<std::u16string>& texts) {
  // Each insertTag also adds an empty text, so the counts already match when the texts are
  // replaced: three texts give the children c1 and c2. The caller owns the result.
  tag* element = new tag("e");
  for (size_t i = 1; i < texts.size(); ++i) element->insertTag(element->Text.end(), new tag("c" + std::to_string(i)));
  element->Text = texts;
  return element;
}

void ExpectConsistent(const tag& element) {
  EXPECT_EQ(element.Text.size(), element.Children.size() + 1);
  for (const tag* child : element.Children) EXPECT_EQ(child->Parent, &element);
}

TEST(XmlModel, NewElement) {
  tag element("value");
  EXPECT_EQ(element.Name, "value");
  EXPECT_EQ(element.Text, std::vector<std::u16string>{u""});
  EXPECT_TRUE(element.Children.empty());
  EXPECT_TRUE(element.Attributes.empty());
  EXPECT_EQ(element.Parent, nullptr);
}

TEST(XmlModel, InsertAtEveryPosition) {
  tag element("e");
  tag* x = new tag("x");
  tag* y = new tag("y");
  element.insertTag(element.Text.end(), x);
  EXPECT_EQ(Dump(&element), R"(e("" x("") ""))");
  element.insertTag(element.Text.end(), y);
  EXPECT_EQ(Dump(&element), R"(e("" x("") "" y("") ""))");
  element.Text = {u"t0", u"t1", u"t2"};
  // The position names t1. The child goes before it and a new empty text follows the child, so x
  // keeps t1 behind it.
  element.insertTag(element.Text.begin() + 1, new tag("m"));
  EXPECT_EQ(Dump(&element), R"(e("t0" m("") "" x("") "t1" y("") "t2"))");
  // At the very beginning the new empty text comes before the child instead, and t0 ends up behind
  // f.
  element.insertTag(element.Text.begin(), new tag("f"));
  EXPECT_EQ(Dump(&element), R"(e("" f("") "t0" m("") "" x("") "t1" y("") "t2"))");
  ExpectConsistent(element);

  tag single("s");
  single.Text = {u"t0"};
  // With a single text, begin and end still differ: end would give "t0" before x and the empty
  // text after it.
  single.insertTag(single.Text.begin(), new tag("x"));
  EXPECT_EQ(Dump(&single), R"(s("" x("") "t0"))");
}

struct RemoveCase {
  std::vector<std::u16string> texts;
  // Counted from 1, to match the names Build gives.
  size_t child;
  const char* after;
};

TEST(XmlModel, RemoveJoinsTexts) {
  // The texts on both sides of the removed child are joined. Two spaces that meet become one, so
  // "a " and " c" give "a c", but a tab is not treated as a space. A space left at the outer edge
  // beside an empty text is dropped, as "x " and "" give "x".
  const RemoveCase cases[] = {
      {{u" ", u" "}, 1, R"(e(" "))"},
      {{u"x ", u""}, 1, R"(e("x"))"},
      {{u"", u" y"}, 1, R"(e("y"))"},
      {{u"x", u"y"}, 1, R"(e("xy"))"},
      {{u"a ", u" c"}, 1, R"(e("a c"))"},
      {{u"a\t", u" c"}, 1, R"(e("a\t c"))"},
      // Not the last text: an empty text after the child keeps the space.
      {{u"a ", u"", u"b"}, 1, R"(e("a " c2("") "b"))"},
      // Not the first child: the space of the text after it stays.
      {{u"a", u"", u" c"}, 2, R"(e("a" c1("") " c"))"},
      {{u"", u" y", u""}, 1, R"(e("y" c2("") ""))"},
  };
  for (const RemoveCase& c : cases) {
    tag* element = Build(c.texts);
    tag* child = element->Children[c.child - 1];
    EXPECT_TRUE(element->removeTag(child));
    EXPECT_EQ(Dump(element), c.after);
    ExpectConsistent(*element);
    // removeTag only detaches the child, so it has to be deleted apart from its former parent.
    delete child;
    delete element;
  }
}

TEST(XmlModel, RemoveOfAStrangerChangesNothing) {
  tag* element = Build({u"a", u"b", u"c"});
  tag* grandchild = new tag("g");
  element->Children[0]->insertTag(element->Children[0]->Text.end(), grandchild);
  const std::string before = Dump(element);
  tag stranger("s");
  EXPECT_FALSE(element->removeTag(&stranger));
  EXPECT_FALSE(element->removeTag(element));
  // Only direct children can be removed; a deeper descendant is refused like a stranger.
  EXPECT_FALSE(element->removeTag(grandchild));
  EXPECT_FALSE(element->removeTag(nullptr));
  EXPECT_EQ(Dump(element), before);
  delete element;
}

TEST(XmlModel, Attributes) {
  tag element("value");
  element.setString("type", u"TString");
  element.setString("name", u"first");
  element.setString("name", u"second");
  ASSERT_EQ(element.Attributes.size(), 2u);
  EXPECT_EQ(element.Attributes.begin()->first, "name");
  EXPECT_EQ(element.getString("name", u"none"), u"second");
  EXPECT_EQ(element.getString("Name", u"none"), u"none");
  EXPECT_EQ(element.getCString("missing", "dflt"), "dflt");
  element.Attributes["x"] = u"x";
  // Source and target are the same stored value, which must survive being assigned to itself.
  element.Attributes["x"] = element.Attributes["x"].Value;
  EXPECT_EQ(element.getString("x", u""), u"x");
}

TEST(XmlModel, CStringIsUtf8) {
  tag element("e");
  element.setString("e", u"caf\u00E9");
  // The second character of this value is a surrogate pair in UTF-16 and must become one four-byte
  // sequence, not two of three bytes.
  element.setString("z", u"\u4E2D\U0001F600");
  EXPECT_EQ(element.getCString("e", ""), "caf\xC3\xA9");
  EXPECT_EQ(element.getCString("z", ""), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(element.Attributes["e"].getCString(), "caf\xC3\xA9");
}

TEST(XmlModel, GetInt) {
  // Leading digits count and the rest is ignored; no digits give 0, not the default. Values too
  // large wrap to 32 bits: 4294967297 is 2^32 + 1 and gives 1.
  const struct {
    std::u16string value;
    int expected;
  } cases[] = {{u"-7", -7},  {u" 42", 42}, {u"12abc", 12}, {u"abc", 0}, {u"", 0}, {u"0x10", 0},
               {u"2147483647", 2147483647}, {u"4294967297", 1}, {u"-4294967295", 1}};
  for (const auto& c : cases) {
    tag element("e");
    element.setString("n", c.value);
    EXPECT_EQ(element.getInt("n", 99), c.expected) << XmlTest::Quote(c.value);
  }
  tag element("e");
  EXPECT_EQ(element.getInt("n", 99), 99);
}

TEST(XmlModel, DocumentOwnsItsRoot) {
  xml_parser document;
  EXPECT_EQ(document.Root, nullptr);
  document.Root = Build({u"", u"", u""});
  tag* taken = document.Root;
  document.Root = nullptr;  // taken out: destroying the document must not touch it
  {
    xml_parser other;
    other.Root = new tag("r");
    other.Root->insertTag(other.Root->Text.end(), new tag("x"));
    other.Root->Children.push_back(nullptr);  // a null child is skipped on destruction
    other.Root->Text.emplace_back();
  }
  EXPECT_EQ(taken->Children.size(), 2u);
  // The document is still alive here and would delete this tree a second time if its Root had not
  // been cleared.
  delete taken;
}

}  // namespace
