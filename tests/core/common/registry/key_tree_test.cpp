// The key tree and the key and value objects over a storage kept in memory by the test.

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/registry/linux/reg_encoding.h"
#include "core/common/registry/linux/reg_tree.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry.h"
#include "tests/support/test_support.h"

using Common::Registry::CICompare;
using Common::Registry::Item;
using Common::Registry::ItemIterator;
using Common::Registry::ItemProps;
using Common::Registry::KEY;
using Common::Registry::Node;
using Common::Registry::Sort;
using Common::Registry::VALUE;

namespace {

// One stored key or value; children in storage order.
struct Entry {
  // The spelling as stored. Lookups in the tree ignore case, but GetName has to give back exactly
  // this text.
  std::u16string name;
  Sort sort = KEY;
  std::u16string type;
  std::u16string data;
  // Children are shared so that an item, iterator or props object can keep its entry alive after
  // Delete has erased it from this list.
  std::vector<std::shared_ptr<Entry>> children;

  // Appends without looking for an entry of the same name, which lets SetUp place a key and a
  // value both called "HttpProxy" side by side. The new child is returned so that calls can be
  // chained.
  std::shared_ptr<Entry> Add(Sort s, const std::u16string& n) {
    auto child = std::make_shared<Entry>();
    child->name = n;
    child->sort = s;
    children.push_back(child);
    return child;
  }
};

// One instance is shared by reference among all fake items and iterators of a test, so the counts
// cover the whole tree and not a single object.
struct Counters {
  int opened = 0;   // storage objects made for existing entries
  int created = 0;  // storage objects made for new entries
  int alive = 0;
  int deleted = 0;  // MarkDeleted calls
};

class FakeItem : public Item {
 public:
  FakeItem(std::shared_ptr<Entry> entry, Counters& counters) : entry_(std::move(entry)), counters_(counters) {
    ++counters_.alive;
  }
  ~FakeItem() override { --counters_.alive; }

  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  // Only counts the call and leaves the entry alone. Removal from the store is done by
  // FakeIterator::Delete, so a test can check the two effects separately.
  void MarkDeleted() override { ++counters_.deleted; }
  // Adds to the store without checking for an existing name. The tree therefore has to search
  // before it creates; if it did not, a second child would appear in the entry and `created` would
  // be too high.
  Common::Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override {
    ++counters_.created;
    item = std::make_unique<FakeItem>(entry_->Add(sort, name), counters_);
    return Common::Success;
  }
  Entry& GetEntry() { return *entry_; }

 private:
  std::shared_ptr<Entry> entry_;
  Counters& counters_;
};

// Walks the live child list by index, with keys and values mixed. Only Valid checks the bound, so
// GetName, GetSort, Open and Delete may be called only while Valid returns true.
class FakeIterator : public ItemIterator {
 public:
  FakeIterator(std::shared_ptr<Entry> entry, Counters& counters) : entry_(std::move(entry)), counters_(counters) {}
  void Next() override { ++index_; }
  bool Valid() override { return index_ < entry_->children.size(); }
  std::u16string GetName() override { return entry_->children[index_]->name; }
  Sort GetSort() override { return entry_->children[index_]->sort; }
  Common::Error Open(std::unique_ptr<Item>& item) override {
    ++counters_.opened;
    item = std::make_unique<FakeItem>(entry_->children[index_], counters_);
    return Common::Success;
  }
  // The index stays where it is, so after the erase the iterator stands on the entry that
  // followed. With the children of "Global" and index 0, deleting "language" leaves the iterator
  // on the key "HttpProxy"; a further Next would skip it.
  Common::Error Delete() override {
    entry_->children.erase(entry_->children.begin() + static_cast<long>(index_));
    return Common::Success;
  }

