// The three-way merge on save: a key is held while another writer (a Python script) rewrites its key
// file; the release must combine both as the merge rules say.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/test_support.h"

using RegistryTest::GlobalKey;
using RegistryTest::TempRoot;

namespace {

// CreateValue opens the value if it exists and makes it otherwise, so this serves for both new and
// changed values. A failed ASSERT leaves only this helper; the test itself goes on.
void SetText(Common::RegKey& key, const char16_t* name, const char16_t* text) {
  std::unique_ptr<Common::RegValue> value;
  ASSERT_TRUE(key.CreateValue(name, value).IsSuccess());
  ASSERT_TRUE(value->SetValue(std::u16string(text)).IsSuccess());
}

void Delete(Common::RegKey& key, const char16_t* name) { ASSERT_TRUE(key.DeleteValue(name).IsSuccess()); }

// The subkey's handle is closed before this returns, so when the test releases its key, no handle
// below it is still open.
void InSubkey(Common::RegKey& key, const char16_t* path, const std::function<void(Common::RegKey&)>& action) {
  std::unique_ptr<Common::RegKey> subkey;
  ASSERT_TRUE(key.CreateSubkey(path, subkey).IsSuccess());
  action(*subkey);
}

// Rewrites the key file from outside; actions as keyfile_edit.py takes them.
void OtherWriter(const std::string& file, const std::vector<std::string>& actions) {
  // Rows without outside changes leave the key file alone and start no Python process.
  if (actions.empty()) return;
  std::string command = TestSupport::Python() + " " +
                        TestSupport::ShellQuote(TestSupport::SourcePath("tests/core/common/registry/keyfile_edit.py")) +
                        " " + TestSupport::ShellQuote(file);
  // The fields of an action are separated by '|', which the shell would take as a pipe if the
  // action were not quoted.
  for (const std::string& action : actions) command += " " + TestSupport::ShellQuote(action);
  // Starts as a failure, so the check below cannot pass unless the run has set a status of 0.
  int status = -1;
  TestSupport::RunCommand(command, &status);
  ASSERT_EQ(status, 0) << command;
}

struct MergeRow {
  // RowName turns this text into the test's name, so two rows must still differ once everything
  // but letters and digits has become '_'.
  const char* what;
  // Values written to "SOFTWARE\Orvelin\Global" before the key is held (name, text); a name with '\'
  // puts the value in a subkey.
  std::vector<std::pair<std::u16string, std::u16string>> before;
  // Done through the held key.
  std::function<void(Common::RegKey&)> inMemory;
  // Done by the other writer while the key is held.
  std::vector<std::string> onDisk;
  // Expected afterwards: (path below Global, value name, text or "<error BE0081>" / "<error BE0082>").
  std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> after;
};

// Names the row in listings instead of dumping its bytes.
void PrintTo(const MergeRow& row, std::ostream* out) { *out << row.what; }

// These are the texts the fixture gives when a value or a key is missing. They have to stay above
// Rows, which copies them while the file's globals are initialised from top to bottom.
const std::u16string Missing = u"<error BE0082>";
const std::u16string NoKey = u"<error BE0081>";

// A deletion on either side beats a change on the other; otherwise a write in memory beats the
// disk, and whatever memory did not write follows the disk. With "v" at "old", memory writing
// "mem" and the disk "disk" give "mem", but with "delvalue" on disk the value is gone. Rows that
// set "trigger" give the held key a change of its own while the entry under test stays untouched.
// The fields of "set" are path, name, type and data; an empty path means the held key itself, and
// '/' separates deeper ones.
const MergeRow Rows[] = {
    // Values.
    {"value new in memory", {}, [](Common::RegKey& k) { SetText(k, u"v", u"mem"); }, {}, {{u"", u"v", u"mem"}}},
    {"value new in memory and on disk: memory wins",
     {},
     [](Common::RegKey& k) { SetText(k, u"v", u"mem"); },
     {"set||v|TString|disk"},
     {{u"", u"v", u"mem"}}},
    {"value new on disk is kept",
     {{u"other", u"0"}},
     [](Common::RegKey& k) { SetText(k, u"trigger", u"t"); },
     {"set||v|TString|disk"},
     {{u"", u"v", u"disk"}, {u"", u"trigger", u"t"}}},
    {"value deleted in memory, unchanged on disk",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { Delete(k, u"v"); },
     {},
     {{u"", u"v", Missing}}},
    {"value deleted in memory, changed on disk: the deletion wins",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { Delete(k, u"v"); },
     {"set||v|TString|disk"},
     {{u"", u"v", Missing}}},
    {"value unchanged in memory, deleted on disk",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"trigger", u"t"); },
     {"delvalue||v"},
     {{u"", u"v", Missing}, {u"", u"trigger", u"t"}}},
    {"value changed in memory, deleted on disk: the deletion wins",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"v", u"mem"); },
     {"delvalue||v"},
     {{u"", u"v", Missing}}},
    {"value unchanged in memory, changed on disk: the disk's data is kept",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"trigger", u"t"); },
     {"set||v|TString|disk"},
     {{u"", u"v", u"disk"}, {u"", u"trigger", u"t"}}},
    {"value read through a value object only, changed on disk",
     {{u"v", u"old"}},
     [](Common::RegKey& k) {
       std::unique_ptr<Common::RegValue> value;
       // Opens the existing value and writes nothing, so "v" counts as unchanged and the disk's
       // data survives. The next row differs only in writing "old" again, and that write wins
       // although the data is the same.
       ASSERT_TRUE(k.CreateValue(u"v", value).IsSuccess());
       SetText(k, u"trigger", u"t");
     },
     {"set||v|TString|disk"},
     {{u"", u"v", u"disk"}}},
    {"value written with the data it had at load, changed on disk: the write wins",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"v", u"old"); },
     {"set||v|TString|disk"},
     {{u"", u"v", u"old"}}},
    {"value in a subkey written unchanged, changed on disk: the write wins",
     {{u"k\\v", u"old"}, {u"k\\w", u"old"}},
     [](Common::RegKey& k) { InSubkey(k, u"k", [](Common::RegKey& s) { SetText(s, u"v", u"old"); }); },
     {"set|k|v|TString|disk", "set|k|w|TString|disk"},
     {{u"\\k", u"v", u"old"}, {u"\\k", u"w", u"disk"}}},
    {"value changed in memory and on disk: memory wins",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"v", u"mem"); },
     {"set||v|TString|disk"},
     {{u"", u"v", u"mem"}}},
    {"value changed in memory, unchanged on disk",
     {{u"v", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"v", u"mem"); },
     {"set||other|TString|disk"},
     {{u"", u"v", u"mem"}, {u"", u"other", u"disk"}}},
    // Keys.
    {"key new in memory",
     {},
     [](Common::RegKey& k) { InSubkey(k, u"k", [](Common::RegKey& s) { SetText(s, u"x", u"mem"); }); },
     {},
     {{u"\\k", u"x", u"mem"}}},
    {"key new in memory and on disk: both contents",
     {},
     [](Common::RegKey& k) { InSubkey(k, u"k", [](Common::RegKey& s) { SetText(s, u"x", u"mem"); }); },
     {"addkey||k", "set|k|y|TString|disk", "set|k|x|TString|disk"},
     {{u"\\k", u"x", u"mem"}, {u"\\k", u"y", u"disk"}}},
    {"key new on disk is kept",
     {{u"other", u"0"}},
     [](Common::RegKey& k) { SetText(k, u"trigger", u"t"); },
     {"addkey||k", "addkey|k|deeper", "set|k/deeper|y|Tdword|5"},
     {{u"\\k\\deeper", u"y", u"<not a text>"}}},
    {"key deleted in memory, unchanged on disk",
     {{u"k\\x", u"old"}},
     [](Common::RegKey& k) { ASSERT_TRUE(k.DeleteSubkey(u"k").IsSuccess()); },
     {},
     {{u"\\k", u"x", NoKey}}},
    {"key deleted in memory, changed on disk: the deletion wins",
     {{u"k\\x", u"old"}},
     [](Common::RegKey& k) { ASSERT_TRUE(k.DeleteSubkey(u"k").IsSuccess()); },
     {"set|k|y|TString|disk"},
     {{u"\\k", u"y", NoKey}}},
    {"key kept in memory, deleted on disk",
     {{u"k\\x", u"old"}},
     [](Common::RegKey& k) { SetText(k, u"trigger", u"t"); },
     {"delkey||k"},
     {{u"\\k", u"x", NoKey}, {u"", u"trigger", u"t"}}},
    {"key changed in memory, deleted on disk: the deletion wins",
     {{u"k\\x", u"old"}},
     [](Common::RegKey& k) { InSubkey(k, u"k", [](Common::RegKey& s) { SetText(s, u"x", u"mem"); }); },
     {"delkey||k"},
     {{u"\\k", u"x", NoKey}}},
    {"key everywhere: its values merge one level down",
     {{u"k\\x", u"old"}, {u"k\\y", u"old"}},
     [](Common::RegKey& k) {
       // Each side touches different names of one key: "a" is new in memory, "b" is new on disk,
       // "x" is changed on disk only and "y" is deleted in memory. Taking the whole key from
       // either side would lose some of these, so the merge has to go value by value.
       InSubkey(k, u"k", [](Common::RegKey& s) {
         SetText(s, u"a", u"mem");
         Delete(s, u"y");
       });
     },
     {"set|k|b|TString|disk", "set|k|x|TString|disk"},
     {{u"\\k", u"a", u"mem"}, {u"\\k", u"b", u"disk"}, {u"\\k", u"x", u"disk"}, {u"\\k", u"y", Missing}}},
};

