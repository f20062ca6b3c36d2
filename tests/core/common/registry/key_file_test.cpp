// Key files on disk: their exact form, what xmllint reads from them, unreadable files and failed saves.

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/assert.h"
#include "core/common/registry/linux/reg_file.h"
#include "core/file/file_errors.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/assertions.h"
#include "tests/support/fresh_process.h"
#include "tests/support/key_file_sample.h"
#include "tests/support/test_support.h"

using RegistryTest::GlobalKey;
using RegistryTest::PosixReason;
using RegistryTest::TempRoot;
using TestSupport::ReadFile;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;

namespace {

// Quotes both arguments for the shell and checks xmllint's exit code with EXPECT, so a failed run
// marks the test as failed but still hands back whatever was printed. One line break is dropped at
// most, so a value that itself ends in a line break keeps it. The double quotes around a stored
// value belong to the file's text, which is why callers expect "\"en\"".
std::string XPath(const std::string& file, const std::string& expression) {
  int status = -1;
  std::string out = RunCommand("xmllint --xpath " + ShellQuote(expression) + " " + ShellQuote(file), &status);
  EXPECT_EQ(status, 0) << expression;
  // xmllint ends its answer with a line break.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Follows links: a dangling link counts as absent here, while Status and IsLink look at the link
// itself.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Two values and an empty subkey are saved one after the other into the same key file. The byte
// comparison pins the exact form, and the XPath queries show that an independent parser finds the
// same content in it.
TEST(KeyFile, SavedBytesAreTheSampleAndXmllintReadsThem) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"language", std::u16string(u"en")).IsSuccess());
  ASSERT_TRUE(root.Write(GlobalKey, u"BrandId", std::u16string(u"7")).IsSuccess());
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvelin\\Global\\Installer", key)
                  .IsSuccess());
  // Lets go of the key object first, so that the bytes compared below are those that stay on disk
  // when nobody holds the key.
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

