#include "core/common/uri/uri.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "core/common/error.h"
#include "core/common/text_conversion.h"
#include "core/common/uri/uri_parse.h"
#include "tests/core/common/uri/thrown.h"
#include "tests/support/test_support.h"

using namespace TestSupport;

namespace {

struct Components {
  std::u16string scheme, userInfo, host;
  int port;
  std::u16string path, query, fragment;
};

Components Of(const Common::Uri& uri) {
  return {uri.GetScheme(), uri.GetUserInfo(), uri.GetHost(), uri.GetPort(),
          uri.GetPath(),   uri.GetQuery(),    uri.GetFragment()};
}

void ExpectComponents(const Components& actual, const Components& expected) {
  EXPECT_EQ(actual.scheme, expected.scheme);
  EXPECT_EQ(actual.userInfo, expected.userInfo);
  EXPECT_EQ(actual.host, expected.host);
  EXPECT_EQ(actual.port, expected.port);
  EXPECT_EQ(actual.path, expected.path);
  EXPECT_EQ(actual.query, expected.query);
  EXPECT_EQ(actual.fragment, expected.fragment);
}

std::string Field(const std::string& hex) { return hex == "-" ? std::string() : FromHex(hex); }

// urllib.parse.urlsplit's components of each text, decoded; a null entry where it refuses the text.
std::vector<std::unique_ptr<Components>> PythonSplit(const std::vector<std::u16string>& texts) {
  TempDir dir;
  std::string input;
  for (const auto& t : texts) input += ToHex(Common::ToUtf8(t)) + "\n";
  WriteFile(dir / "input", input);
  int status = 0;
  std::istringstream lines(RunCommand(TestSupport::Python() + " " + ShellQuote(SourcePath("tests/core/common/uri/uri_split.py")) +
                                          " < " + ShellQuote(dir / "input"),
                                      &status));
  EXPECT_EQ(status, 0);
  std::vector<std::unique_ptr<Components>> out;
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "ERR") {
      out.emplace_back();
      continue;
    }
    std::istringstream fields(line);
    std::string scheme, user, host, path, query, fragment;
    int port;
    fields >> scheme >> user >> host >> port >> path >> query >> fragment;
    out.push_back(std::make_unique<Components>(Components{
        Common::FromUtf8(Field(scheme)), Common::FromUtf8(Field(user)), Common::FromUtf8(Field(host)), port,
        Common::FromUtf8(Field(path)), Common::FromUtf8(Field(query)), Common::FromUtf8(Field(fragment))}));
  }
  EXPECT_EQ(out.size(), texts.size());
  return out;
}

struct Case {
  std::u16string text;
  Components expected;
  std::u16string rebuilt;
  // Whether urlsplit reads the text itself as we do (URIs with no backslash, no empty port, no
  // bracketed host); local paths are compared through the rebuilt text only.
  bool asUri;
};

