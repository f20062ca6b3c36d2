/*
 * Pins down the exact bytes the XML writer produces for small hand-built trees: indentation,
 * escaping, CDATA sections, comments, and the calls it makes on its output file. Append builds the
 * trees, and Write lends one to a temporary document and returns the bytes. Tests that also look
 * at write counts, flushes or errors pass in their own StringOutput and inspect it afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/file/file_errors.h"
#include "core/xml/xml_parser.h"
#include "tests/core/xml/string_files.h"
#include "tests/support/key_file_sample.h"
#include "tests/support/test_support.h"

using tag = xml_parser::tag;

namespace {

// Writes a tree that the caller owns, as the registry does: lent to a document for the call.
std::string Write(tag& root, unsigned flags, XmlTest::StringOutput* file = nullptr) {
  XmlTest::StringOutput own;
  if (!file) file = &own;
  xml_parser document;
  document.Root = &root;
  document.write(file, flags);
  // Detached before `document` is destroyed, because the tree still belongs to the caller.
  document.Root = nullptr;
  return file->bytes;
}

tag* Append(tag* parent, const std::string& name) {
  tag* child = new tag(name);
  parent->insertTag(parent->Text.end(), child);
  return child;
}

TEST(XmlWriter, KeyFile) {
  tag root("registry");
  root.setString("name", u"Global");
  tag* brand = Append(&root, "value");
  brand->setString("type", u"TString");
  brand->setString("name", u"BrandId");
  brand->Text[0] = u"\"7\"";
  tag* language = Append(&root, "value");
  language->setString("name", u"language");
  language->setString("type", u"TString");
  language->Text[0] = u"\"en\"";
  Append(&root, "key")->setString("name", u"Installer");
  const std::string expected = TestSupport::GlobalKeyFile;
  EXPECT_EQ(Write(root, 3), expected);
  // The texts of one space the reader leaves between children give the same bytes.
  root.Text = {u"", u" ", u" ", u""};
  // The replaced vector keeps the count the tree needs: four texts around three children.
  EXPECT_EQ(Write(root, 3), expected);
}

struct WriteCase {
  const char* what;
  // As the table shows, 1 indents, 2 puts the byte order mark in front and 4 leaves out the
  // declaration; 3 combines the first two.
  unsigned flags;
  std::u16string text;
  std::string expected;
};

TEST(XmlWriter, Table) {
  // A parser turns every literal line end into a line feed. So a lone line feed may be written as
  // CR LF inside CDATA, while a real CR needs a reference to survive. References do not work
  // within CDATA, which rules it out for control characters. In " a  b " the first, last and
  // second adjoining space become &#32;, and the single space before it stays literal.
  const WriteCase cases[] = {
      {"empty root indented", 3, u"", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<r k=\"v\">\r\n</r>\r\n"},
      {"root with text indented", 5, u"x", "<r k=\"v\">\r\n\tx\r\n</r>\r\n"},
      {"no declaration", 4, u"", "<r k=\"v\"/>\r\n"},
      {"declaration only", 0, u"x", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<r k=\"v\">x</r>\r\n"},
      {"line feed as CDATA", 4, u"a\nb", "<r k=\"v\"><![CDATA[a\r\nb]]></r>\r\n"},
      {"CR LF escaped", 4, u"a\r\nb", "<r k=\"v\">a&#13;&#10;b</r>\r\n"},
      {"no CDATA with ]]>", 4, u"]]>\n", "<r k=\"v\">]]&gt;&#10;</r>\r\n"},
      {"no CDATA with a control", 4, u"\x01\n", "<r k=\"v\">&#1;&#10;</r>\r\n"},
      {"markup characters", 4, u"a<b&c>\"'", "<r k=\"v\">a&lt;b&amp;c>\"'</r>\r\n"},
      {"spaces", 4, u" a  b ", "<r k=\"v\">&#32;a &#32;b&#32;</r>\r\n"},
      {"lone space", 4, u" ", "<r k=\"v\">&#32;</r>\r\n"},
      {"tab", 4, u"a\tb", "<r k=\"v\">a&#9;b</r>\r\n"},
      {"non-characters and lone surrogates", 4, u"\uFFFE\uFFFF\xD800x\xDC00",
       "<r k=\"v\">&#65534;&#65535;&#55296;x&#56320;</r>\r\n"},
      {"UTF-8", 4, u"\u00E9\u4E2D\U0001F600", "<r k=\"v\">\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</r>\r\n"},
      {"] and > apart", 4, u"]x>]>", "<r k=\"v\">]x>]></r>\r\n"},
  };
  for (const WriteCase& c : cases) {
    tag root("r");
    root.setString("k", u"v");
    root.Text[0] = c.text;
    EXPECT_EQ(TestSupport::ToHex(Write(root, c.flags)), TestSupport::ToHex(c.expected)) << c.what;
  }
}

TEST(XmlWriter, AttributeEscaping) {
  tag root("r");
  root.setString("a", u"say \"hi\" & <go>");
  root.setString("b", u" x  y\t");
  // Attributes have no CDATA, and a literal line feed would be normalized to a space, so it
  // becomes a reference. "]]>" stays as it is here, unlike in element text.
  root.setString("c", u"\n]]>");
  EXPECT_EQ(Write(root, 4),
            "<r a=\"say &quot;hi&quot; &amp; &lt;go>\" b=\"&#32;x &#32;y&#9;\" c=\"&#10;]]>\"/>\r\n");
}

TEST(XmlWriter, ChildrenAndTexts) {
  tag root("r");
  root.Text[0] = u"x ";
  tag* b = Append(&root, "b");
  root.Text[1] = u" y";
  Append(b, "c")->Text[0] = u"t";
  Append(&root, "e");
  // Not indented: the boundary spaces become line breaks, nothing else is added.
  EXPECT_EQ(Write(root, 4), "<r>x\r\n<b><c>t</c></b>\r\ny<e/></r>\r\n");
  // Indented, every text and child of r gets its own line, but c, which holds only a text, stays
  // on one line.
  EXPECT_EQ(Write(root, 5), "<r>\r\n\tx\r\n\t<b>\r\n\t\t<c>t</c>\r\n\t</b>\r\n\ty\r\n\t<e />\r\n</r>\r\n");
}

TEST(XmlWriter, Comment) {
  tag root("r");
  tag* comment = Append(&root, tag::CommentTagName);
  // XML forbids "--" in a comment, so a zero-width space (E2 80 8B) goes between adjoining
  // hyphens. Comments cannot hold references either, so the control character becomes U+FFFD.
  comment->Text[0] = u"a--b---c\nd\x01";
  comment->setString("ignored", u"x");
  Append(comment, "ignored");
  EXPECT_EQ(Write(root, 4), "<r><!-- a-\xE2\x80\x8B-b-\xE2\x80\x8B-\xE2\x80\x8B-c\r\nd\xEF\xBF\xBD --></r>\r\n");
}

TEST(XmlWriter, OneWritePerElementPartAndOneFlush) {
  tag root("r");
  Append(&root, "a");
  Append(Append(&root, "b"), "c");
  // Counts calls as well as bytes: output split into smaller writes would fail here even with the
  // same text.
  XmlTest::StringOutput file;
  Write(root, 1, &file);
  // Declaration; r up to a; a; r up to b; b up to c; c; the end of b; the end of r; the line end.
  EXPECT_EQ(file.writes, 9);
  EXPECT_EQ(file.flushes, 1);
}

TEST(XmlWriter, NoRootWritesNothing) {
  xml_parser document;
  XmlTest::StringOutput file;
  for (unsigned flags : {0u, 3u, 8u}) document.write(&file, flags);
  EXPECT_EQ(file.bytes, "");
  EXPECT_EQ(file.writes, 0);
  EXPECT_EQ(file.flushes, 0);
}

TEST(XmlWriter, WriteErrorsStayInTheFile) {
  tag root("r");
  // Fifty children need far more than the 100 bytes allowed, so the limit is hit in the middle of
  // the document.
  for (int i = 0; i < 50; ++i) Append(&root, "child");
  XmlTest::StringOutput file;
  file.limit = 100;
  Write(root, 3, &file);
  EXPECT_EQ(file.LastError.GetCode(), FileError::DiskFull);
  EXPECT_EQ(file.bytes.size(), 100u);
  EXPECT_EQ(file.flushes, 1);
}

}  // namespace