// Pins the text of each kind as another program would read it, then reads each value back through
// the registry. Bytes are kept as base64, so 1, 2, 3 become AQID. A typed value puts its type
// before them as eight hex digits and a semicolon: 0x1A with the byte 0xFF becomes 0000001A;/w==.
TEST(KeyFile, EveryKindIsStoredInItsTextForm) {
  TempRoot root;
  // The two numbers are the largest of their widths, so storing either of them as a signed number
  // would show up as -1. The text holds a quote, an ampersand and angle brackets, which XML must
  // escape in part.
  const std::pair<const char16_t*, Common::RegVariant> values[] = {
      {u"text", std::u16string(u"a \"q\" & <b>")},     {u"lines", std::vector<std::u16string>{u"a", u"b"}},
      {u"dword", std::uint32_t{4294967295u}},          {u"qword", std::uint64_t{18446744073709551615ull}},
      {u"bytes", std::vector<unsigned char>{1, 2, 3}}, {u"typed", Common::TypedBinaryValue{0x1A, {0xFF}}},
  };
  for (const auto& value : values) ASSERT_TRUE(root.Write(GlobalKey, value.first, value.second).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::pair<const char*, const char*> stored[] = {
      {"text", "\"a \"q\" & <b>\""},         {"lines", "\"a\nb\""}, {"dword", "\"4294967295\""},
      {"qword", "\"18446744073709551615\""}, {"bytes", "\"AQID\""}, {"typed", "\"0000001A;/w==\""},
  };
  for (const auto& s : stored) {
    // string() gives the text after the parser has undone the escapes, so the expected strings
    // hold a plain & and <.
    EXPECT_EQ(XPath(file, std::string("string(/registry/value[@name='") + s.first + "'])"), s.second) << s.first;
  }
  EXPECT_EQ(XPath(file, "string(/registry/value[@name='typed']/@type)"), "TTypedBinaryValue");
  for (const auto& value : values) {
    Common::RegVariant read;
    ASSERT_TRUE(root.Read(GlobalKey, value.first, read).IsSuccess());
    // Two variants are equal when both the kind and the content match, so a 32-bit number that
    // came back as a 64-bit one would fail here.
    EXPECT_TRUE(read == value.second) << Common::ToUtf8(value.first);
  }
}

// The names are written out of order and come back ordered by code unit, capitals before small
// letters: B is 0x42, Z is 0x5A, a is 0x61. Sorting without regard to case would give alpha, Beta,
// Zeta. The values come before the keys as a group, otherwise AA would be first.
TEST(KeyFile, ValuesThenKeysEachSortedByCodeUnits) {
  TempRoot root;
  for (const char16_t* name : {u"alpha", u"Zeta", u"Beta"})
    ASSERT_TRUE(root.Write(GlobalKey, name, std::u16string(u"x")).IsSuccess());
  // A key below Global has no file of its own: it becomes an element within Global's key file,
  // where the query below finds it.
  for (const char16_t* name : {u"zz", u"AA"})
    ASSERT_TRUE(root.Write((std::u16string(GlobalKey) + u"\\" + name).c_str(), u"v", std::u16string(u"y")).IsSuccess());
  EXPECT_EQ(XPath(root.KeyFile("Global"), "/registry/*/@name"),
            " name=\"Beta\"\n name=\"Zeta\"\n name=\"alpha\"\n name=\"AA\"\n name=\"zz\"");
}

// Pins the smallest key file: the UTF-8 byte order mark, the XML declaration and an empty root on
// two lines, each line ended by CR LF.
TEST(KeyFile, AnEmptyKeyIsARootWithoutContent) {
  TempRoot root;
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(
      Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, u"Software\\Orvelin\\Empty", key).IsSuccess());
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

// Damage is handled differently by the two directions. A read reports the value as missing and
// changes nothing on disk, while a write first keeps the old bytes under ".bad" and then starts
// from an empty key. The count of 1 at the end shows that "old" is not carried over into the new
// file.
TEST(KeyFile, AnUnreadableKeyFileIsKeptBesideItsReplacement) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"first", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  // The text stops inside the closing tag, so it is not well-formed XML although its root names
  // the right key.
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

// A root name that differs from the file name just in case is accepted as this key's, and both the
// old and the new value survive. The save takes the spelling from the file name, so GLOBAL becomes
// Global again.
TEST(KeyFile, ARootNameOfAnotherSpellingIsUsedAndSavedWithTheFileName) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  // The exit code of sed is not looked at. The check of the root name that follows stops the test
  // if the replacement did not happen.
  RunCommand("sed -i 's/name=\"Global\"/name=\"GLOBAL\"/' " + ShellQuote(file));
  ASSERT_EQ(XPath(file, "string(/registry/@name)"), "GLOBAL");
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"1");
  ASSERT_TRUE(root.Write(GlobalKey, u"b", std::u16string(u"2")).IsSuccess());
  EXPECT_EQ(XPath(file, "string(/registry/@name)"), "Global");
  EXPECT_EQ(XPath(file, "count(/registry/value)"), "2");
}

// The assertion handler is a plain function without an argument for its user's data, so the place
// to collect texts has to be a global. While it is null, CollectAssertion drops what it gets.
std::string* assertionTexts = nullptr;
void CollectAssertion(Common::EventLevel, unsigned, unsigned, const char* text) {
  if (assertionTexts) *assertionTexts += text;
}

// A key file whose root names another key is not this key's: reading and writing fail with a read
// error that names the key and, in its reason, the file; the file stays as it is; nothing reaches the
// assertion handler.
TEST(KeyFile, ARootNamingAnotherKeyIsAReadError) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::string other = "<registry name=\"other\"><value name=\"a\" type=\"TString\">\"theirs\"</value></registry>";
  TestSupport::WriteFile(file, other);
  std::string assertions;
  assertionTexts = &assertions;
  AssertionSetLogger(CollectAssertion);
  // Holds a recognisable value before the read, so that the check further down can tell whether a
  // failed read touched the caller's variable.
  Common::RegVariant value(std::u16string(u"untouched"));
  const Common::Error read = root.Read(GlobalKey, u"a", value);
  // Unlike a file that does not parse, this one is well-formed and belongs to another key, so the
  // write must fail instead of moving the content to ".bad" and starting anew. The listing below
  // confirms that no side file was made.
  const Common::Error written = root.Write(GlobalKey, u"b", std::u16string(u"2"));
  std::unique_ptr<Common::RegKey> key;
  const Common::Error opened = root.Open(GlobalKey, key);
  // Takes the handler off and clears the pointer before the ASSERT lines, which may leave the test
  // early: the pointer refers to a local string that is gone after the return.
  AssertionSetLogger(nullptr);
  assertionTexts = nullptr;
  for (const Common::Error& error : {read, written, opened}) {
    EXPECT_EQ(error.GetCode(), FileError::ReadError);
    // Checked for null first, because building a string from a null pointer is undefined. The path
    // below is treated in the same way.
    ASSERT_TRUE(error.GetWString("Key"));
    EXPECT_EQ(std::u16string(error.GetWString("Key")), u"Global");
    EXPECT_EQ(error.GetReason().GetCode(), FileError::Corrupted);
    ASSERT_TRUE(error.GetReason().GetAString("path"));
    EXPECT_EQ(std::string(error.GetReason().GetAString("path")), file);
  }
  EXPECT_TRUE(value == Common::RegVariant(std::u16string(u"untouched")));
  EXPECT_FALSE(key);
  EXPECT_EQ(ReadFile(file), other);
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(root.Machine())), "Global.config\n");
  EXPECT_EQ(assertions, "");
}