 private:
  std::shared_ptr<Entry> entry_;
  Counters& counters_;
  std::size_t index_ = 0;
};

// Knows the single attribute "type": any other reads as empty text and is ignored when set. It
// writes straight into the shared entry, so tests can inspect the stored form through store_.
class FakeProps : public ItemProps {
 public:
  explicit FakeProps(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::u16string Get(const std::u16string& attribute) override { return attribute == u"type" ? entry_->type : u""; }
  void Set(const std::u16string& attribute, const std::u16string& value) override {
    if (attribute == u"type") entry_->type = value;
  }
  std::u16string GetData() override { return entry_->data; }
  void SetData(const std::u16string& data) override { entry_->data = data; }

 private:
  std::shared_ptr<Entry> entry_;
};

// Defined down here because make_unique needs the complete FakeIterator and FakeProps, which are
// declared after FakeItem.
std::unique_ptr<ItemIterator> FakeItem::GetIterator() { return std::make_unique<FakeIterator>(entry_, counters_); }
std::unique_ptr<ItemProps> FakeItem::GetProps() {
  // Keys have no props, so the caller gets null for them.
  return entry_->sort == VALUE ? std::make_unique<FakeProps>(entry_) : nullptr;
}

class KeyTree : public ::testing::Test {
 protected:
  // Builds "Global" with three children in a fixed order: the value "language", the key
  // "HttpProxy" holding the value "Port", and the value "HttpProxy". Tests rely on this order and
  // count, for example when they take children[1] as the key "HttpProxy".
  void SetUp() override {
    store_ = std::make_shared<Entry>();
    auto global = store_->Add(KEY, u"Global");
    auto language = global->Add(VALUE, u"language");
    language->type = u"TString";
    // The quotation marks belong to the stored form of a text. Read through a value object, this
    // data gives en without them.
    language->data = u"\"en\"";
    global->Add(KEY, u"HttpProxy")->Add(VALUE, u"Port");
    global->Add(VALUE, u"HttpProxy");
    // The root's item is made directly and not through FakeIterator::Open, so it does not count in
    // `opened`.
    root_ = Common::Registry::MakeKey(
        std::make_shared<Node>(u"root", nullptr, std::make_unique<FakeItem>(store_, counters_)));
  }

  // The check on the code does not stop the test, so a failed open can hand a null pointer back to
  // the caller.
  std::unique_ptr<Common::RegKey> Open(const char16_t* path, unsigned expected = 0) {
    std::unique_ptr<Common::RegKey> key;
    EXPECT_EQ(root_->OpenSubkey(path, key).GetCode(), expected) << Common::ToUtf8(path);
    return key;
  }

  static std::u16string Name(const Common::RegKey& key) {
    std::u16string name;
    EXPECT_TRUE(key.GetName(name).IsSuccess());
    return name;
  }

  // A value of another type gives a marker text instead of a null dereference, so the mismatch
  // shows up in the caller's comparison.
  static std::u16string Text(Common::RegValue& value) {
    Common::RegVariant read;
    EXPECT_TRUE(value.GetValue(read).IsSuccess());
    const auto* text = boost::get<std::u16string>(&read);
    return text ? *text : u"<not a text>";
  }