const Case kCases[] = {
    {u"/tmp/a b", {u"file", u"", u"", -1, u"/tmp/a b", u"", u""}, u"file:/tmp/a%20b", false},
    {u"/", {u"file", u"", u"", -1, u"/", u"", u""}, u"file:/", false},
    {u"/a:b?c#d%e", {u"file", u"", u"", -1, u"/a:b?c#d%e", u"", u""}, u"file:/a%3ab%3fc%23d%25e", false},
    {u"/tmp/%zz", {u"file", u"", u"", -1, u"/tmp/%zz", u"", u""}, u"file:/tmp/%25zz", false},
    {u"C:\\dir\\f.txt", {u"file", u"", u"", -1, u"C:\\dir\\f.txt", u"", u""}, u"file:C:\\dir\\f.txt", false},
    {u"C:", {u"file", u"", u"", -1, u"C:", u"", u""}, u"file:C:", false},
    {u"//server/share", {u"file", u"", u"server", -1, u"/share", u"", u""}, u"file://server/share", false},
    {u"\\\\server\\share", {u"file", u"", u"server", -1, u"\\share", u"", u""}, u"file://server\\share", false},
    {u"a", {u"file", u"", u"", -1, u"a", u"", u""}, u"file:a", false},
    {u"dir/file name.txt", {u"file", u"", u"", -1, u"dir/file name.txt", u"", u""}, u"file:dir/file%20name.txt",
     false},
    {u"my_app:x", {u"file", u"", u"", -1, u"my_app:x", u"", u""}, u"file:my_app:x", false},
    {u"1svc:x", {u"file", u"", u"", -1, u"1svc:x", u"", u""}, u"file:1svc:x", false},
    {u"SMB://Server/Share x", {u"smb", u"", u"server", -1, u"/Share x", u"", u""}, u"smb://server/Share%20x", false},
    {u"nfs://srv/export/a b?", {u"nfs", u"", u"srv", -1, u"/export/a b", u"", u""}, u"nfs://srv/export/a%20b",
     false},
    {u"svc://user:secret@HoSt:8080/p%20q/r?q=1#frag",
     {u"svc", u"user", u"host", 8080, u"/p q/r", u"q=1", u"frag"},
     u"svc://user@host:8080/p%20q/r?q=1#frag",
     true},
    {u"https://example.com/search?q=a+b&lang=en",
     {u"https", u"", u"example.com", -1, u"/search", u"q=a+b&lang=en", u""},
     u"https://example.com/search?q=a%2bb&lang=en",
     true},
    // An empty port is no port.
    {u"svc://host:/x", {u"svc", u"", u"host", -1, u"/x", u"", u""}, u"svc://host/x", true},
    {u"http://host:/x", {u"http", u"", u"host", -1, u"/x", u"", u""}, u"http://host/x", true},
    // "%00" is a character of its component.
    {u"svc://h/a%00b?q%00r#f%00g",
     {u"svc", u"", u"h", -1, std::u16string(u"/a\0b", 4), std::u16string(u"q\0r", 3), std::u16string(u"f\0g", 3)},
     u"svc://h/a%00b?q%00r#f%00g",
     true},
    {std::u16string(u"/tmp/a\0b", 8), {u"file", u"", u"", -1, std::u16string(u"/tmp/a\0b", 8), u"", u""},
     u"file:/tmp/a%00b", false},
    // An empty authority before a path that begins with two slashes is written back.
    {u"\\///", {u"file", u"", u"", -1, u"//", u"", u""}, u"file:////", false},
    {u"http:////x", {u"http", u"", u"", -1, u"//x", u"", u""}, u"http:////x", true},
    // A user name and a port are kept without a host.
    {u"http://user:pw@:8080/x", {u"http", u"user", u"", 8080, u"/x", u"", u""}, u"http://user@:8080/x", true},
    {u"svc://:21", {u"svc", u"", u"", 21, u"", u"", u""}, u"svc://:21", true},
    {u"svc://host/x", {u"svc", u"", u"host", -1, u"/x", u"", u""}, u"svc://host/x", true},
    {u"svc://h:65535", {u"svc", u"", u"h", 65535, u"", u"", u""}, u"svc://h:65535", true},
    {u"svc://300.1.1.1/", {u"svc", u"", u"300.1.1.1", -1, u"/", u"", u""}, u"svc://300.1.1.1/", true},
    {u"svc://10.0.0.1:21/", {u"svc", u"", u"10.0.0.1", 21, u"/", u"", u""}, u"svc://10.0.0.1:21/", true},
    {u"xy:c", {u"xy", u"", u"", -1, u"c", u"", u""}, u"xy:c", true},
    {u"file:", {u"file", u"", u"", -1, u"", u"", u""}, u"file:", true},
    {u"svc:///x", {u"svc", u"", u"", -1, u"/x", u"", u""}, u"svc:/x", true},
    {u"svc://[]/x", {u"svc", u"", u"[]", -1, u"/x", u"", u""}, u"svc://%5b%5d/x", false},
    {u"svc://u%40x@h/", {u"svc", u"u@x", u"h", -1, u"/", u"", u""}, u"svc://u%40x@h/", true},
    {u"svc://EXAMPLE", {u"svc", u"", u"example", -1, u"", u"", u""}, u"svc://example", true},
    {u"svc:a#b?c/d", {u"svc", u"", u"", -1, u"a", u"", u"b?c/d"}, u"svc:a#b?c/d", true},
    {u"svc://h/%7e%2F", {u"svc", u"", u"h", -1, u"/~/", u"", u""}, u"svc://h/~/", true},
    {u"svc://h/\u00E9t\u00E9?\u00FC=1#\u00DF",
     {u"svc", u"", u"h", -1, u"/\u00E9t\u00E9", u"\u00FC=1", u"\u00DF"},
     u"svc://h/%c3%a9t%c3%a9?%c3%bc=1#%c3%9f",
     true},
    {u"Ab+-.9:p", {u"ab+-.9", u"", u"", -1, u"p", u"", u""}, u"ab+-.9:p", true},
};