// The file gets a comment, an unknown attribute, an element of another name and a value without a
// name. All of it loads without an error, but a save writes out the registry's own view of the key
// and not the original text, so just the named value "a" and the new "b" remain.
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
  // With a file inside, the folder cannot be cleared away by a plain rmdir.
  TestSupport::WriteFile(file + ".tmp/inside", "x");
  const Common::Error error = root.Write(GlobalKey, u"b", std::u16string(u"2"));
  EXPECT_TRUE(error.IsError());
  EXPECT_EQ(ReadFile(file), before);
  // The failed write leaves nothing that a later read could see: "b" is as unknown as before.
  EXPECT_EQ(root.Text(GlobalKey, u"b"), u"<error BE0082>");

  // A key file that cannot be opened for the save.
  TempRoot loop;
  ASSERT_TRUE(loop.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string looped = loop.KeyFile("Global");
  ASSERT_EQ(::unlink(looped.c_str()), 0);
  // The link names itself, since its target is looked up in its own folder. Following it ends in
  // ELOOP, so the key file exists by name but cannot be opened.
  ASSERT_EQ(::symlink("Global.config", looped.c_str()), 0);
  EXPECT_TRUE(loop.Write(GlobalKey, u"b", std::u16string(u"2")).IsError());
  std::unique_ptr<Common::RegKey> key;
  EXPECT_TRUE(
      Common::Registry::CreateKey(loop.View(), HKEY_LOCAL_MACHINE, u"Software\\Orvelin\\Global\\Sub", key).IsError());
  EXPECT_FALSE(key);
}

// Makes a folder immutable (chattr +i) while it lives; `made` is false where that is refused (not root,
// a file system without the flag).
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& path) : path_(path) {
    int status = -1;
    RunCommand("chattr +i " + ShellQuote(path_) + " 2>&1", &status);
    made = status == 0;
  }
  // Must run before the folder is to be changed or deleted again. The test declares this object
  // after its TempRoot, so it is destroyed first.
  ~ImmutableFolder() {
    if (made) RunCommand("chattr -i " + ShellQuote(path_));
  }
  bool made = false;

 private:
  std::string path_;
};

// An error that a write has returned must not be reported a second time through the assertion
// handler when the key or its view is released. Both ways of writing are tried: one that opens the
// key by itself, and one through a key that the caller keeps open.
TEST(KeyFile, AFailedSaveIsReportedOnceToTheCaller) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::string before = ReadFile(file);
  // No ".tmp" file can be made in the folder: every save of the key fails.
  ImmutableFolder immutable(root.Machine());
  if (!immutable.made) GTEST_SKIP() << "chattr +i is refused here";

  // A write in a view of its own: the error, and nothing more when the view is released.
  Common::Error error;
  EXPECT_EQ(TestSupport::Assertions([&] { error = root.Write(GlobalKey, u"b", std::u16string(u"2")); }), "");
  // EPERM is what Linux answers when a file is to be made in an immutable folder, so the reason
  // shows that the save failed at the intended place.
  EXPECT_EQ(PosixReason(error), EPERM) << Common::ToUtf8(error.GetText());

  // A write through a key the caller holds: the error of the write, nothing at the key's release.
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(root.Open(GlobalKey, key).IsSuccess());
  const std::string reported = TestSupport::Assertions([&] {
    EXPECT_EQ(PosixReason(Common::RegistryWriteValue(*key, u"c", std::u16string(u"3"), false)), EPERM);
    key.reset();
  });
  EXPECT_EQ(reported, "");
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(root.Text(GlobalKey, u"b"), u"<error BE0082>");
}

