/*
 * Stores a language in a registry kept under a temporary folder and checks which language list
 * comes from reading it back. The fixture opens the folder, builds a view factory over it and
 * wraps that factory in a reader, which the tests pass to InitLanguage or LoadLocale. InitLanguage
 * changes a list that outlives the call, so SetUp first switches it to "it", and a refused value
 * shows as that list left unchanged.
 */
#include "core/common/resources/stored_language.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/registry/linux/reg_view.h"
#include "core/common/resources/language.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_dir.h"
#include "tests/support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

// A registry whose views are built over a temporary folder in place of the file-system root.
class StoredLanguage : public testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<rio_dir> files(OpenOSFiles());
    ASSERT_TRUE(files);
    folder_.reset(files->OpenDir(Common::FromUtf8(dir_.path()).c_str()));
    ASSERT_TRUE(folder_);
    // The factory captures only this raw pointer, so folder_ must stay open for as long as view_
    // is used.
    rio_dir* folder = folder_.get();
    view_ = [folder](std::unique_ptr<Common::RegKey>& key, Common::RegRoot root) {
      return Common::Registry::CreateRegistryOnFolder(key, root, folder);
    };
    reader_ = [this](Common::RegRoot root, const char16_t* path, const char16_t* name, Common::RegVariant& value) {
      return Common::Registry::ReadVarValue(view_, root, path, name, value);
    };
    // A known list to compare with.
    ASSERT_TRUE(ResourceApi::SwitchLanguage("it"));
  }

  // The key file of "SOFTWARE\Orvelin\Global" with the given value elements, written by hand.
  void StoreKeyFile(const std::string& values) {
    const std::string folder = dir_.path() + "/Library/Application Support/Orvelin/Registry";
    TestSupport::RunCommand("mkdir -p " + TestSupport::ShellQuote(folder));
    TestSupport::WriteFile(folder + "/Global.config",
                           "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<registry name=\"Global\">\r\n" +
                               values + "</registry>\r\n");
  }
  void StoreText(const std::string& locale) {
    // Text stands in double quotes inside the element, while the number in
    // UnusableValuesKeepTheList has none.
    StoreKeyFile("\t<value name=\"language\" type=\"TString\">\"" + locale + "\"</value>\r\n");
  }

  // Members are destroyed from last to first, so the reader and the factory go before the folder
  // they use, and the open folder goes before the temporary directory.
  TestSupport::TempDir dir_;
  std::unique_ptr<rio_dir> folder_;
  Common::Registry::ViewFactory view_;
  Common::Detail::RegistryValueReader reader_;
};

TEST_F(StoredLanguage, StoredLocaleIsApplied) {
  StoreText("pt_BR");
  EXPECT_TRUE(Common::Detail::InitLanguage(reader_));
  EXPECT_EQ(Common::GetLanguageList(), Strings{"pt_BR"});  // exactly that one, no fallback
  // The region is dropped here and de-AT becomes plain de, whereas pt_BR above was kept whole.
  StoreText("de-AT");
  EXPECT_TRUE(Common::Detail::InitLanguage(reader_));
  EXPECT_EQ(Common::GetLanguageList(), Strings{"de"});
}

TEST_F(StoredLanguage, ValueWrittenThroughTheRegistry) {
  ASSERT_TRUE(Common::Registry::WriteValue(view_, HKEY_LOCAL_MACHINE, Common::LANGUAGE_REGISTRY_KEY,
                                           Common::LANGUAGE_REGISTRY_VALUE, Common::RegVariant(std::u16string(u"es")))
                  .IsSuccess());
  EXPECT_TRUE(Common::Detail::InitLanguage(reader_));
  EXPECT_EQ(Common::GetLanguageList(), Strings{"es"});
}

TEST_F(StoredLanguage, UnusableValuesKeepTheList) {
  // The row without a registry must come first, because a key file stays in the folder until a
  // later row overwrites it.
  const std::pair<const char*, std::string> cases[] = {
      {"no registry at all", ""},
      {"no value", "\t<value name=\"other\" type=\"TString\">\"de\"</value>\r\n"},
      {"longer than 7 bytes", "\t<value name=\"language\" type=\"TString\">\"zh_Hant_TW\"</value>\r\n"},
      {"a number", "\t<value name=\"language\" type=\"Tdword\">7</value>\r\n"},
      {"empty", "\t<value name=\"language\" type=\"TString\">\"\"</value>\r\n"},
      {"one character", "\t<value name=\"language\" type=\"TString\">\"d\"</value>\r\n"},
  };
  for (const auto& [what, values] : cases) {
    SCOPED_TRACE(what);
    if (!values.empty()) StoreKeyFile(values);
    EXPECT_FALSE(Common::Detail::InitLanguage(reader_));
    EXPECT_EQ(Common::GetLanguageList(), Strings{"it"});
  }
}

TEST_F(StoredLanguage, LoadLocaleNeedsRoomForTheNul) {
  StoreText("de_AT");
  char buffer[8] = "xxxxxxx";
  // Five characters and the NUL need 6 bytes. A size of 5 is refused with the buffer untouched,
  // not filled with a shortened name.
  EXPECT_FALSE(Common::Detail::LoadLocale(reader_, buffer, 5));
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_TRUE(Common::Detail::LoadLocale(reader_, buffer, 6));
  EXPECT_STREQ(buffer, "de_AT");
}

}  // namespace
