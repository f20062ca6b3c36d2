/*
 * Drives the configuration store through real files: a test stores values below a temporary agent
 * home, then has Python read the resulting YAML as sorted JSON, so that writer and checker don't
 * share a parser. Most of the tests run in a fixture that points VOSSIK_HOME at a fresh folder,
 * and the parser finds its files from there. A parser object loads its document when it is built,
 * changes it in memory and touches the disk again in Store, so blocks and helper calls decide
 * which state a later object sees. The later tests turn to what a store does to the file itself:
 * mode, owner, links, a failed write, a killed writer and several threads.
 */
#include "qel/config_parser.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "qel/settings.h"
#include "tests/support/child_process.h"
#include "tests/qel/yaml_tool.h"
#include "tests/support/test_support.h"

namespace {

using Qel::ConfigParser;
using Qel::ConfigParserException;
using TestSupport::ShellQuote;

// Keeps the permission, set-id and sticky bits and drops the file type. stat follows links, so a
// linked file gives its target's mode. If stat fails, the test is marked failed but goes on, and
// the zeroed struct makes the result 0.
mode_t Mode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Catches the parser's own exception type alone. Another type passes through and fails the test,
// so comparing the text checks the type as well.
std::string ExceptionText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ConfigParserException& e) {
    return e.what();
  }
  // A marker that no expected message equals, so a missing exception shows up as a readable
  // mismatch.
  return "<nothing thrown>";
}

// One full load, change and store. The constructor takes the whole path and picks the file by its
// first item, while SetValue wants the rest: "vossik/env/http-proxy" sets "env/http-proxy" in
// etc/vossik.yaml. Since the file is loaded anew on each call, values from earlier calls stay.
void Set(const std::string& path, const std::string& value) {
  ConfigParser config(path);
  config.SetValue(ConfigParser::GetParamPath(path), value);
  config.Store();
}

// Gives each test an empty agent home of its own. No folder exists in it at first, so a test that
// writes a file by hand must make the folder before, while Store makes the folders it needs.
class ConfigStore : public testing::Test {
 protected:
  std::string File(const std::string& relative) const { return home / relative; }

  // On a memory file system where there is one: a store waits for the disk, and the crash test stores
  // hundreds of times.
  TestSupport::ScopedVariable temporary{
      "TMPDIR", access("/dev/shm", W_OK) == 0 ? std::optional<std::string>("/dev/shm") : std::nullopt};
  // Member order matters, as members are built from top to bottom: TMPDIR has to be set before
  // this folder is made, and the folder must exist before its path goes into VOSSIK_HOME. They are
  // torn down in reverse.
  TestSupport::TempDir home;
  TestSupport::ScopedVariable variable{"VOSSIK_HOME", home.path()};
};