  // Declared first and so destroyed last: when root_ goes, the fake items it releases still lower
  // `alive` through their reference to this object.
  Counters counters_;
  std::shared_ptr<Entry> store_;
  std::unique_ptr<Common::RegKey> root_;
};

TEST_F(KeyTree, NamesMatchWithoutRegardToCaseAndKeepTheStoredSpelling) {
  auto key = Open(u"gLOBAL");
  ASSERT_TRUE(key);
  EXPECT_EQ(Name(*key), u"Global");
  std::unique_ptr<Common::RegValue> value;
  ASSERT_TRUE(key->OpenValue(u"LANGUAGE", value).IsSuccess());
  std::u16string name;
  EXPECT_TRUE(value->GetName(name).IsSuccess());
  EXPECT_EQ(name, u"language");
  EXPECT_EQ(Text(*value), u"en");
  // Each component of the path is matched without regard to case, and the last one has to find the
  // key "HttpProxy", not the value of that name.
  auto deeper = Open(u"GLOBAL\\httpproxy");
  ASSERT_TRUE(deeper);
  EXPECT_EQ(Name(*deeper), u"HttpProxy");
}

TEST_F(KeyTree, AKeyAndAValueOfOneNameAreDistinct) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegValue> value;
  ASSERT_TRUE(key->OpenValue(u"HttpProxy", value).IsSuccess());
  std::unique_ptr<Common::RegKey> subkey;
  ASSERT_TRUE(key->OpenSubkey(u"HttpProxy", subkey).IsSuccess());
  std::unique_ptr<Common::RegValue> port;
  EXPECT_TRUE(subkey->OpenValue(u"Port", port).IsSuccess());
  // OpenValue looks at the key's own children only. "Port" lies one level down in the subkey, so
  // it is reported as a missing value.
  EXPECT_EQ(key->OpenValue(u"Port", port).GetCode(), 0xBE0082u);
}

TEST_F(KeyTree, TwoOpensOfOneKeyShareNodeAndStorage) {
  auto first = Open(u"Global");
  auto second = Open(u"GLOBAL");
  // The second open finds the live node of the first in spite of the other spelling, so the
  // storage is opened once and not twice.
  EXPECT_EQ(counters_.opened, 1);
  std::unique_ptr<Common::RegValue> created;
  ASSERT_TRUE(first->CreateValue(u"BrandId", created).IsSuccess());
  ASSERT_TRUE(created->SetValue(std::u16string(u"7")).IsSuccess());
  std::unique_ptr<Common::RegValue> seen;
  // The value was created through `first`, and is visible here only because both handles lead to
  // the same node.
  ASSERT_TRUE(second->OpenValue(u"brandid", seen).IsSuccess());
  EXPECT_EQ(Text(*seen), u"7");
  // children[0] is "Global" and back() is the value just appended. The text 7 is stored with its
  // quotation marks.
  EXPECT_EQ(store_->children[0]->children.back()->data, u"\"7\"");
}

TEST_F(KeyTree, ANodeOpenedAfterItsEntryDiedIsReusedNotDuplicated) {
  auto first = Open(u"Global");
  first.reset();  // the node dies; the parent stays in the view
  auto second = Open(u"Global");
  auto third = Open(u"global");
  // One storage object for `first` and one for `second` after the first node died; `third` shares
  // the node of `second`, so 1 + 1 + 0 = 2.
  EXPECT_EQ(counters_.opened, 2);
  std::unique_ptr<Common::RegValue> created;
  ASSERT_TRUE(second->CreateValue(u"x", created).IsSuccess());
  std::unique_ptr<Common::RegValue> seen;
  EXPECT_TRUE(third->OpenValue(u"x", seen).IsSuccess());
}

TEST_F(KeyTree, CreateValueKeepsAnExistingValueAndStartsANewOneAsAnEmptyText) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegValue> value;
  // "Language" differs from the stored "language" only in case, so the existing value is opened
  // with its data and spelling intact.
  ASSERT_TRUE(key->CreateValue(u"Language", value).IsSuccess());
  EXPECT_EQ(Text(*value), u"en");
  std::u16string name;
  EXPECT_TRUE(value->GetName(name).IsSuccess());
  EXPECT_EQ(name, u"language");
  ASSERT_TRUE(key->CreateValue(u"Fresh", value).IsSuccess());
  // A new value has its type at once but no data, not even the quotation marks of an empty text.
  // Reading it must still succeed and give an empty text.
  EXPECT_EQ(store_->children[0]->children.back()->type, u"TString");
  EXPECT_EQ(store_->children[0]->children.back()->data, u"");
  EXPECT_EQ(Text(*value), u"");
}

TEST_F(KeyTree, ValueNamesAreOneComponent) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegValue> value;
  ASSERT_TRUE(key->CreateValue(u"a\\b", value).IsSuccess());
  // The backslash stays in the name; no subkey "a" is made for it.
  EXPECT_EQ(store_->children[0]->children.back()->name, u"a\\b");
  const Common::Error missing = key->OpenValue(u"a\\b", value);
  EXPECT_EQ(missing.GetCode(), 0xBE0082u);
  // The error carries the name as it was given, not just the part before or after the backslash.
  EXPECT_EQ(std::u16string(missing.GetWString("Value")), u"a\\b");
  EXPECT_EQ(std::string(missing.GetLocation().function), "OpenValue");
}