class Merge : public ::testing::TestWithParam<MergeRow> {};

// The order of the steps matters: the starting values are stored first, the key is then opened on
// that state, memory and disk are changed separately, and the release brings them together before
// anything is read back.
TEST_P(Merge, OnRelease) {
  const MergeRow& row = GetParam();
  TempRoot root;
  for (const auto& value : row.before) {
    std::u16string path = GlobalKey;
    std::u16string name = value.first;
    // The last backslash parts the subkey path from the value name: "k\v" writes the value "v"
    // into the key "k" below Global. A name without a backslash goes into Global itself.
    const std::size_t split = name.rfind(u'\\');
    if (split != std::u16string::npos) {
      path += u"\\" + name.substr(0, split);
      name = name.substr(split + 1);
    }
    ASSERT_TRUE(root.Write(path.c_str(), name.c_str(), value.second).IsSuccess());
  }
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, GlobalKey, key).IsSuccess());
  row.inMemory(*key);
  // Runs while the key is held, so the file no longer matches what the key started from when it is
  // released.
  OtherWriter(root.KeyFile("Global"), row.onDisk);
  // The release does the save and merge, so it has to come before the reads below.
  key.reset();
  for (const auto& expected : row.after) {
    // The expected paths are either empty or begin with a backslash, so they can be appended as
    // they are.
    const std::u16string path = GlobalKey + std::get<0>(expected);
    EXPECT_EQ(Common::ToUtf8(root.Text(path.c_str(), std::get<1>(expected).c_str())),
              Common::ToUtf8(std::get<2>(expected)))
        << Common::ToUtf8(path) << " " << Common::ToUtf8(std::get<1>(expected));
  }
}

