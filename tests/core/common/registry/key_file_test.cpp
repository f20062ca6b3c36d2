// Key files on disk: their exact form, what xmllint reads from them, unreadable files and failed saves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/key_file_sample.h"
#include "tests/support/test_support.h"

using RegistryTest::GlobalKey;
using RegistryTest::TempRoot;
using TestSupport::ReadFile;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;

namespace {

std::string XPath(const std::string& file, const std::string& expression) {
  int status = -1;
  std::string out = RunCommand("xmllint --xpath " + ShellQuote(expression) + " " + ShellQuote(file), &status);
  EXPECT_EQ(status, 0) << expression;
  // xmllint ends its answer with a line break.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(KeyFile, SavedBytesAreTheSampleAndXmllintReadsThem) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"language", std::u16string(u"en")).IsSuccess());
  ASSERT_TRUE(root.Write(GlobalKey, u"BrandId", std::u16string(u"7")).IsSuccess());
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvelin\\Global\\Installer", key)
                  .IsSuccess());
  key.reset();
  const std::string file = root.KeyFile("Global");
  EXPECT_EQ(ReadFile(file), TestSupport::GlobalKeyFile);
  EXPECT_EQ(XPath(file, "string(/registry/value[@name='language'])"), "\"en\"");
  EXPECT_EQ(XPath(file, "string(/registry/value[@name='BrandId'])"), "\"7\"");
  EXPECT_EQ(XPath(file, "string(/registry/value[@name='BrandId']/@type)"), "TString");
  EXPECT_EQ(XPath(file, "count(/registry/key[@name='Installer']/*)"), "0");
  // Nothing is left beside the key file.
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(root.Machine())), "Global.config\n");
}

TEST(KeyFile, EveryKindIsStoredInItsTextForm) {
  TempRoot root;
  const std::pair<const char16_t*, Common::RegVariant> values[] = {
      {u"text", std::u16string(u"a \"q\" & <b>")},
      {u"lines", std::vector<std::u16string>{u"a", u"b"}},
      {u"dword", std::uint32_t{4294967295u}},
      {u"qword", std::uint64_t{18446744073709551615ull}},
      {u"bytes", std::vector<unsigned char>{1, 2, 3}},
      {u"typed", Common::TypedBinaryValue{0x1A, {0xFF}}},
  };
  for (const auto& value : values) ASSERT_TRUE(root.Write(GlobalKey, value.first, value.second).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::pair<const char*, const char*> stored[] = {
      {"text", "\"a \"q\" & <b>\""},      {"lines", "\"a\nb\""},       {"dword", "\"4294967295\""},
      {"qword", "\"18446744073709551615\""}, {"bytes", "\"AQID\""},   {"typed", "\"0000001A;/w==\""},
  };
  for (const auto& s : stored) {
    EXPECT_EQ(XPath(file, std::string("string(/registry/value[@name='") + s.first + "'])"), s.second) << s.first;
  }
  EXPECT_EQ(XPath(file, "string(/registry/value[@name='typed']/@type)"), "TTypedBinaryValue");
  for (const auto& value : values) {
    Common::RegVariant read;
    ASSERT_TRUE(root.Read(GlobalKey, value.first, read).IsSuccess());
    EXPECT_TRUE(read == value.second) << Common::ToUtf8(value.first);
  }
}

TEST(KeyFile, ValuesThenKeysEachSortedByCodeUnits) {
  TempRoot root;
  for (const char16_t* name : {u"alpha", u"Zeta", u"Beta"})
    ASSERT_TRUE(root.Write(GlobalKey, name, std::u16string(u"x")).IsSuccess());
  for (const char16_t* name : {u"zz", u"AA"})
    ASSERT_TRUE(root.Write((std::u16string(GlobalKey) + u"\\" + name).c_str(), u"v", std::u16string(u"y")).IsSuccess());
  EXPECT_EQ(XPath(root.KeyFile("Global"), "/registry/*/@name"),
            " name=\"Beta\"\n name=\"Zeta\"\n name=\"alpha\"\n name=\"AA\"\n name=\"zz\"");
}

TEST(KeyFile, AnEmptyKeyIsARootWithoutContent) {
  TempRoot root;
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, u"Software\\Orvelin\\Empty", key).IsSuccess());
  // Written before CreateKey returns.
  EXPECT_EQ(ReadFile(root.KeyFile("Empty")),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Empty\">\r\n</registry>\r\n");
}

TEST(KeyFile, ReadingNeverCreatesAKeyFile) {
  TempRoot root;
  Common::RegVariant value;
  EXPECT_EQ(root.Read(u"SOFTWARE\\Orvelin\\Missing", u"x", value).GetCode(), 0xBE0081u);
  // The mount folder is made, also for reading; the key file is not.
  EXPECT_TRUE(Exists(root.Machine()));
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(root.Machine())), "");
}