// Registry errors name the registry's main source file and the registry function: a line of that file
// when the error is raised there, none when a helper in another file raised it.
TEST_F(KeyTree, ErrorLocationsGiveOnlyLinesOfTheFileTheyName) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegValue> value;
  const Common::LineTag missing = key->OpenValue(u"nosuch", value).GetLocation();
  ASSERT_STREQ(missing.file, "core/common/registry/linux/reg_linux.cpp");
  EXPECT_STREQ(missing.function, "OpenValue");
  // The source is read when the test runs, so it must be the one the binary was built from; lines
  // added above the raising line since then would make the check fail.
  std::istringstream source(TestSupport::ReadFile(TestSupport::SourcePath(missing.file)));
  std::string line;
  // Leaves in `line` the text of the line with number missing.line, counted from 1: for 3 it reads
  // three lines and keeps the third. For 0 it reads nothing, and the search below fails on the
  // empty text.
  for (std::uint32_t i = 0; i < missing.line && std::getline(source, line); ++i) {
  }
  EXPECT_NE(line.find("REG_LINE_TAG(\"OpenValue\")"), std::string::npos) << missing.line << ": " << line;

  Common::RegVariant decoded;
  const Common::LineTag helper =
      Common::Registry::Deserialize(u"TTypedBinaryValue", u"0000001A;AQ", decoded).GetLocation();
  EXPECT_STREQ(helper.file, missing.file);
  EXPECT_STREQ(helper.function, "Deserialize");
  EXPECT_EQ(helper.line, 0u);
  // A tag is a constant for the file plus the line. As the helper's line is 0, its tag is the bare
  // constant: if missing.line were 120, missing.tag would be greater than helper.tag by 120.
  EXPECT_EQ(helper.tag, missing.tag - missing.line) << "one constant for the file, plus the line";
}

TEST_F(KeyTree, CreateSubkeyMakesEveryMissingKeyOfThePath) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegKey> created;
  // The trailing backslash adds no empty component: two keys are created, "New" and "Deeper", and
  // the handle is for the last.
  ASSERT_TRUE(key->CreateSubkey(u"New\\Deeper\\", created).IsSuccess());
  EXPECT_EQ(Name(*created), u"Deeper");
  EXPECT_EQ(counters_.created, 2);
  auto reopened = Open(u"global\\new\\DEEPER\\");
  ASSERT_TRUE(reopened);
  // Existing keys on the path are reused.
  ASSERT_TRUE(key->CreateSubkey(u"httpproxy\\More", created).IsSuccess());
  // "httpproxy" matches the existing key, so only "More" is new and the count goes from 2 to 3.
  EXPECT_EQ(counters_.created, 3);
  EXPECT_EQ(store_->children[0]->children[1]->children.back()->name, u"More");
}

TEST_F(KeyTree, MissingKeysNameThePathAsGiven) {
  // A missing single key, a missing last component, a missing first component before a name that
  // does exist, and a path that ends in a value instead of a key. The error must give the whole
  // path in each case, not the component that failed.
  const char16_t* paths[] = {u"Nothing", u"Global\\Nothing", u"Nothing\\Global", u"Global\\language"};
  for (const char16_t* path : paths) {
    std::unique_ptr<Common::RegKey> key;
    const Common::Error error = root_->OpenSubkey(path, key);
    EXPECT_EQ(error.GetCode(), 0xBE0081u);
    EXPECT_EQ(std::u16string(error.GetWString("Key")), path);
    EXPECT_FALSE(key);
  }
}

