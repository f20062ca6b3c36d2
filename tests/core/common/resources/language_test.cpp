/*
 * Checks how locale names are mapped, how preferred languages are read from environment variables,
 * how localized files are picked from an archive, and how subscribers hear of a language switch.
 * Mapping and detection are called in the test process with variables set through Environment,
 * while the finished language list is checked by running resource_probe as a new process.
 * LocalizedFiles packs a small tree with root, zh and de entries and reads it back through
 * OpenZipFile. SwitchLanguage changes a list shared by the whole process, so tests that use it
 * first switch to a known language or choose their target by the current list.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/resources/language.h"
#include "core/file/unix/posix_file.h"
#include "core/file/zipfile.h"
#include "platform/preferred_languages.h"
#include "tests/support/posix_files.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;
using Strings = std::vector<std::string>;

using TestSupport::OwnedFile;

// The new OwnedFile is handed over to OpenZipFile and nothing here deletes it. A failed open
// passes null on instead of wrapping the descriptor -1.
std::unique_ptr<si_dir> OpenArchive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return std::unique_ptr<si_dir>(OpenZipFile(fd < 0 ? nullptr : new OwnedFile(fd)));
}

std::string ReadAll(si_file* file) { return TestSupport::ReadAll(file, 256); }

// Sets the locale variables for the life of the object (the others of them unset) and puts the old
// values back.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<const char*, const char*>>& values) {
    // All five are unset first, because a value inherited from the shell that started the tests
    // would change cases that do not mention the variable.
    for (const char* name : {"ORVELIN_LANGUAGE_LIST", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
      scoped_.push_back(std::make_unique<TestSupport::ScopedVariable>(name, std::nullopt));
    // A name given here gets a second entry on top of the unsetting one: undoing LANG first brings
    // back "unset", then the value from before the object.
    for (const auto& [name, value] : values)
      scoped_.push_back(std::make_unique<TestSupport::ScopedVariable>(name, std::string(value)));
  }
  ~Environment() {
    // The later settings first, so each name ends as it was before the object.
    while (!scoped_.empty()) scoped_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<TestSupport::ScopedVariable>> scoped_;
};

TEST(Language, ToSupportedLocale) {
  // A known region picks a regional locale (zh_HK gives zh_TW, en_UK gives en_GB); other names
  // here fall to their two-letter language, so en_US gives en and ptX gives pt. Case counts, as
  // zh_tw gives plain zh, and a single letter gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"zh_Hant_TW", "zh_TW"}, {"zh_Hans_CN", "zh"}, {"zh_HK", "zh_TW"}, {"zh_MO_x", "zh_TW"},
      {"en_UK", "en_GB"},      {"en_GB", "en_GB"},   {"en_US", "en"},    {"es_ES", "es"},
      {"es_MX", "es_MX"},      {"pt_BR", "pt_BR"},   {"pt_PT", "pt"},    {"ptX", "pt"},
      {"zh_tw", "zh"},         {"de", "de"},         {"d", ""},          {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Common::ToSupportedLocale(name), expected) << name;
  EXPECT_EQ(Common::ToSupportedLocale(nullptr), "");
  // A fallback leads from a region to the bare language, but es goes the other way, to es_ES. An
  // empty string means there is none, as for pt.
  EXPECT_EQ(Common::GetFallbackLocale("zh_TW"), "zh");
  EXPECT_EQ(Common::GetFallbackLocale("es"), "es_ES");
  EXPECT_EQ(Common::GetFallbackLocale("pt_BR"), "pt");
  EXPECT_EQ(Common::GetFallbackLocale("pt"), "");
}

TEST(Language, PreferredLanguagesFollowTheLocaleVariables) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    Strings expected;
  };
  // LC_ALL beats LC_MESSAGES, which beats LANG. The encoding or modifier is cut off and the
  // underscore becomes a hyphen, so de_AT.UTF-8 gives de-AT. Where LANGUAGE counts, it supplies
  // the whole list, and the empty piece in pt_BR:es::en is skipped.
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "de_AT.UTF-8"}}, {"de-AT"}},
      {{{"LANG", "de_AT.UTF-8"}, {"LC_MESSAGES", "fr_FR@euro"}}, {"fr-FR"}},
      {{{"LANG", "de_AT"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT"}}, {"it-IT"}},
      {{{"LANG", "pt_BR.UTF-8"}, {"LANGUAGE", "pt_BR:es::en"}}, {"pt-BR", "es", "en"}},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}},  // LANGUAGE counts only outside the C locale
      {{{"LANGUAGE", "de"}}, {}},
      {{{"LC_ALL", "POSIX"}}, {}},
  };
  for (const Case& c : cases) {
    Environment env(c.env);
    // The first case has no variables at all, so element 0 may be read for the message only after
    // the check for empty.
    EXPECT_EQ(Platform::PreferredLanguages(), c.expected) << (c.env.empty() ? "" : c.env[0].second);
  }
}

TEST(Language, AutodetectLocales) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    Strings expected;
  };
  // ORVELIN_LANGUAGE_LIST comes before the language of LANG, and its pieces may use a hyphen or an
  // underscore. A bare language follows the regional locales of its run: pt_BR;es_MX gives pt_BR,
  // pt, es_MX, es. Duplicates and empty names are still in this result; ";" gives three empty
  // strings here, while the finished list printed by the probe is just en.
  const Case cases[] = {
      {{{"ORVELIN_LANGUAGE_LIST", "de-AT;fr"}, {"LANG", "en_US.UTF-8"}}, {"de", "fr", "en"}},
      {{{"LANGUAGE", "pt-BR:es"}, {"LANG", "pt_BR.UTF-8"}}, {"pt_BR", "pt", "es"}},
      {{{"ORVELIN_LANGUAGE_LIST", "zh-TW;ja"}}, {"zh_TW", "zh", "ja"}},
      {{{"ORVELIN_LANGUAGE_LIST", "pt_BR;es_MX"}}, {"pt_BR", "pt", "es_MX", "es"}},
      {{{"ORVELIN_LANGUAGE_LIST", "zh_HK;zh_Hant;zh"}}, {"zh_TW", "zh_TW", "zh", "zh"}},
      {{{"ORVELIN_LANGUAGE_LIST", ";"}}, {"", "", ""}},  // the bare language of an empty run is empty
      {{{"ORVELIN_LANGUAGE_LIST", "x"}, {"LANG", "C"}}, {"", ""}},
  };
  for (const Case& c : cases) {
    Environment env(c.env);
    EXPECT_EQ(Common::AutodetectLocales(), c.expected) << c.env[0].second;
  }
  // A piece longer than the locale buffer is cut, which leaves its mapping as it is.
  const std::string longPiece = "zh_Hant" + std::string(100, 'x');
  Environment env(std::vector<std::pair<const char*, const char*>>{{"ORVELIN_LANGUAGE_LIST", longPiece.c_str()}});
  EXPECT_EQ(Common::AutodetectLocales(), (Strings{"zh_TW", "zh"}));
}

// The language list is built once per process: each case runs the probe in an environment of its own.
TEST(Language, ListBuiltFromTheEnvironment) {
  const std::string probe = TestSupport::BinaryPath("tests/resource_probe");
  // The finished list goes a step beyond AutodetectLocales: for pt-BR:es that one ends in es,
  // while here es_ES, the fallback of es, is added. With no usable name the list is en alone.
  const std::pair<const char*, const char*> cases[] = {
      {"ORVELIN_LANGUAGE_LIST='de-AT;fr' LANG=en_US.UTF-8", "de,fr,en"},
      {"LANGUAGE=pt-BR:es LANG=pt_BR.UTF-8", "pt_BR,pt,es,es_ES"},
      {"ORVELIN_LANGUAGE_LIST=es LANG=C", "es,es_ES"},
      {"ORVELIN_LANGUAGE_LIST='zh_TW;zh' LANG=C", "zh_TW,zh"},
      {"ORVELIN_LANGUAGE_LIST=';' LANG=C", "en"},
      {"LANG=C", "en"},
  };
  for (const auto& [env, expected] : cases) {
    int status = 0;
    // The assignments reach the shell unquoted, so a value with a semicolon carries its own
    // quotes; without them the shell would end the command there.
    const std::string out =
        RunCommand("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u ORVELIN_LANGUAGE_LIST " + std::string(env) + " " +
                       ShellQuote(probe) + " languages",
                   &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string(expected) + "\n") << env;
  }
}

// Each entry's content names its own place, such as "zh both", so the text read proves which entry
// was opened. There is no de entry for only_zh.txt, and root.txt exists in the root alone.
class LocalizedFiles : public testing::Test {
 protected:
  void SetUp() override {
    RunCommand("mkdir -p " + ShellQuote(dir_ / "m/zh") + " " + ShellQuote(dir_ / "m/de"));
    TestSupport::WriteFile(dir_ / "m/only_zh.txt", "root only_zh");
    TestSupport::WriteFile(dir_ / "m/zh/only_zh.txt", "zh only_zh");
    TestSupport::WriteFile(dir_ / "m/de/both.txt", "de both");
    TestSupport::WriteFile(dir_ / "m/zh/both.txt", "zh both");
    TestSupport::WriteFile(dir_ / "m/both.txt", "root both");
    TestSupport::WriteFile(dir_ / "m/root.txt", "root root");
    int status = 0;
    // Packed from inside m, so entry names begin with zh/ or de/, and written one folder up,
    // outside the tree being packed.
    RunCommand("cd " + ShellQuote(dir_ / "m") + " && zip -q -r ../m.zip .", &status);
    ASSERT_EQ(status, 0);
    zip_ = OpenArchive(dir_ / "m.zip");
    ASSERT_TRUE(zip_);
  }

  // "locale:content" of the file that serves `name`.
  std::string Served(const char* name, unsigned size = 16) {
    // The buffer holds 16 characters whatever `size` says, so callers must not pass more. A size
    // of 2 leaves room for "d" and the NUL. The initial text would show in the result if a
    // successful open wrote no locale.
    char locale[16] = "unchanged";
    std::unique_ptr<si_file> file(Common::OpenLocalizedDataFile(zip_.get(), name, locale, size));
    if (!file) return "none";
    return std::string(locale) + ":" + ReadAll(file.get());
  }

  TestSupport::TempDir dir_;
  // Declared after dir_, so the archive is destroyed before the folder it was opened from.
  std::unique_ptr<si_dir> zip_;
};

TEST_F(LocalizedFiles, OpenFileByLocale) {
  std::unique_ptr<si_file> file(Common::OpenFileByLocale(zip_.get(), "both.txt", "de"));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(file.get()), "de both");
  // "en" stands for the root entries; the archive has no en folder.
  file.reset(Common::OpenFileByLocale(zip_.get(), "both.txt", "en"));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(file.get()), "root both");
  // An explicit locale has no fallback: de lacks root.txt, and the root entry is not tried.
  // OpenLocalizedDataFile is the one that goes on to the root.
  EXPECT_EQ(Common::OpenFileByLocale(zip_.get(), "root.txt", "de"), nullptr);
  EXPECT_EQ(Common::OpenFileByLocale(zip_.get(), "root.txt", ""), nullptr);
  EXPECT_EQ(Common::OpenFileByLocale(zip_.get(), "root.txt", nullptr), nullptr);
  EXPECT_EQ(Common::OpenFileByLocale(nullptr, "root.txt", "en"), nullptr);
}

TEST_F(LocalizedFiles, FirstLocaleOfTheListServes) {
  ASSERT_TRUE(ResourceApi::SwitchLanguage("de"));
  EXPECT_EQ(Served("both.txt"), "de:de both");
  // The list holds de alone, so the zh entry is passed over and the root one serves, reported as
  // en.
  EXPECT_EQ(Served("only_zh.txt"), "en:root only_zh");
  EXPECT_EQ(Served("both.txt", 2), "d:de both");
  EXPECT_EQ(Served("missing.txt"), "none");
  ASSERT_TRUE(ResourceApi::SwitchLanguage("zh-TW"));  // the hyphen is not converted here
  EXPECT_EQ(Common::GetLanguageList(), Strings{"zh"});
  EXPECT_EQ(Served("only_zh.txt"), "zh:zh only_zh");
  EXPECT_EQ(Served("root.txt"), "en:root root");
}

TEST_F(LocalizedFiles, ListOfSeveralLocales) {
  // The list zh_TW, zh is built from the environment, in a process of its own.
  for (const auto& [name, expected] : {std::pair<const char*, const char*>{"only_zh.txt", "zh:zh only_zh\n"},
                                       {"root.txt", "en:root root\n"}}) {
    // The archive has no zh_TW folder, so only_zh.txt comes from zh, the next locale in the list.
    EXPECT_EQ(RunCommand("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES ORVELIN_LANGUAGE_LIST=zh_TW LANG=C " +
                         ShellQuote(TestSupport::BinaryPath("tests/resource_probe")) + " open " +
                         ShellQuote(dir_ / "m.zip") + " " + name),
              expected);
  }
}

// The callbacks take no arguments, so they leave their traces in globals that each test resets
// before use.
int calls[2];
void First() { ++calls[0]; }
void Second() { ++calls[1]; }
std::string order;
void RecordA() { order += "A"; }
void RecordB() { order += "B"; }
void SubscribesB() {
  order += "S";
  ResourceApi::SubscribeLanguageEvents(RecordB);
}

TEST(LanguageSwitch, SubscribersAreToldOfRealChangesOnly) {
  // A known start: fr_FR below counts as no change only if the list already holds fr.
  ASSERT_TRUE(ResourceApi::SwitchLanguage("fr"));
  std::fill(std::begin(calls), std::end(calls), 0);
  ResourceApi::SubscribeLanguageEvents(First);
  ResourceApi::SubscribeLanguageEvents(First);
  EXPECT_EQ(calls[0], 1);  // called at once, and only once
  ResourceApi::SubscribeLanguageEvents(Second);
  EXPECT_TRUE(ResourceApi::SwitchLanguage("fr_FR"));  // maps to fr, the list as it is
  EXPECT_EQ(calls[0], 1);
  EXPECT_TRUE(ResourceApi::SwitchLanguage("pt-BR"));  // "pt" (hyphen), a change
  EXPECT_EQ(Common::GetLanguageList(), Strings{"pt"});
  EXPECT_EQ(calls[0], 2);
  EXPECT_EQ(calls[1], 2);
  // A name that maps to no locale is refused, and the list stays as it was.
  EXPECT_FALSE(ResourceApi::SwitchLanguage("x"));
  EXPECT_FALSE(ResourceApi::SwitchLanguage(nullptr));
  EXPECT_EQ(Common::GetLanguageList(), Strings{"pt"});
  ResourceApi::UnsubscribeLanguageEvents(First);
  EXPECT_TRUE(ResourceApi::SwitchLanguage("es_MX"));
  EXPECT_EQ(Common::GetLanguageList(), Strings{"es_MX"});  // no fallback added
  EXPECT_EQ(calls[0], 2);
  EXPECT_EQ(calls[1], 3);
  ResourceApi::UnsubscribeLanguageEvents(Second);
}

TEST(LanguageSwitch, SubscriberAddedDuringAFirstCallComesFirst) {
  order.clear();
  ResourceApi::SubscribeLanguageEvents(RecordA);
  ResourceApi::SubscribeLanguageEvents(SubscribesB);
  // RecordB was subscribed and called while SubscribesB was still in its own first call.
  // SubscribesB joins the list only after that call returns, so later switches run A, B, S. Its
  // repeated subscription of RecordB then adds no second B.
  EXPECT_EQ(order, "ASB");
  order.clear();
  // The target has to differ from the current list, since a switch to the same language calls
  // nobody.
  ASSERT_TRUE(ResourceApi::SwitchLanguage(Common::GetLanguageList() == Strings{"it"} ? "ja" : "it"));
  EXPECT_EQ(order, "ABS");
  for (auto callback : {RecordA, RecordB, SubscribesB}) ResourceApi::UnsubscribeLanguageEvents(callback);
  order.clear();
  ASSERT_TRUE(ResourceApi::SwitchLanguage(Common::GetLanguageList() == Strings{"it"} ? "ja" : "it"));
  EXPECT_EQ(order, "");
}

}  // namespace
