/*
 * Feeds XML text to xml_parser::read from in-memory files and checks the tree it builds or the
 * position where it gives up. The table of cases runs with several read sizes, so the same input
 * is cut at different places and must still give the same result. Further tests take xmllint as
 * the judge of document types, and cover the nesting limit, tokens longer than a read block,
 * errors of the file and what a document holds after a second or a failed read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/file/file_errors.h"
#include "core/xml/xml_parser.h"
#include "tests/core/xml/string_files.h"
#include "tests/core/xml/xml_test_util.h"
#include "tests/support/test_support.h"

namespace {

// Line and column are filled on success as well, where they give the place at which reading
// stopped.
struct Outcome {
  bool ok;
  std::string tree;
  unsigned line, column;
};

// Reads bytes from a file that hands out at most chunk bytes per read.
Outcome Read(const std::string& bytes, size_t chunk = SIZE_MAX) {
  XmlTest::StringInput file(bytes, chunk);
  xml_parser document;
  Outcome outcome;
  outcome.ok = document.read(&file, outcome.line, outcome.column);
  // The tree is turned into a string here because the document, and its elements with it, is gone
  // once the function returns.
  outcome.tree = XmlTest::Dump(document.Root);
  return outcome;
}

struct ReadCase {
  const char* what;
  std::string input;
  // The tree, or for a failure "fail" with the position.
  const char* tree;
  // Both count from 1; rows that succeed leave them at 0, and nothing compares them. A bad
  // construct is reported where it starts, so "<a></b>" fails at column 4, a bad byte at the byte
  // itself, and input that ends too early one column past its last byte.
  unsigned line = 0, column = 0;
};

// Runs of white space in content fold to one space and vanish at the edges of an element, but a
// space stays beside a child: "x <b/> y" keeps both. xml:space="preserve" turns this off for
// content, down to the end of the element and for its descendants, but never for attribute values.
// White space written as a character reference in a value is kept, as "&#32;x" shows. CDATA keeps
// its spaces but turns CR LF into LF, whereas preserved content keeps CR LF.
const ReadCase Cases[] = {
    // Documents that are not one element.
    {"empty file", "", "fail", 1, 1},
    {"white space only", " \r\n\t ", "fail", 2, 10},
    {"comment only", "<!-- c -->", "fail", 1, 11},
    {"text before the root", "x<a/>", "fail", 1, 1},
    {"second root", "<a/><b/>", "fail", 1, 5},
    {"comment after the root", "<a/>\r\n<!-- done -->\r\n", R"(a(""))"},
    {"instruction after the root", "<a/><?pi x?>", R"(a(""))"},
    {"unterminated element", "<a>", "fail", 1, 4},
    {"unterminated start tag", "<a", "fail", 1, 3},
    {"end tag of another name", "<a></b>", "fail", 1, 4},
    {"end tag without close", "<a></a x>", "fail", 1, 8},
    // Prologue.
    {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<a/>", R"(a(""))"},
    {"byte-order mark", "\xEF\xBB\xBF<a/>", R"(a(""))"},
    {"document type", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>", R"(a(""))"},
    {"lower-case document type", "<!doctype a>\n<a/>", "fail", 1, 1},
    {"internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", "fail", 1, 13},
    {"'>' in a quoted system identifier", "<!DOCTYPE a SYSTEM \"a>b\"><a/>", R"(a(""))"},
    {"'>' and '[' in a quoted system identifier", "<!DOCTYPE a PUBLIC 'p' \"s'>[t\">\n<a/>", R"(a(""))"},
    {"'[' in a public identifier", "<!DOCTYPE a PUBLIC 'p[q' \"s\">\n<a/>", "fail", 1, 22},
    {"unterminated quoted identifier", "<!DOCTYPE a SYSTEM \"a><a/>", "fail", 1, 27},
    {"control byte in a quoted identifier", "<!DOCTYPE a SYSTEM \"a\x01\"><a/>", "fail", 1, 22},
    {"other <! construct", "<a><!ELEMENT a></a>", "fail", 1, 4},
    // Elements and attributes.
    {"empty-element tag", "<a/>", R"(a(""))"},
    {"start and end tag", "<a></a>", R"(a(""))"},
    {"attributes in name order", "<a z='1' b=\"2\" m = '3'/>", R"(a[b="2" m="3" z="1"](""))"},
    {"empty attribute", "<a v=\"\"/>", R"(a[v=""](""))"},
    {"other quote inside a value", "<a v='x\"y' w=\"p'q\"/>", R"(a[v="x\"y" w="p'q"](""))"},
    {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", "fail", 1, 10},
    {"attributes without white space between", "<a x=\"1\"y=\"2\"/>", "fail", 1, 9},
    {"single-quoted attributes without white space", "<a x='1'y='2'/>", "fail", 1, 9},
    {"attributes on lines of their own", "<a x=\"1\"\r\n\ty=\"2\"/>", R"(a[x="1" y="2"](""))"},
    {"attribute without value", "<a x/>", "fail", 1, 5},
    {"attribute without quote", "<a x=1/>", "fail", 1, 5},
    {"'<' in a value", "<a x=\"<\"/>", "fail", 1, 7},
    {"names with - . : _", "<_a.b-c:d x:y-1=\"v\"/>", R"(_a.b-c:d[x:y-1="v"](""))"},
    {"nested children", "<a><b><c/></b><d>t</d></a>", R"(a("" b("" c("") "") "" d("t") ""))"},
    // White space.
    {"content is trimmed", "<a> x </a>", R"(a("x"))"},
    {"space around a child", "<a>x <b/> y</a>", R"(a("x " b("") " y"))"},
    {"line break inside text", "<a>x\r\n  y</a>", R"(a("x y"))"},
    {"children on lines of their own", "<a>\r\n\t<b/>\r\n\t<c/>\r\n</a>", R"(a("" b("") " " c("") ""))"},
    {"text after an end tag", "<a><b/>\r\n\tx</a>", R"(a("" b("") " x"))"},
    {"comment between words", "<a>a <!-- c --> b</a>", R"(a("a b"))"},
    {"value white space folded", "<a v=\"  x   y  \"/>", R"(a[v="x y"](""))"},
    {"line break in a value", "<a v=\"x\r\n\ty\"/>", R"(a[v="x y"](""))"},
    {"space reference in a value", "<a v=\"&#32;x\"/>", R"(a[v=" x"](""))"},
    {"preserve keeps content", "<a xml:space=\"preserve\">  x\r\n</a>", R"(a[xml:space="preserve"]("  x\r\n"))"},
    {"preserve does not touch values", "<a xml:space=\"preserve\" v=\" x \"> </a>",
     R"(a[v="x" xml:space="preserve"](" "))"},
    {"preserve is inherited", "<a xml:space=\"preserve\"><b> x </b></a>",
     R"(a[xml:space="preserve"]("" b(" x ") ""))"},
    {"preserve ends with the element", "<r><p xml:space=\"preserve\"> </p> x <q/> </r>",
     R"(r("" p[xml:space="preserve"](" ") " x " q("") ""))"},
    // What follows a preserving element is the parent's: folded, and after the root only white space.
    {"white space behind a preserving element", "<r><p xml:space=\"preserve\"/>  \n<q/></r>",
     R"(r("" p[xml:space="preserve"]("") " " q("") ""))"},
    {"white space behind a preserving child", "<r><p xml:space=\"preserve\">a</p>\r\n\t<q/>\r\n</r>",
     R"(r("" p[xml:space="preserve"]("a") " " q("") ""))"},
    {"line end behind a preserving root", "<r xml:space=\"preserve\">a</r>\r\n", R"(r[xml:space="preserve"]("a"))"},
    {"line end behind an empty preserving root", "<r xml:space=\"preserve\"/>\r\n", R"(r[xml:space="preserve"](""))"},
    {"other xml:space value", "<a xml:space=\"default\"> x </a>", R"(a[xml:space="default"]("x"))"},
    // References.
    {"predefined entities", "<a>&lt;&gt;&amp;&quot;&apos;</a>", R"(a("<>&\"'"))"},
    {"decimal and hex references", "<a>&#65;&#x42;&#x4a;&#0;</a>", R"(a("ABJ\u0000"))"},
    {"supplementary reference", "<a>&#x10000;</a>", R"(a("\uD800\uDC00"))"},
    {"lone surrogate reference", "<a>&#xD800;</a>", R"(a("\uD800"))"},
    {"reference above U+10FFFF", "<a>&#1114112;</a>", "fail", 1, 4},
    {"upper-case X", "<a>&#X41;</a>", "fail", 1, 4},
    {"upper-case entity", "<a>&AMP;</a>", "fail", 1, 4},
    {"missing semicolon", "<a>&amp</a>", "fail", 1, 4},
    {"reference without digits", "<a>&#;</a>", "fail", 1, 4},
    {"space before a reference", "<a>x &amp; y</a>", R"(a("x & y"))"},
    // CDATA.
    {"CDATA with CR LF", "<a><![CDATA[p\r\nq]]></a>", R"(a("p\nq"))"},
    {"CDATA keeps spaces and brackets", "<a><![CDATA[ x ] ]] y ]]></a>", R"(a(" x ] ]] y "))"},
    {"CDATA after a space", "<a>x <![CDATA[y]]></a>", R"(a("x y"))"},
    {"CDATA with markup", "<a><![CDATA[<b>&amp;</b>]]></a>", R"(a("<b>&amp;</b>"))"},
    {"control byte in CDATA", "<a><![CDATA[\x01]]></a>", "fail", 1, 13},
    // Bytes and UTF-8.
    {"UTF-8 text", "<a>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</a>", R"(a("\u00E9\u4E2D\uD83D\uDE00"))"},
    {"overlong NUL", "<a>xy\xC0\x80</a>", "fail", 1, 6},
    {"encoded surrogate", "<a>x\xED\xA0\x80</a>", "fail", 1, 5},
    {"U+FFFE", "<a>\xEF\xBF\xBE</a>", "fail", 1, 4},
    {"above U+10FFFF", "<a>ab\xF4\x90\x80\x80</a>", "fail", 1, 6},
    {"cut sequence", "<a>ab\xE4\xB8</a>", "fail", 1, 6},
    {"invalid UTF-8 in a value", "<a v=\"ok \xFF\"/>", "fail", 1, 10},
    {"control byte in content", "<a>x\x01</a>", "fail", 1, 5},
    {"NUL in content", std::string("<a>x\0</a>", 8), "fail", 1, 5},
    {"control byte in a comment", "<a><!-- \x02 --></a>", "fail", 1, 9},
    {"DEL is text", "<a>\x7F</a>", R"(a("\u007F"))"},
    // Positions.
    {"tab stops", "<a>\n\t\t&bad;</a>", "fail", 2, 17},
    {"tab after text", "<a>\nab\t&bad;</a>", "fail", 2, 9},
    {"multi-byte counts bytes", "<a>\xC3\xA9 &bad;</a>", "fail", 1, 7},
    {"unterminated comment", "<a><!-- x", "fail", 1, 10},
};

TEST(XmlReader, Table) {
  for (const ReadCase& c : Cases) {
    // The large chunk never shortens a read. Chunks of 1 and 3 bytes split references, multi-byte
    // characters, line ends and even the four-byte signature over several reads, so state carried
    // wrongly from one read to the next shows up as a different tree or position.
    for (size_t chunk : {size_t(1 << 20), size_t(1), size_t(3)}) {
      const Outcome outcome = Read(c.input, chunk);
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      if (std::string(c.tree) == "fail") {
        EXPECT_FALSE(outcome.ok) << outcome.tree;
        EXPECT_EQ(outcome.line, c.line);
        // Columns count bytes, and a tab moves to the next stop of eight: two tabs at the start of
        // a line lead from 1 to 9 to 17, and a tab after "ab" leads from 3 to 9. A two-byte
        // character therefore advances the column by two.
        EXPECT_EQ(outcome.column, c.column);
      } else {
        EXPECT_TRUE(outcome.ok) << "at " << outcome.line << ":" << outcome.column;
        EXPECT_EQ(outcome.tree, c.tree);
      }
    }
  }
}

// Document types as xmllint judges them: a public identifier holds only its own characters and is
// followed by a system literal; a system literal may hold anything but its quote.
TEST(XmlReader, DocumentTypesAsXmllintReadsThem) {
  // The list mixes accepted and refused forms; no expected result is written beside them, because
  // xmllint decides each one when the test runs. When adding a document, keep the rest of it
  // well-formed, or the verdict will not be about the document type.
  const char* const documents[] = {
      "<!DOCTYPE doc PUBLIC \"[\" \"null.ent\"><doc/>",
      "<!DOCTYPE a PUBLIC \"x\"><a/>",
      "<!DOCTYPE a PUBLIC 'x'><a/>",
      "<!DOCTYPE a PUBLIC><a/>",
      "<!DOCTYPE a SYSTEM><a/>",
      "<!DOCTYPE a PUBLIC \"x>\" \"y\"><a/>",
      "<!DOCTYPE a PUBLIC 'x\"' 'y'><a/>",
      "<!DOCTYPE a PUBLIC \"x\ty\" \"y\"><a/>",
      "<!DOCTYPE a PUBLIC \"\xC3\xA9\" \"y\"><a/>",
      "<!DOCTYPE a SYSTEM \"[\"><a/>",
      "<!DOCTYPE a SYSTEM '\"]>'><a/>",
      "<!DOCTYPE a PUBLIC \"x\" \"y\"><a/>",
      "<!DOCTYPE a PUBLIC \"-//A b//EN' (c)+,./:=?;!*#@$_%\" 'y[]>'><a/>",
      "<!DOCTYPE a PUBLIC '' \"\">\r\n<a/>",
  };
  TestSupport::TempDir dir;
  for (const char* document : documents) {
    TestSupport::WriteFile(dir / "d.xml", document);
    int status = -1;
    // Only the exit status matters, zero meaning that the document parsed, so the messages are
    // discarded. The option --nonet keeps xmllint from fetching anything over the network.
    TestSupport::RunCommand("xmllint --noout --nonet " + TestSupport::ShellQuote(dir / "d.xml") + " 2>/dev/null", &status);
    for (size_t chunk : {size_t(1 << 20), size_t(1), size_t(3)})
      EXPECT_EQ(Read(document, chunk).ok, status == 0) << document << ", chunk " << chunk << ", xmllint " << status;
  }
}

// The outermost element counts as a level: depth 2 gives "<e><e></e></e>".
std::string Nested(unsigned depth) {
  std::string open, close;
  for (unsigned i = 0; i < depth; ++i) {
    open += "<e>";
    close += "</e>";
  }
  return open + close;
}

TEST(XmlReader, NestingDepthIsBounded) {
  EXPECT_TRUE(Read(Nested(xml_parser::MaxNestingDepth)).ok);
  // One level more than allowed. The failure must be reported at the start tag that goes too deep,
  // not at the end of the input.
  const Outcome deep = Read(Nested(xml_parser::MaxNestingDepth + 1));
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.line, 1u);
  // Each "<e>" takes three columns, so the first tag over the limit starts right after 3 *
  // MaxNestingDepth of them. With a limit of 10 that would be column 31.
  EXPECT_EQ(deep.column, 3 * xml_parser::MaxNestingDepth + 1);
  EXPECT_FALSE(Read(std::string(1000000, '<')).ok);
  // Far beyond the limit the read still has to end as an ordinary failure.
  EXPECT_FALSE(Read(Nested(100000)).ok);
}

TEST(XmlReader, PositionAfterSuccess) {
  const Outcome outcome = Read("<a>\n\t<b/>\n</a>\n<!-- end -->");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.line, 4u);
  // The closing comment is 12 characters long, so the position is one past it. This shows that the
  // reader goes on to the end of the input after the root element.
  EXPECT_EQ(outcome.column, 13u);
}

TEST(XmlReader, FirstReadTakesOnlyTheSignature) {
  XmlTest::StringInput file("<registry name=\"x\"/>");
  xml_parser document;
  unsigned line, column;
  EXPECT_TRUE(document.read(&file, line, column));
  // Stops the test before the two elements are accessed if fewer requests were made.
  ASSERT_GE(file.requests.size(), 2u);
  // The first four bytes are enough to tell a binary document, which starts with "BXML", from
  // text. Since they are already consumed by then, the text reader has to take them over as the
  // start of its input.
  EXPECT_EQ(file.requests[0], 4u);
  EXPECT_EQ(file.requests[1], 32768u);
}

TEST(XmlReader, LongTokensAcrossBlocks) {
  // These lengths all exceed the 32768-byte block, so the value, the comment and the text each run
  // over several reads. The text must still arrive as one piece, and the comment must leave
  // nothing in the tree.
  const std::string text(100000, 'x');
  const std::string value(70000, 'v');
  const std::string comment(200000, 'c');
  const Outcome outcome = Read("<a v=\"" + value + "\"><!--" + comment + "-->" + text + "</a>");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.tree, "a[v=\"" + value + "\"](\"" + text + "\")");
}

TEST(XmlReader, FileErrorFailsTheRead) {
  XmlTest::StringInput file("<a>" + std::string(50000, 'x') + "</a>");
  // Lies beyond the signature and the first block, which end at 4 + 32768 = 32772, so the error
  // strikes in the middle of the text, after parsing has begun well.
  file.failAt = 40000;
  xml_parser document;
  unsigned line, column;
  EXPECT_FALSE(document.read(&file, line, column));
  // The error stays on the file, which lets a caller tell a failed read from malformed XML; the
  // return value is false for both.
  EXPECT_EQ(file.LastError.GetCode(), FileError::ReadError);
}

TEST(XmlReader, ReadReplacesTheTree) {
  xml_parser document;
  unsigned line, column;
  XmlTest::StringInput first("<a><b/></a>");
  ASSERT_TRUE(document.read(&first, line, column));
  // The same document is used again without clearing it, and the tree from the first read must be
  // gone afterwards.
  XmlTest::StringInput second("<c x='1'/>");
  ASSERT_TRUE(document.read(&second, line, column));
  EXPECT_EQ(XmlTest::Dump(document.Root), R"(c[x="1"](""))");
  // A failed read keeps what it built so far.
  XmlTest::StringInput broken("<d><e>x</d>");
  // The end tag does not match the open e, but d, e and the text "x" are already in the tree by
  // then. Callers must therefore go by the return value and not by whether Root is set.
  EXPECT_FALSE(document.read(&broken, line, column));
  EXPECT_EQ(XmlTest::Dump(document.Root), R"(d("" e("x") ""))");
  XmlTest::StringInput empty("");
  // Nothing is built from empty input, yet the tree of the previous read is still discarded, which
  // leaves Root null.
  EXPECT_FALSE(document.read(&empty, line, column));
  EXPECT_EQ(document.Root, nullptr);
}

}  // namespace