TEST_F(KeyTree, DeletingAKeyDetachesHandlesBelowIt) {
  auto proxy = Open(u"Global\\HttpProxy");
  std::unique_ptr<Common::RegValue> port;
  ASSERT_TRUE(proxy->OpenValue(u"Port", port).IsSuccess());
  const int deletedBefore = counters_.deleted;
  ASSERT_TRUE(root_->DeleteSubkey(u"GLOBAL").IsSuccess());
  EXPECT_TRUE(store_->children.empty());
  // The values "language" and "HttpProxy" are deleted too, but were never opened, so they have no
  // node to mark.
  EXPECT_EQ(counters_.deleted - deletedBefore, 3);  // Global, HttpProxy, Port: every live node below
  std::unique_ptr<Common::RegValue> value;
  // Creating below a detached key has an error code of its own, while opening gives the same codes
  // as for a name that was never there.
  EXPECT_EQ(proxy->CreateValue(u"x", value).GetCode(), 0xBE0064u);
  EXPECT_EQ(proxy->OpenValue(u"Port", value).GetCode(), 0xBE0082u);
  std::unique_ptr<Common::RegKey> subkey;
  EXPECT_EQ(proxy->OpenSubkey(u"x", subkey).GetCode(), 0xBE0081u);
  // A detached key gives no iterator at all, not an empty one, so callers have to test the pointer
  // before they call Valid.
  EXPECT_EQ(proxy->GetValues(), nullptr);
  EXPECT_EQ(proxy->GetSubkeys(), nullptr);
  Common::RegVariant read(std::u16string(u"kept"));
  EXPECT_EQ(port->GetValue(read).GetCode(), 0xBE0062u);
  EXPECT_EQ(port->SetValue(std::u16string(u"x")).GetCode(), 0xBE0062u);
  // A failed read leaves the caller's variant as it was.
  EXPECT_TRUE(read == Common::RegVariant(std::u16string(u"kept")));
  // The name is kept.
  std::u16string name;
  EXPECT_TRUE(proxy->GetName(name).IsSuccess());
  EXPECT_EQ(name, u"HttpProxy");
}

TEST_F(KeyTree, AValueDeletedAndCreatedAgainGetsAFreshNode) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegValue> old;
  // `old` is held to the end of the test, so its detached node is still alive when the name is
  // created again. A lookup that returned that node would fail in SetValue or miss the new text.
  ASSERT_TRUE(key->OpenValue(u"language", old).IsSuccess());
  ASSERT_TRUE(key->DeleteValue(u"Language").IsSuccess());
  std::unique_ptr<Common::RegValue> fresh;
  ASSERT_TRUE(key->CreateValue(u"language", fresh).IsSuccess());
  ASSERT_TRUE(fresh->SetValue(std::u16string(u"de")).IsSuccess());
  std::unique_ptr<Common::RegValue> again;
  ASSERT_TRUE(key->OpenValue(u"language", again).IsSuccess());
  EXPECT_EQ(Text(*again), u"de");
  EXPECT_EQ(key->DeleteValue(u"nothing").GetCode(), 0xBE0082u);
}

TEST_F(KeyTree, IteratorsListOneSortInStorageOrder) {
  auto key = Open(u"Global");
  std::vector<std::u16string> values, keys;
  for (auto it = key->GetValues(); it->Valid(); it->Next()) {
    auto value = it->GetValue();
    ASSERT_TRUE(value);
    std::u16string name;
    EXPECT_TRUE(value->GetName(name).IsSuccess());
    values.push_back(name);
  }
  for (auto it = key->GetSubkeys(); it->Valid(); it->Next()) {
    auto subkey = it->GetKey();
    ASSERT_TRUE(subkey);
    keys.push_back(Name(*subkey));
  }
  // The key that lies between the two values in the store is skipped here, and "HttpProxy" shows
  // up in both lists because each sort has an entry of that name.
  EXPECT_EQ(values, (std::vector<std::u16string>{u"language", u"HttpProxy"}));
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"HttpProxy"}));

  // An iterator whose parent is deleted has no current entry.
  auto it = key->GetSubkeys();
  ASSERT_TRUE(root_->DeleteSubkey(u"Global").IsSuccess());
  EXPECT_FALSE(it->Valid());
  // Next has to be callable in this state and must not make the iterator valid again.
  it->Next();
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->GetKey(), nullptr);
}