// The script replaces the key file while this save waits for its lock. The three values checked at
// the end have three sources: "a" from the first write, "mine" from this save and "theirs" from
// the replacement. A save that wrote back what it had loaded before waiting would lose "theirs".
TEST(KeyFile, ASaveThatWaitedWhileTheFileWasReplacedMergesWithTheReplacement) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string script = TestSupport::SourcePath("tests/core/common/registry/lock_and_replace.py");
  FILE* other = ::popen(
      (TestSupport::Python() + " " + ShellQuote(script) + " " + ShellQuote(root.KeyFile("Global"))).c_str(), "r");
  ASSERT_NE(other, nullptr);
  char line[16] = {};
  // Blocks until the script has printed its line, so the write below cannot start before the lock
  // is held.
  ASSERT_NE(std::fgets(line, sizeof line, other), nullptr);
  ASSERT_STREQ(line, "locked\n");
  // Loads beside the other reader, then waits for the exclusive lock while the file is replaced.
  EXPECT_TRUE(root.Write(GlobalKey, u"mine", std::u16string(u"m")).IsSuccess());
  EXPECT_EQ(::pclose(other), 0);
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"1");
  EXPECT_EQ(root.Text(GlobalKey, u"mine"), u"m");
  EXPECT_EQ(root.Text(GlobalKey, u"theirs"), u"t");
}

// --- links, side files, modes ---

struct stat Status(const std::string& path) {
  // Zeroed, so that after a failed lstat the mode is 0 and a check for a regular file fails too.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

const char Unparsable[] = "<registry name=\"Global\"><value name=\"old\" type=\"TString\">\"kept\"</val";

TEST(KeyFile, SideFilesAreMadeAnewNeverThroughALink) {
  // One side file and the state of the key file in which a save makes it: ".tmp" when a key file
  // exists, ".bad" when it does not parse, ".new" when there is none yet.
  struct Case {
    const char* side;
    bool keyExists;
    bool unparsable;
  };
  const Case cases[] = {{".tmp", true, false}, {".bad", true, true}, {".new", false, false}};
  for (const Case& c : cases) {
    TempRoot root;
    // Writing another key makes the mount folder. In the ".new" case nothing has been written to
    // Global yet, and the link below needs the folder to stand in.
    ASSERT_TRUE(root.Write(u"SOFTWARE\\Orvelin\\Other", u"x", std::u16string(u"1")).IsSuccess());
    const std::string file = root.KeyFile("Global");
    if (c.keyExists) {
      ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
    }
    if (c.unparsable) TestSupport::WriteFile(file, Unparsable);
    // Planted where the save makes its side file, pointing at a file outside the registry.
    const std::string outside = root.path() + "/outside";
    TestSupport::WriteFile(outside, "precious");
    ASSERT_EQ(::symlink(outside.c_str(), (file + c.side).c_str()), 0);

    ASSERT_TRUE(root.Write(GlobalKey, u"b", std::u16string(u"2")).IsSuccess()) << c.side;
    EXPECT_EQ(ReadFile(outside), "precious") << c.side;
    EXPECT_TRUE(S_ISREG(Status(file).st_mode)) << c.side;
    EXPECT_EQ(root.Text(GlobalKey, u"b"), u"2") << c.side;
    if (c.unparsable) {
      EXPECT_TRUE(S_ISREG(Status(file + c.side).st_mode)) << c.side;
      EXPECT_EQ(ReadFile(file + c.side), Unparsable);
    } else {
      // Exists follows links and the file outside is still there, so a planted link that was left
      // in place would be noticed here.
      EXPECT_FALSE(Exists(file + c.side)) << c.side;
    }
  }
}

// A link in the key file's place is neither followed nor replaced. Reading it, reading a key below
// it and writing to it give the same error, which names the link's own path, and both the link and
// its target stay as they were.
TEST(KeyFile, AKeyFileThatIsALinkIsRefusedAndTheErrorSaysSo) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  // A key file of somewhere else, linked in the key file's place.
  const std::string outside = root.path() + "/outside.config";
  TestSupport::WriteFile(
      outside, "<registry name=\"Global\"><value name=\"secret\" type=\"TString\">\"theirs\"</value></registry>");
  const std::string before = ReadFile(outside);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), file.c_str()), 0);

  const auto expectRefused = [&](const Common::Error& error, const char* what) {
    EXPECT_EQ(error.GetCode(), FileError::AccessDenied) << what << std::hex << " 0x" << error.GetCode();
    // ELOOP is also what open gives for a link when it is told not to follow one, so no cycle of
    // links is needed to get it.
    EXPECT_EQ(PosixReason(error), ELOOP) << what;
    const char* path = error.GetAString("path");
    EXPECT_EQ(path ? std::string(path) : "", file) << what;
  };
  Common::RegVariant value;
  expectRefused(root.Read(GlobalKey, u"secret", value), "read");
  expectRefused(root.Read((std::u16string(GlobalKey) + u"\\Deeper").c_str(), u"secret", value), "read below");
  expectRefused(root.Write(GlobalKey, u"b", std::u16string(u"2")), "write");
  EXPECT_EQ(ReadFile(outside), before);
  EXPECT_TRUE(IsLink(file));
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(root.Machine())), "Global.config\n");

  // A link to nothing: the same refusal, not a failure to lock.
  ASSERT_EQ(::unlink(outside.c_str()), 0);
  expectRefused(root.Write(GlobalKey, u"b", std::u16string(u"2")), "write through a dangling link");
  // Creating a file through a dangling link would have made it at the link's target.
  EXPECT_FALSE(Exists(outside));
}