TEST(ConfigPaths, JoiningSplittingAndFolders) {
  // The join leaves one '/' at the seam whether neither, one or both sides bring it, but slashes
  // doubled within one side stay, as in "a//" + "b". An empty second part also drops the first
  // part's trailing '/'.
  const std::vector<std::tuple<std::string, std::string, std::string>> joins = {
      {"", "b", "b"},      {"a", "b", "a/b"},    {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
      {"a/", "/b", "a/b"}, {"a//", "b", "a//b"}, {"a", "", "a"},     {"a/", "", "a"}};
  for (const auto& [a, b, joined] : joins) EXPECT_EQ(Qel::ConcatPath(a, b), joined) << a << " + " << b;

  // The parent keeps its trailing '/', which is the form MakeDirRecursively needs to make the last
  // folder too. A name without any '/' comes back whole, not empty.
  EXPECT_EQ(Qel::GetParentPath("/h/etc/vossik.yaml"), "/h/etc/");
  EXPECT_EQ(Qel::GetParentPath("vossik.yaml"), "vossik.yaml");
  // A leading or doubled '/' gives an empty item, a trailing one does not. The parser has to skip
  // such empty items itself when it walks a parameter path.
  EXPECT_EQ(Qel::SplitPath("a//b/"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Qel::SplitPath("/a"), (std::vector<std::string>{"", "a"}));
  EXPECT_TRUE(Qel::SplitPath("").empty());
  EXPECT_EQ(ConfigParser::GetParamPath("vossik/env/http-proxy"), "env/http-proxy");
  EXPECT_EQ(ConfigParser::GetParamPath("vossik"), "");

  TestSupport::TempDir dir;
  EXPECT_EQ(Qel::MakeDirRecursively(dir / "a/b/c"), 0);
  EXPECT_EQ(Mode(dir / "a/b"), 0755u);
  EXPECT_NE(access((dir / "a/b/c").c_str(), F_OK), 0) << "the text after the last '/' is not made";
  EXPECT_EQ(Qel::MakeDirRecursively(dir / "a/b/"), 0) << "existing folders are fine";
  TestSupport::WriteFile(dir / "file", "");
  // A plain file stands where a folder is needed, so this fails, unlike a folder that is already
  // there.
  EXPECT_EQ(Qel::MakeDirRecursively(dir / "file/x/y"), -1);
  EXPECT_EQ(Qel::MakeDirRecursively("/"), 0);
}

TEST_F(ConfigStore, ConfigurationNamesAndTheirFiles) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"vossik", "etc/vossik.yaml"},     {"info", "var/run/vossik/vossik.info"},
      {"reg", "var/vossik/reg.yml"},     {"http-proxy", "var/vossik/http-proxy.yaml"},
      {"oauth", "var/vossik/oauth.yml"},
  };
  for (const auto& [name, file] : files) {
    // The value is the configuration's own name, so two names that landed in one file would show
    // up as a wrong value.
    Set(name + "/key", name);
    EXPECT_EQ(PythonReads(File(file)), "{\"key\":\"" + name + "\"}") << name;
  }
  // The home started empty, so these folders were made by the stores above.
  EXPECT_EQ(Mode(home / "etc"), 0755u);
  EXPECT_EQ(Mode(home / "var/run/vossik"), 0755u);
}

TEST_F(ConfigStore, AgentHomeFromSettingsEnvironmentOrBuiltIn) {
  {
    // Hides the fixture's value for this block. The trailing '/' must not lead to another file
    // than the one File() names.
    TestSupport::ScopedVariable slash("VOSSIK_HOME", home.path() + "/");
    Set("vossik/env/http-proxy", "http://p:1");
    EXPECT_EQ(PythonReads(File("etc/vossik.yaml")), "{\"env\":{\"http-proxy\":\"http://p:1\"}}");
  }
  TestSupport::TempDir other;
  // These settings are shared by the whole process and outlive the test, so they are cleared again
  // below; otherwise later tests would look in a folder that is gone.
  Qel::GlobalSettings.homePath = other.path() + "/";
  EXPECT_EQ(Qel::GetHomePath(), other.path()) << "the settings come before the environment";
  Qel::GlobalSettings.homePath.clear();
  EXPECT_EQ(Qel::GetHomePath(), home.path());
  // A value of "/" counts like no value at all: without its trailing slash nothing is left of it,
  // and the built-in folder is used.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("/")}) {
    TestSupport::ScopedVariable unset("VOSSIK_HOME", value);
    EXPECT_EQ(Qel::GetHomePath(), "/Library/Application Support/Orvelin/Agent");
  }
}

TEST_F(ConfigStore, BadNamesAndBadFiles) {
  // The first item must match a known name exactly. "vossikx" merely starts with one, and
  // "/vossik" has an empty first item. The message quotes the whole path, not just the item that
  // failed.
  EXPECT_EQ(ExceptionText([] { ConfigParser c(""); }), "config name is empty");
  EXPECT_EQ(ExceptionText([] { ConfigParser c("foo/x"); }), "'foo/x' config name is incorrect");
  EXPECT_EQ(ExceptionText([] { ConfigParser c("vossikx"); }), "'vossikx' config name is incorrect");
  EXPECT_EQ(ExceptionText([] { ConfigParser c("/vossik"); }), "'/vossik' config name is incorrect");

  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  // The list is never closed, so the YAML library rejects the text while the object is being
  // built; no value has to be read for the error to appear.
  TestSupport::WriteFile(File("etc/vossik.yaml"), "env: [unclosed\n");
  const std::string text = ExceptionText([] { ConfigParser c("vossik/env"); });
  const std::string prefix = "Failed to parse config at '" + File("etc/vossik.yaml") + "' with error: ";
  // rfind with position 0 tries the start alone, so this is a "starts with" check that doesn't
  // search the rest of the text.
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size()) << "the parser's own text follows";
}