// GoogleTest does not accept spaces or punctuation in test names: "value new in memory" becomes
// "value_new_in_memory". The cast is needed because isalnum is undefined for negative char values.
std::string RowName(const ::testing::TestParamInfo<MergeRow>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, Merge, ::testing::ValuesIn(Rows), RowName);

TEST(MergeMany, TwoViewsAddingDifferentValuesLeaveBoth) {
  TempRoot root;
  std::unique_ptr<Common::RegKey> first, second;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, GlobalKey, first).IsSuccess());
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, GlobalKey, second).IsSuccess());
  SetText(*first, u"one", u"1");
  SetText(*second, u"two", u"2");
  // `second` was opened before "one" existed. When it is released after this save, it has to merge
  // with the file; writing only its own contents would drop "one".
  first.reset();
  second.reset();
  EXPECT_EQ(root.Text(GlobalKey, u"one"), u"1");
  EXPECT_EQ(root.Text(GlobalKey, u"two"), u"2");
}

TEST(MergeMany, WritesThroughAHeldKeyAreSavedAtOnceAndMergeLaterChanges) {
  TempRoot root;
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_LOCAL_MACHINE, GlobalKey, key).IsSuccess());
  ASSERT_TRUE(Common::RegistryWriteValue(*key, u"v", std::u16string(u"mine")).IsSuccess());
  // Read while the key is still held, so the value must have reached the file without a release.
  EXPECT_EQ(root.Text(GlobalKey, u"v"), u"mine");
  // Another writer changes the value after that save; a later write of another value keeps its data.
  OtherWriter(root.KeyFile("Global"), {"set||v|TString|theirs", "set||w|TString|theirs"});
  // This saves again. "v" was already saved as "mine" and has not been written since, so it counts
  // as unchanged in memory and the other writer's text is kept, as is the new "w"; only "x" comes
  // from memory.
  ASSERT_TRUE(Common::RegistryWriteValue(*key, u"x", std::u16string(u"mine")).IsSuccess());
  // The release after these saves must not bring back the earlier "mine" for "v".
  key.reset();
  EXPECT_EQ(root.Text(GlobalKey, u"v"), u"theirs");
  EXPECT_EQ(root.Text(GlobalKey, u"w"), u"theirs");
  EXPECT_EQ(root.Text(GlobalKey, u"x"), u"mine");
}

}  // namespace
