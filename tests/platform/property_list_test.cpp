// Property lists as the target system writes them (Python's plistlib makes them) and as they come
// damaged.

#include "platform/property_list.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Platform::PropertyList;
using Kind = PropertyList::Kind;

// The XML property list plistlib writes for the Python expression `value`.
std::string Plistlib(const std::string& value) {
  TestSupport::TempDir dir;
  // The expression is pasted into a script file instead of the command line, so its quotes and
  // backslashes never meet the shell; only the file's path needs quoting. The output goes through
  // sys.stdout.buffer because plistlib.dumps returns bytes.
  TestSupport::WriteFile(dir / "make.py",
                         "import plistlib, sys, datetime\n"
                         "sys.stdout.buffer.write(plistlib.dumps(" + value + ", fmt=plistlib.FMT_XML))\n");
  int status = 0;
  const std::string out = TestSupport::RunCommand(TestSupport::Python() + " " + TestSupport::ShellQuote(dir / "make.py"), &status);
  // An ASSERT cannot be used in a function that returns a value, so after a failure the text is
  // still returned and the caller's parse is likely to fail as well.
  EXPECT_EQ(status, 0);
  return out;
}

TEST(PropertyList, EveryKindPlistlibWrites) {
  // Doubled backslashes are for Python to resolve: \\n in this literal reaches it as \n and ends
  // up in the list as a real line feed.
  const std::optional<PropertyList> list = Platform::ParsePropertyList(Plistlib(
      "{'ProductVersion': '10.15.7', 'Name': 'Orvelin & Co <x>', 'Spaced': '  two  spaces\\n\\tand a tab ', 'Empty': '', 'Count': -42, 'Big': 9007199254740993,"
      " 'Ratio': 0.5, 'Yes': True, 'No': False, 'Blob': b'\\x00\\x01\\xfe\\xff', 'When': datetime.datetime(2026, 5, 1, 12, 0),"
      " 'List': ['a', 1, [True]], 'Nested': {'Inner': {'Deep': 'value'}}, 'Unicode': 'Gr\\u00fc\\u00dfe \\u2603'}"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->kind, Kind::Dictionary);
  EXPECT_EQ(list->String("ProductVersion"), "10.15.7");
  // In the XML the ampersand and angle brackets are written as entities, so this shows that they
  // are decoded.
  EXPECT_EQ(list->String("Name"), "Orvelin & Co <x>");
  EXPECT_EQ(list->String("Empty"), "");
  // Leading, doubled and trailing blanks all count; trimming or collapsing white space would break
  // this.
  EXPECT_EQ(list->String("Spaced"), "  two  spaces\n\tand a tab ");
  EXPECT_EQ(list->String("Unicode"), "Grüße ☃");
  EXPECT_EQ(list->Find("Count")->Integer(), -42);
  // This is 2^53 + 1, the first whole number a double cannot hold. Read by way of a double, it
  // would come back as 9007199254740992.
  EXPECT_EQ(list->Find("Big")->Integer(), 9007199254740993LL);
  EXPECT_EQ(list->Find("Ratio")->kind, Kind::Real);
  EXPECT_EQ(list->Find("Ratio")->text, "0.5");
  EXPECT_TRUE(list->Find("Yes")->boolean);
  // The kind is checked as well as the value, since false alone would not tell a boolean from a
  // node of another kind.
  EXPECT_EQ(list->Find("No")->kind, Kind::Boolean);
  EXPECT_FALSE(list->Find("No")->boolean);
  // Contains a zero byte and two bytes that are not valid UTF-8, so the data has to be kept as
  // bytes with a length, not as text.
  EXPECT_EQ(list->Find("Blob")->data, (std::vector<unsigned char>{0x00, 0x01, 0xfe, 0xff}));
  EXPECT_EQ(list->Find("When")->kind, Kind::Date);
  // Dates stay as the text in the file; they are not converted to a time.
  EXPECT_EQ(list->Find("When")->text, "2026-05-01T12:00:00Z");
  const PropertyList* items = list->Find("List");
  ASSERT_EQ(items->items.size(), 3u);
  EXPECT_EQ(items->items[0].text, "a");
  EXPECT_EQ(items->items[1].Integer(), 1);
  // With at(), an empty inner array throws and fails the test instead of being read past its end.
  EXPECT_TRUE(items->items[2].items.at(0).boolean);
  EXPECT_EQ(list->Find("Nested")->Find("Inner")->String("Deep"), "value");
  // Not a string, or not there.
  EXPECT_FALSE(list->String("Count"));
  EXPECT_FALSE(list->String("Missing"));
  // "a" is an item of this array, but items have no keys: looking up a key in anything but a
  // dictionary gives null.
  EXPECT_EQ(items->Find("a"), nullptr);
}

TEST(PropertyList, RepeatedKeyTakesTheLaterValueInFileOrder) {
  const std::optional<PropertyList> list = Platform::ParsePropertyList(
      "<plist><dict><key>b</key><string>1</string><key>a</key><string>2</string>"
      "<key>b</key><string>3</string></dict></plist>");
  ASSERT_TRUE(list);
  // Three keys make two entries. The second "b" replaces the value in the first one's place,
  // leaving b = 3, a = 2; the entries keep the file's order and are not sorted.
  ASSERT_EQ(list->entries.size(), 2u);
  EXPECT_EQ(list->entries[0].first, "b");
  EXPECT_EQ(list->String("b"), "3");
}

TEST(PropertyList, DamagedListsAreRefused) {
  // One bad element refuses the whole list, even where the XML itself is well formed: "12x" is not
  // read as 12, and nothing of the rest is returned.
  const char* const cases[] = {
      "",
      "not xml",
      "<plist><dict><key>a</key><string>b</string></dict>",          // unclosed
      "<plist></plist>",                                              // no value
      "<plist><string>a</string><string>b</string></plist>",          // two values
      "<dict><key>a</key><string>b</string></dict>",                  // no plist root
      "<plist><dict><key>a</key></dict></plist>",                     // key without value
      "<plist><dict><string>a</string><string>b</string></dict></plist>",  // value for a key
      "<plist><dict><key>a<b/></key><string>b</string></dict></plist>",    // element in a key
      "<plist><integer>12x</integer></plist>",
      "<plist><integer></integer></plist>",
      "<plist><real>one</real></plist>",
      "<plist><data>!!!!</data></plist>",
      "<plist><true>x<b/></true></plist>",
      "<plist><unknown/></plist>",
      "bplist00\x01\x02",                                             // the binary form
  };
  for (const char* text : cases) EXPECT_FALSE(Platform::ParsePropertyList(text)) << text;
}

TEST(PropertyList, DeepNestingIsRefusedNotACrash) {
  std::string deep = "<plist>";
  // The tags balance, so the depth of 5000 is the only thing to object to. A parser that calls
  // itself for each level needs a limit, or input like this exhausts its stack.
  for (int i = 0; i < 5000; ++i) deep += "<array>";
  for (int i = 0; i < 5000; ++i) deep += "</array>";
  deep += "</plist>";
  EXPECT_FALSE(Platform::ParsePropertyList(deep));
}

TEST(PropertyList, FromFiles) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "a.plist", Plistlib("{'ShortName': 'Kzw', 'LongName': 'Orvelin Sorvane'}"));
  const std::optional<PropertyList> list = Platform::ReadPropertyList(dir / "a.plist");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->String("LongName"), "Orvelin Sorvane");
  // A file that cannot be read gives the same empty result as a damaged one, so callers cannot
  // tell the two apart from it.
  EXPECT_FALSE(Platform::ReadPropertyList(dir / "missing.plist"));
  EXPECT_FALSE(Platform::ReadPropertyList(dir.path()));  // a folder
}

// Having no bundle is a normal outcome for a plain program, so callers must test the result before
// using it.
TEST(PropertyList, NoMainBundleForATestProgram) { EXPECT_FALSE(Platform::MainBundleInfo()); }

}  // namespace