TEST(KeyFile, AKeyFileThatCannotBeOpenedIsAnErrorNotAnEmptyKey) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  // A local socket in the key file's place: it is listed, but no file can be opened on it.
  const std::string file = root.KeyFile("Installer");
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The path must fit with its closing zero byte. Strictly less leaves room for it, and the memcpy
  // below copies size() + 1 bytes.
  ASSERT_LT(file.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  // Binding makes the socket's entry in the folder, and closing the descriptor does not remove it.
  // Opening such an entry as a file gives ENXIO.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  Common::RegVariant value;
  for (const char16_t* path : {u"SOFTWARE\\Orvelin\\Installer", u"SOFTWARE\\Orvelin\\Installer\\Deeper"}) {
    const Common::Error read = root.Read(path, u"UID", value);
    EXPECT_TRUE(read.IsError()) << Common::ToUtf8(path);
    EXPECT_EQ(PosixReason(read), ENXIO) << Common::ToUtf8(path) << std::hex << " 0x" << read.GetCode();
  }
  // The write must not take the failed open for an absent key file and put a fresh one in its
  // place.
  EXPECT_TRUE(root.Write(u"SOFTWARE\\Orvelin\\Installer", u"UID", std::u16string(u"0")).IsError());
  // Another key is not disturbed.
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"1");
}

// A save puts a new file in the old one's place, which by itself would belong to the saving
// process and have a default mode. The old mode and owner therefore have to be carried over, both
// in a plain save and in one that first keeps an unreadable file.
TEST(KeyFile, ASaveKeepsTheModeAndOwnerOfTheKeyFile) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0) << "the test runs as root";
  ASSERT_TRUE(root.Write(GlobalKey, u"b", std::u16string(u"2")).IsSuccess());
  struct stat st = Status(file);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(root.Text(GlobalKey, u"b"), u"2");

  // The copy of an unreadable key file has the mode of what it copies.
  TestSupport::WriteFile(file, Unparsable);
  // Differs from the 0600 used before and from 0644, so the mode found on both files below must
  // come from the file being replaced.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(root.Write(GlobalKey, u"c", std::u16string(u"3")).IsSuccess());
  EXPECT_EQ(Status(file + ".bad").st_mode & 07777, 0640u);
  st = Status(file);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
}