TEST_F(ConfigStore, WrittenValuesReadBackByPython) {
  ConfigParser config("vossik");
  EXPECT_TRUE(!config) << "a missing file is an undefined document";
  config.SetValue<std::string>("env/http-proxy", "http://user@proxy:3128");
  config.SetValue<bool>("tls/insecure-skip-verify", true);
  config.SetValue<int>("tls/retries", -12);
  // Index 0 on a missing item makes the list, and an index equal to the list's length appends to
  // it.
  config.SetValue<std::string>("list/items[0]", "a");
  config.SetValue<std::string>("list/items[1]", "b");
  // Empty items are skipped on writing as on reading, so this sets deep, a, b and makes no keys
  // with empty names.
  config.SetValue<std::string>("deep/a//b/", "slashes");
  // Texts a YAML writer must quote to stay texts.
  const std::vector<std::string> quoted = {"null", "~",      "",     " lead",  "trail ", "a: b", "#hash", "- dash",
                                           "'q'",  "\"dq\"", "x\ny", "\u00fc", "{x}",    "@at",  "[x]",   "a #b"};
  // Two-digit names: Python's sorted keys keep this order.
  auto name = [](std::size_t i) { return std::string(i < 10 ? "t0" : "t") + std::to_string(i); };
  for (std::size_t i = 0; i < quoted.size(); ++i) config.SetValue("texts/" + name(i), quoted[i]);
  // Texts are written plain otherwise, so that a text set through the flat interface can give the agent
  // core a boolean or a number.
  config.SetValue<std::string>("plain/flag", "true");
  config.SetValue<std::string>("plain/port", "8080");
  config.Store();
  EXPECT_FALSE(!config);

  // Builds the expected JSON for the texts by hand. Among them just the line break and the double
  // quote need an escape, apart from the one non-ASCII text. The first entry comes out as
  // "t00":"null" and the later ones get a comma in front.
  std::string texts;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    std::string json;
    for (char c : quoted[i]) {
      if (c == '\n')
        json += "\\n";
      else if (c == '"')
        json += "\\\"";
      else
        json += c;
    }
    if (quoted[i] == "\u00fc") json = "\\u00fc";  // Python's JSON writes non-ASCII as escapes
    texts += (i ? ",\"" : "\"") + name(i) + "\":\"" + json + "\"";
  }
  EXPECT_EQ(PythonReads(File("etc/vossik.yaml")),
            "{\"deep\":{\"a\":{\"b\":\"slashes\"}},\"env\":{\"http-proxy\":\"http://user@proxy:3128\"},"
            "\"list\":{\"items\":[\"a\",\"b\"]},\"plain\":{\"flag\":true,\"port\":8080},\"texts\":{" +
                texts + "},\"tls\":{\"insecure-skip-verify\":true,\"retries\":-12}}");
}