TEST(Uri, ComponentsAndRebuiltText) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(Common::ToUtf8(c.text));
    try {
      Common::Uri uri(c.text);
      ExpectComponents(Of(uri), c.expected);
      EXPECT_EQ(uri.AsString(), c.rebuilt);
      // The rebuilt text reads back as the same components.
      Common::Uri again(uri.AsString());
      ExpectComponents(Of(again), c.expected);
    } catch (const Common::Error& e) {
      ADD_FAILURE() << "error " << std::hex << e.GetCode();
    }
  }
}

bool HasBackslash(const std::u16string& text) { return text.find(u'\\') != std::u16string::npos; }

TEST(Uri, AgreesWithPythonUrlsplit) {
  std::vector<std::u16string> texts;
  std::vector<const Case*> cases;
  for (const auto& c : kCases) {
    if (c.asUri) {
      texts.push_back(c.text);
      cases.push_back(&c);
    }
  }
  const std::size_t asUri = texts.size();
  for (const auto& c : kCases) {
    if (!HasBackslash(c.rebuilt)) {
      texts.push_back(c.rebuilt);
      cases.push_back(&c);
    }
  }
  ASSERT_GE(asUri, 15u);
  ASSERT_GE(texts.size() - asUri, 25u);
  auto split = PythonSplit(texts);
  ASSERT_EQ(split.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(Common::ToUtf8(texts[i]));
    ASSERT_TRUE(split[i]) << "urlsplit refused it";
    ExpectComponents(*split[i], cases[i]->expected);
  }
}

struct Rejected {
  std::u16string text;
  unsigned code;
  std::u16string message;
  const char16_t* string;  // the expected "string" field, or null not to check it
  const char* function;
};

TEST(Uri, RejectedTexts) {
  const Rejected cases[] = {
      {u"svc://1.2.3.4.5/", 0x260002, u"URI is invalid: Incorrect symbol encountered.", u".", "ParseUri"},
      {u"svc:p#a#b", 0x260002, u"URI is invalid: Incorrect symbol encountered.", u"#", "ParseUri"},
      {u"svc:/a[b", 0x260002, u"URI is invalid: Incorrect symbol encountered.", u"[", "ParseUri"},
      {u"svc://u@h@x", 0x260002, u"URI is invalid: Incorrect symbol encountered.", u"@", "ParseUri"},
      {u"ab:\u0001", 0x260002, u"URI is invalid: Incorrect symbol encountered.", u"\u0001", "ParseUri"},
      {u"svc:\u00E9\"", 0x260002, u"URI is invalid: Incorrect symbol encountered.", u"\"", "ParseUri"},
      {u"svc://h/%zz", 0x260002, u"URI is invalid.", nullptr, "ParseUri"},
      {u"svc://[::1]/x", 0x260002, u"URI is invalid.", nullptr, "ParseUri"},
      {u"svc://h:65536/", 0x260002, u"URI is invalid.", nullptr, "ParseUri"},
      {u"svc://h:4294967376/", 0x260002, u"URI is invalid.", nullptr, "ParseUri"},
      {std::u16string(u"svc:a\0b", 7), 0x260002, u"URI is invalid: Incorrect symbol encountered.", u"", "ParseUri"},
      {u"svc://h/%ff", 0x260003, u"Cannot convert the string while parsing URI.", nullptr, "ToString"},
      {u"svc://h/%00%ff", 0x260003, u"Cannot convert the string while parsing URI.", nullptr, "ToString"},
      {u"svc:x%c3%28", 0x260003, u"Cannot convert the string while parsing URI.", nullptr, "ToString"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.text));
    Common::Error e = Thrown([&] { Common::Uri uri(c.text); });
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(e.GetText(), c.message);
    EXPECT_STREQ(e.GetLocation().function, c.function);
    if (c.code == 0x260002) {
      EXPECT_STREQ(e.GetFieldList(), "string,$module");
      ASSERT_NE(e.GetWString("string"), nullptr);
      if (c.string) {
        EXPECT_EQ(std::u16string(e.GetWString("string")), c.string);
      }
    }
  }
}

TEST(Uri, ParseFailureCarriesTheScannerMessage) {
  Common::Error e = Thrown([] { Common::Uri uri(u"svc://h/%zz"); });
  ASSERT_NE(e.GetWString("string"), nullptr);
  const std::u16string message = e.GetWString("string");
  EXPECT_NE(message.find(u"'z'"), std::u16string::npos) << Common::ToUtf8(message);
}

TEST(Uri, EmptyTextIsRefused) {
  Common::Error e = Thrown([] { Common::Uri uri(u""); });
  EXPECT_EQ(e.GetCode(), 0x260001u);
  EXPECT_EQ(e.GetText(), u"URI is empty.");
  EXPECT_STREQ(e.GetLocation().function, "ParseUri");
  EXPECT_STREQ(e.GetFieldList(), "$module");
}