TEST(KeyFile, NewKeyFilesAreNeverWritableByOthersWhateverTheUmask) {
  TempRoot root;
  // With a umask of 0 no permission bits are taken away, so the files get exactly the modes that
  // the code asks for. The umask belongs to the whole process, which is why it is put back before
  // the first ASSERT can leave the test.
  const mode_t old = ::umask(0);
  const Common::Error error = root.Write(GlobalKey, u"a", std::u16string(u"1"));
  // Makes the second save go the way that also creates a ".bad" file.
  TestSupport::WriteFile(root.KeyFile("Global"), Unparsable);
  ASSERT_EQ(::chmod(root.KeyFile("Global").c_str(), 0644), 0);
  const Common::Error again = root.Write(GlobalKey, u"b", std::u16string(u"2"));
  ::umask(old);
  ASSERT_TRUE(error.IsSuccess());
  ASSERT_TRUE(again.IsSuccess());
  EXPECT_EQ(Status(root.KeyFile("Global")).st_mode & 07777, 0644u);
  EXPECT_EQ(Status(root.KeyFile("Global") + ".bad").st_mode & 07777, 0644u);
}

TEST(KeyFile, SideFilesAreNoKeys) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  for (const char* side : {".tmp", ".new", ".bad"}) {
    TestSupport::WriteFile(root.KeyFile("Global") + side, "x");
    // Also those of a key file that is gone.
    TestSupport::WriteFile(root.KeyFile("Gone") + side, "x");
  }
  std::unique_ptr<Common::RegKey> mount;
  ASSERT_TRUE(root.Open(u"SOFTWARE\\Orvelin", mount).IsSuccess());
  std::vector<std::string> names;
  // Collects what the assertion handler gets while the keys are listed: side files have to be
  // passed over silently, not reported as damaged keys.
  const std::string reported = TestSupport::Assertions([&] {
    for (auto it = mount->GetSubkeys(); it->Valid(); it->Next()) {
      std::unique_ptr<Common::RegKey> key = it->GetKey();
      ASSERT_TRUE(key);
      std::u16string name;
      EXPECT_TRUE(key->GetName(name).IsSuccess());
      names.push_back(Common::ToUtf8(name));
    }
  });
  EXPECT_EQ(names, std::vector<std::string>{"Global"});
  EXPECT_EQ(reported, "");
  std::unique_ptr<Common::RegKey> side;
  EXPECT_EQ(mount->OpenSubkey(u"Global.config.tmp", side).GetCode(), 0xBE0081u);
}

// A side file has the mount's prefix at its start and the key file extension followed by .tmp,
// .new or .bad at its very end. "Global.tmp" lacks the extension, "Global.config.tmp2" goes on
// after the ending, and "Software.config.tmp" lacks the prefix .hkcu_. The name between prefix and
// extension may be empty, as in ".config.tmp".
TEST(KeyFile, TheSideFilesOfEveryMountAreKnownByTheirNames) {
  const struct {
    const char16_t* file;
    const char16_t* prefix;
    bool side;
  } cases[] = {
      {u"Global.config.tmp", u"", true},
      {u"Global.config.new", u"", true},
      {u"Global.config.bad", u"", true},
      {u".config.tmp", u"", true},
      {u"Global.config", u"", false},
      {u"Global.tmp", u"", false},
      {u"Global.config.tmp2", u"", false},
      {u"Global.config.py-tmp", u"", false},
      {u".hkcu_Software.config.tmp", u".hkcu_", true},
      {u"Software.config.tmp", u".hkcu_", false},
      {u".hkcu_.config.bad", u".hkcu_", true},
      {u".hkcu_Software.config", u".hkcu_", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Common::Registry::IsSideFile(c.file, c.prefix, u".config"), c.side) << Common::ToUtf8(c.file);
}

// Here the change is made through a value object, whose calls succeed without saving. The save
// comes with the release of the key, where no caller is left to take an error, so it goes to the
// assertion handler.
TEST(KeyFile, AFailedSaveAtTheReleaseOfAKeyIsReported) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const std::string file = root.KeyFile("Global");
  const std::string before = ReadFile(file);
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(root.Open(GlobalKey, key).IsSuccess());
  std::unique_ptr<Common::RegValue> value;
  ASSERT_TRUE(key->CreateValue(u"b", value).IsSuccess());
  ASSERT_TRUE(value->SetValue(std::u16string(u"2")).IsSuccess());
  value.reset();
  // The ".tmp" file cannot be made where a folder with content stands.
  ASSERT_EQ(::mkdir((file + ".tmp").c_str(), 0755), 0);
  TestSupport::WriteFile(file + ".tmp/inside", "x");
  const std::string reported = TestSupport::Assertions([&] { key.reset(); });
  // rfind with position 0 tests for a prefix. The rest of the message, which gives the cause, is
  // left open.
  EXPECT_EQ(reported.rfind("save of the registry key Global: ", 0), 0u) << reported;
  EXPECT_EQ(ReadFile(file), before);
}