TEST_F(ConfigStore, ValuesWrittenByPythonRead) {
  ASSERT_EQ(mkdir(File("var").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(File("var/vossik").c_str(), 0755), 0);
  // Python turns this JSON into the YAML file, so the parser meets another writer's quoting and
  // layout here.
  PythonWrites(File("var/vossik/reg.yml"),
               R"({"version": 2, "id": "m-1", "registration": {"iscloud": true, "server": "https://s",
                   "metadata": {"zmq_gateway": {"addresses": ["tcp://a:1", "tcp://b:2"]}}},
                   "text": "yes", "number": "12"})");
  ConfigParser config("reg");
  EXPECT_EQ(config.GetValue<int>("version", 0), 2);
  EXPECT_EQ(config.GetValue<std::string>("id"), "m-1");
  EXPECT_TRUE(config.GetValue<bool>("registration/iscloud", false));
  EXPECT_EQ(config.GetValue<std::string>("registration/metadata/zmq_gateway/addresses[1]"), "tcp://b:2");
  EXPECT_EQ(config.GetValue<std::string>("registration/metadata/zmq_gateway/addresses[x]"), "tcp://a:1")
      << "a non-number index reads as 0";
  // A negative index is treated as a missing item and gives the default, while an index that is no
  // number falls back to the first entry.
  EXPECT_EQ(config.GetValue<std::string>("registration/metadata/zmq_gateway/addresses[-1]", "none"), "none");
  EXPECT_EQ(config.GetValue<std::string>("registration//server/"), "https://s") << "empty items are skipped";
  EXPECT_EQ(config.GetValue<std::string>("registration/[3]/server"), "https://s") << "a bare index is skipped";
  EXPECT_EQ(config.GetValue<std::string>("text"), "yes") << "Python quoted it as a text";
  EXPECT_EQ(config.GetValue<int>("number", 0), 12) << "a quoted number still converts";

  // Missing items: the default, or the not-found text for the whole parameter path.
  EXPECT_EQ(config.GetValue<int>("registration/missing/x", 7), 7);
  // The list has two entries, so index 2 is the first one past its end.
  EXPECT_FALSE(config.GetValue<bool>("registration/metadata/zmq_gateway/addresses[2]", false));
  EXPECT_EQ(config.GetValue<std::string>("nothing", "d"), "d");
  EXPECT_EQ(ExceptionText([&] { (void)config.GetValue<std::string>("registration/missing/x"); }),
            "'registration/missing/x' parameter is not found");
  // A value that does not convert is the YAML library's error, not a missing parameter.
  EXPECT_THROW((void)config.GetValue<int>("id", 0), std::exception);
  // The item exists but is a map, which can't become a text. The default stands in for missing
  // items alone and must not hide a wrong type.
  EXPECT_THROW((void)config.GetValue<std::string>("registration", "d"), std::exception);
  // Reading changed nothing: storing writes the same document.
  const std::string before = PythonReads(File("var/vossik/reg.yml"));
  // The lookups above included missing paths. If one of them had added an empty item to the tree,
  // this store would write it out.
  config.Store();
  EXPECT_EQ(PythonReads(File("var/vossik/reg.yml")), before);
}

TEST_F(ConfigStore, StoringKeepsWhatOtherReadersSeeInTheFile) {
  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  const std::string file = File("etc/vossik.yaml");
  // A mix of forms whose meaning hangs on quoting: Python reads a plain yes as true and a plain
  // off as false, and "1.10" without its quotes would turn into the number 1.1.
  TestSupport::WriteFile(file,
                         "quoted: 'yes'\n"
                         "\"0123\": \"0123\"\n"
                         "version: \"1.10\"\n"
                         "'on': off\n"
                         "flow: [1, 'x', \"2\", {k: 'null'}]\n"
                         "plain: yes\n"
                         "empty:\n"
                         "shared: &s {a: 1}\n"
                         "again: *s\n"
                         "tagged: !!str 5\n");
  const std::string before = PythonReads(file);
  // Pins down how Python reads the untouched file, so that a difference after the store can be put
  // down to the store.
  ASSERT_EQ(
      before,
      "{\"0123\":\"0123\",\"again\":{\"a\":1},\"empty\":null,\"flow\":[1,\"x\",\"2\",{\"k\":\"null\"}],"
      "\"on\":false,\"plain\":true,\"quoted\":\"yes\",\"shared\":{\"a\":1},\"tagged\":\"5\",\"version\":\"1.10\"}");
  ConfigParser config("vossik");
  // Written plain, no would read back as false. The old value's quotes have to carry over to the
  // new one.
  config.SetValue<std::string>("quoted", "no");  // was a text: stays one
  config.Store();
  std::string expected = before;
  // 14 is the length of "quoted":"yes" with its quotes and colon: 8 + 1 + 5.
  expected.replace(expected.find("\"quoted\":\"yes\""), 14, "\"quoted\":\"no\"");
  EXPECT_EQ(PythonReads(file), expected);
}

