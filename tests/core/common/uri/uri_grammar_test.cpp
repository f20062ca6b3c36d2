#include <antlr/ANTLRException.hpp>
#include <antlr/RecognitionException.hpp>
#include <antlr/SemanticException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>
#include <gtest/gtest.h>

#include <sstream>

#include "core/common/uri/URIParser.hpp"
#include "core/common/error.h"

namespace {

struct Scan {
  std::u16string scheme, userName, host, path, query, fragment;
  int port;
  int next;  // the first byte left unread, or -1
};

Scan ScanText(const std::string& bytes) {
  std::istringstream input(bytes);
  URIParser parser(input);
  parser.Init();
  parser.mURI(false);
  return {parser.scheme, parser.userName, parser.host, parser.path,
          parser.query,  parser.fragment, parser.port, parser.LA(1)};
}

struct Case {
  std::string text;
  Scan expected;
};

TEST(UriGrammar, Components) {
  const Case cases[] = {
      {"file:", {u"file", u"", u"", u"", u"", u"", -1, -1}},
      {"svc://[]/x", {u"svc", u"", u"[]", u"/x", u"", u"", -1, -1}},
      {"svc://h:80/", {u"svc", u"", u"h", u"/", u"", u"", 80, -1}},
      {"svc://h:/x", {u"svc", u"", u"h", u"/x", u"", u"", -1, -1}},  // an empty port is no port
      {"svc://:0/x", {u"svc", u"", u"", u"/x", u"", u"", 0, -1}},
      {"svc://h/a%00b", {u"svc", u"", u"h", std::u16string(u"/a\0b", 4), u"", u"", -1, -1}},
      {"svc://h:65535", {u"svc", u"", u"h", u"", u"", u"", 65535, -1}},
      {"svc:///x", {u"svc", u"", u"", u"/x", u"", u"", -1, -1}},
      {"svc://1.2.3.4/", {u"svc", u"", u"1.2.3.4", u"/", u"", u"", -1, -1}},
      {"svc://01.02.03.04/", {u"svc", u"", u"01.02.03.04", u"/", u"", u"", -1, -1}},
      {"svc://1.2.3/", {u"svc", u"", u"1.2.3", u"/", u"", u"", -1, -1}},
      {"svc://1.2.3.400/", {u"svc", u"", u"1.2.3.400", u"/", u"", u"", -1, -1}},
      {"svc://300.1.1.1/", {u"svc", u"", u"300.1.1.1", u"/", u"", u"", -1, -1}},
      {"svc://1.256.1.1:7", {u"svc", u"", u"1.256.1.1", u"", u"", u"", 7, -1}},
      {"svc://255.255.255.255/", {u"svc", u"", u"255.255.255.255", u"/", u"", u"", -1, -1}},
      {"svc://1234.1.1.1/", {u"svc", u"", u"1234.1.1.1", u"/", u"", u"", -1, -1}},
      {"svc://1.2.3.4.5/", {u"svc", u"", u"1.2.3.4", u"", u"", u"", -1, '.'}},
      {"SVC://EXAMPLE/Path", {u"svc", u"", u"example", u"/Path", u"", u"", -1, -1}},
      {"svc://Us%41er:pa:ss@Ho%4Ct:8080/p%2fq?q=1&r=%3D#fr%61g",
       {u"svc", u"UsAer", u"hoLt", u"/p/q", u"q=1&r==", u"frag", 8080, -1}},
      {"svc://@h/", {u"svc", u"", u"h", u"/", u"", u"", -1, -1}},
      {"svc://u@h@x", {u"svc", u"u", u"h", u"", u"", u"", -1, '@'}},
      {"svc:/a b|c\\d\xC3\xA9?q r|\\\xC3\xA9#f g|\\\xC3\xA9",
       {u"svc", u"", u"", u"/a b|c\\d\u00E9", u"q r|\\\u00E9", u"f g|\\\u00E9", -1, -1}},
      {"svc:\\\\srv\\share", {u"svc", u"", u"srv", u"\\share", u"", u"", -1, -1}},
      {"svc:p?a/b?c#d?e/f", {u"svc", u"", u"", u"p", u"a/b?c", u"d?e/f", -1, -1}},
      {"svc:p#a#b", {u"svc", u"", u"", u"p", u"", u"a", -1, '#'}},
      {"x_y+z.1-2:C:\\dir", {u"x_y+z.1-2", u"", u"", u"C:\\dir", u"", u"", -1, -1}},
      {"\xC3\xA9t\xC3\xA9:x", {u"\u00E9t\u00E9", u"", u"", u"x", u"", u"", -1, -1}},
      {"svc:/a[b", {u"svc", u"", u"", u"/a", u"", u"", -1, '['}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Scan s;
    try {
      s = ScanText(c.text);
    } catch (const antlr::ANTLRException& e) {
      ADD_FAILURE() << "rejected: " << e.getMessage();
      continue;
    }
    EXPECT_EQ(s.scheme, c.expected.scheme);
    EXPECT_EQ(s.userName, c.expected.userName);
    EXPECT_EQ(s.host, c.expected.host);
    EXPECT_EQ(s.port, c.expected.port);
    EXPECT_EQ(s.path, c.expected.path);
    EXPECT_EQ(s.query, c.expected.query);
    EXPECT_EQ(s.fragment, c.expected.fragment);
    EXPECT_EQ(s.next, c.expected.next);
  }
}

TEST(UriGrammar, RecognitionFailures) {
  const char* cases[] = {
      "svc://[::1]/x",  // nothing may stand between the brackets
      "svc://h/%zz",    // '%' needs two hexadecimal digits
      "s:x",            // a scheme has two characters at least
      "svc",            // no ':'
      "1svc:x",         // a scheme starts with a letter
      "svc:/a%g0",
      "svc:a%2",
      "svc://u%x@h/",
  };
  for (const char* text : cases) EXPECT_THROW(ScanText(text), antlr::RecognitionException) << text;
}

TEST(UriGrammar, PortAbove65535IsRefused) {
  for (const char* text : {"svc://h:65536/", "svc://h:4294967376/", "svc://h:99999999999999999999999/"})
    EXPECT_THROW(ScanText(text), antlr::SemanticException) << text;
}

TEST(UriGrammar, UndecodableComponentPassesTheConversionErrorThrough) {
  for (const char* text : {"svc://h/%ff", "svc://%c3/", "svc://u%80@h/", "svc:p?%fe", "svc:p#%C3%28"}) {
    try {
      ScanText(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0x260003u) << text;
    }
  }
}

TEST(UriGrammar, InitResetsTheResults) {
  std::istringstream input("svc://u@h:1/p?q#f");
  URIParser parser(input);
  parser.Init();
  parser.mURI(false);
  EXPECT_EQ(parser.port, 1);
  parser.Init();
  EXPECT_EQ(parser.scheme, u"");
  EXPECT_EQ(parser.userName, u"");
  EXPECT_EQ(parser.host, u"");
  EXPECT_EQ(parser.port, -1);
  EXPECT_EQ(parser.path, u"");
  EXPECT_EQ(parser.query, u"");
  EXPECT_EQ(parser.fragment, u"");
}

TEST(UriGrammar, TokenTextHasTheSchemeLoweredEscapesRaisedAndNoAuthority) {
  std::istringstream input("SVC://User@Host:8/a%2fb?c%3d#%7e");
  URIParser parser(input);
  parser.Init();
  antlr::RefToken token = parser.nextToken();
  EXPECT_EQ(token->getType(), URIParserTokenTypes::URI);
  EXPECT_EQ(token->getText(), "svc:/a%2Fb?c%3D#%7E");
  EXPECT_EQ(parser.nextToken()->getType(), antlr::Token::EOF_TYPE);
  EXPECT_TRUE(parser.getCaseSensitiveLiterals());
}

TEST(UriGrammar, NotesAnAuthorityEvenAnEmptyOne) {
  const std::pair<const char*, bool> cases[] = {
      {"svc:///x", true}, {"svc://", true}, {"svc:\\\\h", true}, {"svc://h/x", true},
      {"svc:/x", false},  {"svc:x//y", false}, {"file:", false},
  };
  for (const auto& [text, authority] : cases) {
    std::istringstream input(text);
    URIParser parser(input);
    parser.Init();
    parser.mURI(false);
    EXPECT_EQ(parser.authority, authority) << text;
  }
}

TEST(UriGrammar, NextTokenReportsFailuresAsTokenStreamErrors) {
  for (const char* text : {"1abc:x", "?", "svc://[x]"}) {
    std::istringstream input(text);
    URIParser parser(input);
    EXPECT_THROW(parser.nextToken(), antlr::TokenStreamRecognitionException) << text;
  }
}

}  // namespace