// Makes the system refuse hard links with EPERM from now on in this process, as vfat and exFAT do;
// false where it cannot.
bool RefuseHardLinks() {
#if defined(__x86_64__)
  // The program first checks the architecture, since call numbers differ between them, and lets
  // calls of another one through. Then it compares the call number. A match on link skips two
  // instructions and a match on linkat skips one, and both land on the last line, which returns
  // EPERM. Any other call falls through to ALLOW.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // The order matters: without the no-new-privileges flag the kernel accepts a filter just from a
  // privileged process. The filter also applies to programs started later, such as the shell and
  // ls.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// Where hard links are refused: one line per check that went wrong.
std::string WithoutHardLinks() {
  std::ostringstream wrong;
  TempRoot root;
  if (!RefuseHardLinks()) return "no way to refuse hard links here\n";
  const std::string probe = root.path() + "/probe";
  TestSupport::WriteFile(probe, "");
  // Confirms that the refusal works before the write is judged. errno is looked at just after link
  // has failed, so it is fresh.
  if (::link(probe.c_str(), (probe + "2").c_str()) == 0 || errno != EPERM) return "hard links still made\n";
  const Common::Error error = root.Write(GlobalKey, u"a", std::u16string(u"1"));
  if (error.IsError())
    wrong << "write: 0x" << std::hex << error.GetCode() << " " << Common::ToUtf8(error.GetText()) << "\n";
  if (root.Text(GlobalKey, u"a") != u"1") wrong << "value not stored\n";
  // The way without links must not leave its ".new" file behind either.
  if (RunCommand("ls -A " + ShellQuote(root.Machine())) != "Global.config\n") wrong << "side files left\n";
  return wrong.str();
}

TEST(KeyFile, WhereHardLinksAreRefusedANewKeyFileIsMadeDirectly) {
  // In a process of its own: the refusal cannot be taken back.
  EXPECT_NOTHING_WRONG_IN_A_FRESH_PROCESS(WithoutHardLinks);
}

// The most memory a registry_writer run over the root used, in KiB; -1 when the run failed.
long WriterMemory(const TempRoot& root, const std::string& prefix) {
  struct rusage usage {};
  // Has a separate process write the single value named prefix plus "0". The peak memory is then
  // that of this one write and not of the test process, whose peak never goes down again.
  const int status = RegistryTest::Wait(RegistryTest::StartWriter(root, "values", prefix, 1), &usage);
  return status == 0 ? usage.ru_maxrss : -1;
}

// Compares the peak memory of two writer processes, one with a small key file and one with a large
// unreadable file that must be kept as ".bad". Taking the difference removes what the program
// needs anyway.
TEST(KeyFile, ALargeUnreadableKeyFileIsCopiedInPieces) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  const long usual = WriterMemory(root, "usual");
  ASSERT_GT(usual, 0);
  // 48 MiB that do not parse (mostly a hole: quick to make and to read).
  constexpr off_t Size = 48 << 20;
  const std::string file = root.KeyFile("Global");
  const std::string copy = root.path() + "/expected";
  for (const std::string& path : {file, copy}) {
    TestSupport::WriteFile(path, Unparsable);
    // Extends the short text with zero bytes to the full size. Both files are made in the same
    // way, so the second one stands for the expected copy.
    ASSERT_EQ(::truncate(path.c_str(), Size), 0);
  }
  const long used = WriterMemory(root, "large");
  ASSERT_GT(used, 0) << "the write failed";
  // Loading the 48 MiB at once would exceed the 16 MiB allowed here by far, while a copy through a
  // small buffer stays well below.
  EXPECT_LT(used - usual, 16 * 1024) << "KiB more than a write to a small key file";
  EXPECT_EQ(Status(file + ".bad").st_size, Size);
  int status = -1;
  // cmp compares the files piece by piece, so the test need not hold two contents of 48 MiB in
  // memory.
  RunCommand("cmp -s " + ShellQuote(file + ".bad") + " " + ShellQuote(copy), &status);
  EXPECT_EQ(status, 0) << "the copy differs";
  EXPECT_EQ(root.Text(GlobalKey, u"large0"), u"large0");
}

}  // namespace