// Aliases that expand without bound fail like a document that does not parse: a cycle (which the
// writer would follow until the stack ends), and nesting that expands a few hundred bytes past 1 MiB or
// past 1,000 alias uses. Within the limits, aliases read and store as before.
TEST_F(ConfigStore, AliasesThatExpandWithoutBoundAreRefused) {
  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  const std::string file = File("etc/vossik.yaml");
  // Each level is a list of nine aliases to the level below. Expanded in full, l8 alone would hold
  // 9^8 = 43,046,721 copies of the first text.
  std::string laughs = "l0: &l0 lol\n";
  for (int level = 1; level <= 8; ++level) {
    const std::string below = "*l" + std::to_string(level - 1);
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 9; ++i) laughs += (i ? ", " : "") + below;
    laughs += "]\n";
  }
  // The file itself is tiny, so a limit on its size could not catch this; the expansion has to be
  // counted.
  ASSERT_LT(laughs.size(), 500u);
  // One anchored value and a list that repeats it count times: aliases(2) gives "x: &x value" and
  // "list: [*x, *x]".
  auto aliases = [](int count, const std::string& value = "value") {
    std::string text = "x: &x " + value + "\nlist: [";
    for (int i = 0; i < count; ++i) text += (i ? ", *x" : "*x");
    return text + "]\n";
  };
  // The last two cases each cross one limit alone: 600 uses of 2,000 bytes make 1,200,000 bytes,
  // past 1,048,576 but under 1,000 uses, while 1,001 uses of "value" add about 5,000 bytes.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"a: &x [*x]\n", "an alias refers to the node that holds it"},
      {"a: &m {k: [1, {deeper: *m}]}\n", "an alias refers to the node that holds it"},
      {laughs, "aliases are used more than 1000 times"},
      {aliases(600, std::string(2000, 'v')), "aliases expand the document past 1048576 bytes"},
      {aliases(1001), "aliases are used more than 1000 times"},
  };
  for (const auto& [text, why] : refused) {
    TestSupport::WriteFile(file, text);
    const std::string error = ExceptionText([] { ConfigParser config("vossik"); });
    // The expected prefix stops before the line number, so the position the library reports is
    // left open.
    EXPECT_EQ(error.rfind("Failed to parse config at '" + file + "' with error: yaml-cpp: error at line ", 0), 0u)
        << error;
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
  TestSupport::WriteFile(file, aliases(1000));
  ConfigParser config("vossik");
  config.Store();
  const std::string list = PythonReads(file);
  // "value" has one 'v' and the keys have none, so there is one from the anchored value and 1,000
  // from the list. The full 1,000 uses are still allowed and survive the store.
  EXPECT_EQ(std::count(list.begin(), list.end(), 'v'), 1001) << list;
}

// The alias bound counts only what aliases add: a document past 1 MiB without any alias (one long
// scalar, or many plain keys) reads and updates like a small one, and an alias repeating a large node
// once is still refused.
TEST_F(ConfigStore, LargeDocumentsWithoutAliasesReadAndUpdate) {
  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  const std::string file = File("etc/vossik.yaml");
  // One byte more than 1 MiB.
  const std::string longValue(1048577, 'x');
  std::string manyKeys;
  // Comes to about 3 MB. Its last key is the one read back, so the document has to be taken in to
  // its end.
  for (int i = 0; i < 200000; ++i) manyKeys += "k" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"a: " + longValue + "\n", "a"},
      {manyKeys, "k199999"},
  };
  for (const auto& [text, key] : documents) {
    ASSERT_GT(text.size(), 1048576u);
    TestSupport::WriteFile(file, text);
    std::string expected;
    {
      ConfigParser config("vossik");
      expected = config.GetValue<std::string>(key, "missing");
      config.SetValue<std::string>("added", "yes");
      config.Store();
    }
    EXPECT_EQ(expected, key == "a" ? longValue : "v199999");
    // A new object, so both values come from the stored file and not from the tree that was just
    // changed.
    ConfigParser config("vossik");
    EXPECT_EQ(config.GetValue<std::string>(key, "missing"), expected);
    EXPECT_EQ(config.GetValue<std::string>("added", "missing"), "yes");
  }
  // A single use is far from the count limit, but it repeats 1,048,577 bytes, which is past the
  // byte limit by itself.
  TestSupport::WriteFile(file, "a: &a " + longValue + "\nb: *a\n");
  EXPECT_NE(ExceptionText([] { ConfigParser config("vossik"); }).find("aliases expand the document past 1048576 bytes"),
            std::string::npos);
}