TEST(KeyFile, AnUnreadableKeyFileIsKeptBesideItsReplacement) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"first", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::string garbage = "<registry name=\"Global\"><value name=\"old\" type=\"TString\">\"kept\"</val";
  TestSupport::WriteFile(file, garbage);
  // A read finds nothing and leaves the file as it is.
  EXPECT_EQ(root.Text(GlobalKey, u"old"), u"<error BE0082>");
  EXPECT_EQ(ReadFile(file), garbage);
  EXPECT_FALSE(Exists(file + ".bad"));
  // A write replaces it, after keeping its bytes.
  ASSERT_TRUE(root.Write(GlobalKey, u"new", std::u16string(u"2")).IsSuccess());
  EXPECT_EQ(ReadFile(file + ".bad"), garbage);
  EXPECT_EQ(root.Text(GlobalKey, u"new"), u"2");
  EXPECT_EQ(XPath(file, "count(/registry/value)"), "1");
}

TEST(KeyFile, ARootNameOfAnotherSpellingIsUsedAndSavedWithTheFileName) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  RunCommand("sed -i 's/name=\"Global\"/name=\"GLOBAL\"/' " + ShellQuote(file));
  ASSERT_EQ(XPath(file, "string(/registry/@name)"), "GLOBAL");
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"1");
  ASSERT_TRUE(root.Write(GlobalKey, u"b", std::u16string(u"2")).IsSuccess());
  EXPECT_EQ(XPath(file, "string(/registry/@name)"), "Global");
  EXPECT_EQ(XPath(file, "count(/registry/value)"), "2");
}

TEST(KeyFile, OtherContentIsDroppedAtTheNextSave) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  TestSupport::WriteFile(file,
                         "<registry name=\"Global\"><!-- note --><value name=\"a\" type=\"TString\" extra=\"x\">\"1\""
                         "</value><other name=\"o\"/><value type=\"TString\">\"nameless\"</value></registry>");
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(root.Open(GlobalKey, key).IsSuccess());
  // While loaded, an element other than "value" counts as a key.
  std::unique_ptr<Common::RegKey> other;
  EXPECT_TRUE(key->OpenSubkey(u"o", other).IsSuccess());
  other.reset();
  key.reset();
  ASSERT_TRUE(root.Write(GlobalKey, u"b", std::u16string(u"2")).IsSuccess());
  EXPECT_EQ(ReadFile(file),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Global\">\r\n"
            "\t<value name=\"a\" type=\"TString\">\"1\"</value>\r\n"
            "\t<value name=\"b\" type=\"TString\">\"2\"</value>\r\n</registry>\r\n");
}

TEST(KeyFile, AFailedSaveIsReportedAndLeavesTheKeyFile) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::string before = ReadFile(file);
  // The ".tmp" file cannot be made where a folder stands.
  ASSERT_EQ(::mkdir((file + ".tmp").c_str(), 0755), 0);
  TestSupport::WriteFile(file + ".tmp/inside", "x");
  const Common::Error error = root.Write(GlobalKey, u"b", std::u16string(u"2"));
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(root.Text(GlobalKey, u"b"), u"<error BE0082>");

  // A key file that cannot be opened for the save.
  TempRoot loop;
  ASSERT_TRUE(loop.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string looped = loop.KeyFile("Global");
  ASSERT_EQ(::unlink(looped.c_str()), 0);
  ASSERT_EQ(::symlink("Global.config", looped.c_str()), 0);
  EXPECT_TRUE(loop.Write(GlobalKey, u"b", std::u16string(u"2")).IsError());
  std::unique_ptr<Common::RegKey> key;
  EXPECT_TRUE(Common::Registry::CreateKey(loop.View(), HKEY_LOCAL_MACHINE, u"Software\\Orvelin\\Global\\Sub", key)
                  .IsError());
  EXPECT_FALSE(key);
}

TEST(KeyFile, ASaveThatWaitedWhileTheFileWasReplacedMergesWithTheReplacement) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string script = TestSupport::SourcePath("tests/core/common/registry/lock_and_replace.py");
  FILE* other = ::popen((TestSupport::Python() + " " + ShellQuote(script) + " " + ShellQuote(root.KeyFile("Global"))).c_str(), "r");
  ASSERT_NE(other, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, other), nullptr);
  ASSERT_STREQ(line, "locked\n");
  // Loads beside the other reader, then waits for the exclusive lock while the file is replaced.
  EXPECT_TRUE(root.Write(GlobalKey, u"mine", std::u16string(u"m")).IsSuccess());
  EXPECT_EQ(::pclose(other), 0);
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"1");
  EXPECT_EQ(root.Text(GlobalKey, u"mine"), u"m");
  EXPECT_EQ(root.Text(GlobalKey, u"theirs"), u"t");
}

}  // namespace