// A null name gives the code of a missing value in the value calls and that of a missing key in
// the key calls. The store must still hold the three entries from SetUp afterwards.
TEST_F(KeyTree, NullNamesAreRefusedWithoutChangingAnything) {
  auto key = Open(u"Global");
  std::unique_ptr<Common::RegValue> value;
  std::unique_ptr<Common::RegKey> subkey;
  EXPECT_EQ(key->OpenValue(nullptr, value).GetCode(), 0xBE0082u);
  EXPECT_EQ(key->DeleteValue(nullptr).GetCode(), 0xBE0082u);
  EXPECT_EQ(key->CreateValue(nullptr, value).GetCode(), 0xBE0082u);
  EXPECT_EQ(key->OpenSubkey(nullptr, subkey).GetCode(), 0xBE0081u);
  EXPECT_EQ(key->DeleteSubkey(nullptr).GetCode(), 0xBE0081u);
  EXPECT_EQ(key->CreateSubkey(nullptr, subkey).GetCode(), 0xBE0081u);
  EXPECT_EQ(store_->children[0]->children.size(), 3u);
  EXPECT_EQ(counters_.created, 0);
}

struct SplitCase {
  const char16_t* text;
  const char16_t* head;
  const char16_t* rest;
};

// The split is at the first separator, which is dropped. Without one, the whole text is the head,
// so "abc" and "abc\" give the same result; a leading separator gives an empty head, and two
// separators leave one in the rest.
TEST(KeyTreeText, SplitPath) {
  const SplitCase cases[] = {{u"a\\b\\c", u"a", u"b\\c"}, {u"abc", u"abc", u""}, {u"abc\\", u"abc", u""},
                             {u"\\abc", u"", u"abc"},     {u"", u"", u""},       {u"\\\\", u"", u"\\"}};
  for (const auto& c : cases) {
    std::u16string head, rest;
    Common::Registry::SplitPath(c.text, head, rest, u'\\');
    EXPECT_EQ(head, c.head) << Common::ToUtf8(c.text);
    EXPECT_EQ(rest, c.rest) << Common::ToUtf8(c.text);
    // In place, as callers walk a path.
    std::u16string path = c.text;
    // Here `path` is both input and output, so writing the rest must not disturb the head: "a\b\c"
    // has to give "a" and leave "b\c" in `path`.
    Common::Registry::SplitPath(path, head, path, u'\\');
    EXPECT_EQ(head, c.head);
    EXPECT_EQ(path, c.rest);
  }
}

TEST(KeyTreeText, CaseInsensitiveComparisonIsTheSameInEveryLocale) {
  // The default locale belongs to the whole process, so it is copied here and put back at the end;
  // otherwise later tests would run in a Turkish locale.
  const std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  for (const char* locale : {"en_US", "tr_TR", "az", "lt"}) {
    uloc_setDefault(locale, &status);
    // CICompare returns true for equal texts, unlike comparison functions that return 0.
    EXPECT_TRUE(CICompare(u"kINFO", u"kinfo")) << locale;
    EXPECT_TRUE(CICompare(u"vIstanbul", u"vistanbul")) << locale;
    EXPECT_TRUE(CICompare(u"v\u00C9t\u00E9", u"v\u00E9T\u00C9")) << locale;
    EXPECT_FALSE(CICompare(u"kinfo", u"vinfo")) << locale;
    // A text that is only the beginning of the other does not match.
    EXPECT_FALSE(CICompare(u"ka", u"kab")) << locale;
  }
  // What upper-casing in the default locale would have done.
  uloc_setDefault("tr_TR", &status);
  std::u16string upper = u"info";
  Common::ConvertToUpperCase(upper);
  // In Turkish the i becomes a capital with a dot, so the result is not "INFO". This also shows
  // that setting the locale had an effect.
  EXPECT_NE(upper, u"INFO");
  uloc_setDefault(saved.c_str(), &status);
}

}  // namespace