// Every byte of a stored text survives any number of stores: texts that are not UTF-8, U+FFFE and
// U+FFFF, control characters and the characters other readers take for line breaks, also where the
// text is written in quotes (it has a control character, or the file had it in quotes).
TEST_F(ConfigStore, StoredTextsKeepEveryByte) {
  // The text with the zero byte gives its length of 8, because a string built from the bare
  // literal would end at "nul". "\xC3" is the first byte of a two-byte character without the
  // second.
  const std::vector<std::string> texts = {
      "\xFF\xFE not UTF-8",
      "\xFF\xFE\tafter a tab",
      "caf\xC3\xA9\n",
      "\xC3",
      "\xEF\xBF\xBF\xEF\xBF\xBE",
      "\xEF\xBF\xBF\xEF\xBF\xBE\n",
      std::string("nul\0byte", 8),
      "tab\there",
      "\x1B[31m\x7F",
      "next\xC2\x85line",
      "\xE2\x80\xA8\xE2\x80\xA9",
      "\xEF\xBB\xBF bom",
      "quote\" back\\slash",
      "plain",
  };
  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  TestSupport::WriteFile(File("etc/vossik.yaml"), "quoted: \"\xFF\xFE \xEF\xBF\xBF\"\n");
  {
    ConfigParser config("vossik");
    // Compared as hex so that a failure prints readable bytes even for texts that are not UTF-8.
    EXPECT_EQ(TestSupport::ToHex(config.GetValue<std::string>("quoted")), TestSupport::ToHex("\xFF\xFE \xEF\xBF\xBF"));
    for (std::size_t i = 0; i < texts.size(); ++i) config.SetValue("texts/t" + std::to_string(i), texts[i]);
    config.SetValue<std::string>("keys/\xFF\xFEkey", "value");
    config.Store();
  }
  // Each round reads what the round before it stored and stores it again. An escape that is
  // applied twice, or a byte lost on rewriting, would show from the second round on.
  for (int round = 0; round < 3; ++round) {
    ConfigParser config("vossik");
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(TestSupport::ToHex(config.GetValue<std::string>("texts/t" + std::to_string(i))),
                TestSupport::ToHex(texts[i]))
          << "round " << round;
    EXPECT_EQ(config.GetValue<std::string>("keys/\xFF\xFEkey", "missing"), "value");
    EXPECT_EQ(TestSupport::ToHex(config.GetValue<std::string>("quoted")), TestSupport::ToHex("\xFF\xFE \xEF\xBF\xBF"));
    config.Store();
  }
}

TEST_F(ConfigStore, WholeDocumentByAnEmptyParameterPath) {
  // Without a '/' the parameter path is empty, so the value replaces the root and the file holds a
  // bare text instead of a map.
  Set("http-proxy", "just text");
  EXPECT_EQ(PythonReads(File("var/vossik/http-proxy.yaml")), "\"just text\"");
  {
    ConfigParser config("http-proxy/");
    EXPECT_EQ(config.GetValue<std::string>(""), "just text");
    // Deleting the empty path removes the root, which leaves the object in the same undefined
    // state as a missing file.
    config.DeleteValue(ConfigParser::GetParamPath("http-proxy"));
    EXPECT_TRUE(!config);
    config.Store();
  }
  EXPECT_EQ(PythonReads(File("var/vossik/http-proxy.yaml")), "null") << "an empty document";
}