TEST(Uri, SetPathIsCheckedByAsString) {
  Common::Uri uri(u"svc:p?q");
  for (const char16_t* path : {u"//x", u"\\/x", u"\\\\"}) {
    uri.SetPath(path);
    EXPECT_EQ(uri.GetPath(), path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Common::Error e = Thrown([&] { uri.AsString(); });
      EXPECT_EQ(e.GetCode(), 0x260004u);
      EXPECT_EQ(e.GetText(), u"Incorrect URI component has been specified.");
      ASSERT_NE(e.GetWString("string"), nullptr);
      EXPECT_EQ(std::u16string(e.GetWString("string")), path);
      EXPECT_STREQ(e.GetLocation().function, "UnparseUri");
    }
  }
  uri.SetPath(u"/new path:x");
  EXPECT_EQ(uri.AsString(), u"svc:/new%20path%3ax?q");
  uri.SetPath(u"C:\\x y");
  EXPECT_EQ(uri.AsString(), u"svc:C:\\x%20y?q");
  uri.SetPath(uri.GetPath());
  EXPECT_EQ(uri.AsString(), u"svc:C:\\x%20y?q");

  Common::Uri withHost(u"svc://h/a");
  withHost.SetPath(u"b");
  EXPECT_EQ(withHost.AsString(), u"svc://h/b");
  withHost.SetPath(u"//b");
  EXPECT_EQ(withHost.AsString(), u"svc://h//b");
  withHost.SetPath(u"");
  EXPECT_EQ(withHost.AsString(), u"svc://h");
}

// Random texts: every one is either refused with an error of the URI module, or gives a value whose
// rebuilt text reads back as the same components.
TEST(Uri, RandomTextsParseOrFailCleanlyAndRoundTrip) {
  const std::u16string alphabet = u"aZ09fF:/\\?#@%%%[].- _~!$&'()*+,;=|\"<>^`{}\u00E9\u0001" + std::u16string(1, 0);
  const std::u16string starts[] = {u"", u"svc://", u"svc:", u"SMB://", u"/", u"//", u"\\\\", u"C:"};
  std::mt19937 random(20261218);
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::u16string text = starts[random() % std::size(starts)];
    for (unsigned n = random() % 16; n > 0; --n) text += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(Common::ToUtf8(text));
    std::unique_ptr<Common::Uri> uri;
    try {
      uri = std::make_unique<Common::Uri>(text);
    } catch (const Common::Error& e) {
      EXPECT_GE(e.GetCode(), 0x260001u);
      EXPECT_LE(e.GetCode(), 0x260003u);
      continue;
    }
    ++parsed;
    // Whatever parses can be written back, and reads again as the same components.
    std::u16string rebuilt;
    try {
      rebuilt = uri->AsString();
    } catch (const Common::Error& e) {
      ADD_FAILURE() << "not written back: " << std::hex << e.GetCode();
      continue;
    }
    const Components expected = Of(*uri);
    try {
      Common::Uri again(rebuilt);
      ExpectComponents(Of(again), expected);
    } catch (const Common::Error& e) {
      ADD_FAILURE() << "rebuilt text " << Common::ToUtf8(rebuilt) << " refused: " << std::hex << e.GetCode();
    }
  }
  EXPECT_GT(parsed, 1000);
}

TEST(Uri, PathPrefixIgnoresCase) {
  struct Case {
    std::u16string text, prefix;
    bool expected;
  } cases[] = {
      {u"SMB://x", u"smb:", true}, {u"sMb:", u"smb:", true},   {u"nfs:/", u"nfs:", true},
      {u"smb", u"smb:", false},    {u"smbx:", u"smb:", false}, {u"", u"", true},
      {u"\u017Fmb:", u"smb:", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UriImpl::IsPathHasPrefix(c.text, c.prefix), c.expected) << Common::ToUtf8(c.text);
}

TEST(Uri, ParseReleasesTheLockOnEveryOutcome) {
  auto lock = std::make_shared<Mutex>();
  for (const char16_t* text : {u"svc:ok", u"svc:p#a#b", u"svc://h/%zz", u"svc://h/%ff"}) {
    try {
      auto grammar = UriImpl::ParseUri(*lock, text);
      EXPECT_EQ(grammar->parser.scheme, u"svc");
    } catch (const Common::Error&) {
    }
    // Another thread can take the lock: the parse did not keep it.
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> done = taken->get_future();
    std::thread([lock, taken] {
      lock->Lock();
      lock->Unlock();
      taken->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << Common::ToUtf8(text);
  }
}

}  // namespace