TEST_F(ConfigStore, DeletingValues) {
  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  PythonWrites(File("etc/vossik.yaml"),
               R"({"env": {"http-proxy": "h", "https-proxy": "s"}, "addresses": ["a", "b"], "keep": 1})");
  {
    ConfigParser config("vossik");
    config.DeleteValue("env/http-proxy");
    config.DeleteValue("env/http-proxy");  // absent: no error
    // The later entries move up, so "b" is at index 0 afterwards and index 5 below is checked
    // against a list of one.
    config.DeleteValue("addresses[0]");
    config.DeleteValue("addresses/[0]");  // a bare index: nothing happens
    EXPECT_EQ(ExceptionText([&] { config.DeleteValue("addresses[5]"); }), "'addresses[5]' parameter is not found");
    EXPECT_EQ(ExceptionText([&] { config.DeleteValue("nope[0]"); }), "'nope[0]' parameter is not found");
    // An absent last item is fine, but an absent parent is an error. The message names the path up
    // to the parent: "a/b/c" reports 'a/b', although 'a' is missing already.
    EXPECT_EQ(ExceptionText([&] { config.DeleteValue("missing/http-proxy"); }), "'missing' parameter is not found");
    EXPECT_EQ(ExceptionText([&] { config.DeleteValue("a/b/c"); }), "'a/b' parameter is not found");
    // Stored after the failed deletions, so the file also shows that they left no half-made
    // parents behind.
    config.Store();
  }
  EXPECT_EQ(PythonReads(File("etc/vossik.yaml")), "{\"addresses\":[\"b\"],\"env\":{\"https-proxy\":\"s\"},\"keep\":1}");

  // In a missing file every parent is missing.
  ConfigParser other("oauth/client/secret");
  // The path given to the constructor just picks the file; its parameter part has to be passed
  // again here.
  EXPECT_EQ(ExceptionText([&] { other.DeleteValue("client/secret"); }), "'client' parameter is not found");
}

TEST_F(ConfigStore, ObjectsAreSnapshots) {
  Set("vossik/a", "x");
  ConfigParser first("vossik");
  // Written by a second object while the first one still holds its older tree.
  Set("vossik/b", "y");
  EXPECT_EQ(first.GetValue<std::string>("b", "unseen"), "unseen");
  first.SetValue<std::string>("c", "z");
  // Store writes the object's whole tree and merges nothing, so "b" is lost from the file. Code
  // that must keep the changes of others has to build its object right before it changes and
  // stores.
  first.Store();
  EXPECT_EQ(PythonReads(File("etc/vossik.yaml")), "{\"a\":\"x\",\"c\":\"z\"}") << "the snapshot's tree wins";
}

// Lists hidden entries too, so a leftover temporary file can't go unseen. Sorted because readdir
// promises no order. A folder that can't be opened gives an empty list, which fails the
// comparisons in the tests.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ConfigStore, StoreKeepsModeAndOwnerAndLeavesNoTemporaryFile) {
  Set("vossik/a", "x");
  EXPECT_EQ(Mode(File("etc/vossik.yaml")), 0600u) << "a file made new";

  ASSERT_EQ(chmod(File("etc/vossik.yaml").c_str(), 0644), 0);
  // Giving a file to another owner takes root, so the owner is checked in a root run alone; the
  // mode is checked either way.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(File("etc/vossik.yaml").c_str(), 4321, 4322), 0);
  }
  Set("vossik/a", "y");
  EXPECT_EQ(Mode(File("etc/vossik.yaml")), 0644u);
  struct stat status {};
  ASSERT_EQ(stat(File("etc/vossik.yaml").c_str(), &status), 0);
  if (root) {
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
  }
  EXPECT_EQ(Names(File("etc")), std::vector<std::string>{"vossik.yaml"});
  EXPECT_EQ(PythonReads(File("etc/vossik.yaml")), "{\"a\":\"y\"}");
}

TEST_F(ConfigStore, ClientSecretFileIsNeverReadableByOthers) {
  Set("oauth/client/secret", "s1");
  EXPECT_EQ(Mode(File("var/vossik/oauth.yml")), 0600u);
  // Opened up by hand first. For vossik.yaml a store keeps such a mode, but for the file with the
  // client secret it must go back to 0600.
  ASSERT_EQ(chmod(File("var/vossik/oauth.yml").c_str(), 0644), 0);
  Set("oauth/client/secret", "s2");
  EXPECT_EQ(Mode(File("var/vossik/oauth.yml")), 0600u) << "tightened by the next store";
  EXPECT_EQ(PythonReads(File("var/vossik/oauth.yml")), "{\"client\":{\"secret\":\"s2\"}}");
}

TEST_F(ConfigStore, LinkedFileIsWrittenWhereTheLinkPoints) {
  ASSERT_EQ(mkdir(File("etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(File("real").c_str(), 0755), 0);
  TestSupport::WriteFile(File("real/vossik.yaml"), "a: 1\n");
  // The target is relative to the folder of the link, not to the working directory.
  ASSERT_EQ(symlink("../real/vossik.yaml", File("etc/vossik.yaml").c_str()), 0);
  Set("vossik/b", "x");
  struct stat status {};
  // lstat looks at the link itself. A store that renamed its new file over this path would have
  // turned the link into a plain file.
  ASSERT_EQ(lstat(File("etc/vossik.yaml").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(PythonReads(File("real/vossik.yaml")), "{\"a\":1,\"b\":\"x\"}");
}

TEST_F(ConfigStore, FailedStoreKeepsTheOldFile) {
  Set("vossik/a", "x");
  {
    // The file may grow no more than this process's file-size limit allows.
    ConfigParser config("vossik");
    // The text alone is twice the 4,096 bytes allowed below, so the write must fail before the
    // document is complete.
    config.SetValue("b", std::string(8192, 'y'));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write returns an error that Store can report.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit and keeps the hard one, so the old value can be put back without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string text;
    try {
      config.Store();
    } catch (const std::ios_base::failure& e) {
      text = e.what();
    }
    // Limit and signal are restored before the checks, as PythonReads and the output of a failure
    // may need to write as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(text.rfind("cannot write '" + File("etc/vossik.yaml") + "'", 0), 0u) << text;
  }
  EXPECT_EQ(PythonReads(File("etc/vossik.yaml")), "{\"a\":\"x\"}");
  EXPECT_EQ(Names(File("etc")), std::vector<std::string>{"vossik.yaml"}) << "the temporary file is gone";

  // A file where the folder of the configuration must go.
  TestSupport::WriteFile(File("var"), "not a folder");
  ConfigParser config("reg/x");
  config.SetValue<std::string>("x", "1");
  EXPECT_THROW(config.Store(), std::ios_base::failure);
}

TEST_F(ConfigStore, KilledWriterLeavesOldOrNewDocument) {
  const std::string writer = TestSupport::BinaryPath("tests/qel_config_writer");
  const std::string file = File("var/vossik/reg.yml");
  // Kills land at chosen moments of a store loop: a few stores after the start, then a pause of up to
  // about one store's time, so they hit loading, changing and writing alike.
  std::mt19937 random(25);
  for (int round = 0; round < 20; ++round) {
    TestSupport::ChildProcess child({writer, home.path(), "500"});
    const int killAfter = 1 + round % 4;
    int reported = 0;
    // Reads up to killAfter lines, from 1 to 4 depending on the round. An empty line means the
    // writer has ended, and stopping there keeps stoi from being given an empty text.
    for (std::string line; reported < killAfter && !(line = child.ReadLine()).empty();) reported = std::stoi(line);
    ASSERT_EQ(reported, killAfter);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random)));
    // The writer is asked for 500 stores, far more than it gets to before the kill. Had it ended
    // by itself, the round would prove nothing.
    const int status = child.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before the kill";

    const std::string document = PythonReads(file);
    const std::string prefix = "{\"a\":{\"count\":";
    ASSERT_EQ(document.rfind(prefix, 0), 0u) << "round " << round << ": " << document.substr(0, 80);
    const int count = std::stoi(document.substr(prefix.size()));
    // May be higher than the reported number, since the writer goes on storing during the pause.
    EXPECT_GE(count, reported) << "a reported store is on disk";
    // The padding grows by one character with each store, so a counter next to another store's
    // padding gives a wrong length. For a count of 3 the sum is 14 + 1 + 15 + 8192 + 3 = 8225.
    EXPECT_EQ(document.size(), prefix.size() + std::to_string(count).size() + 15 + 8 * 1024 + count)
        << "the padding belongs to the same store";
  }
}

TEST_F(ConfigStore, StoresFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop changes it while the threads are running. Each
    // thread sets a key of its own.
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        ConfigParser config("vossik");
        config.SetValue<int>("t" + std::to_string(t), i);
        (void)config.GetValue<int>("t0", 0);
        config.Store();
      }
    });
  }
  // The load, change and store cycles overlap and the last whole tree wins, so which keys remain
  // is open. What must hold is that the file is one complete map and that no temporary file is
  // left.
  for (std::thread& thread : threads) thread.join();
  const std::string document = PythonReads(File("etc/vossik.yaml"));
  EXPECT_EQ(document.front(), '{') << document;
  EXPECT_EQ(Names(File("etc")), std::vector<std::string>{"vossik.yaml"});
}

}  // namespace
