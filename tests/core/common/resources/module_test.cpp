// The process-wide resource module and translated message tables, seen from a program copied as
// "tool" beside (or into) a "tool.dat" made at test time.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/resources/resource_api.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ReadFile;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;
using TestSupport::WriteFile;

// One message in both languages; which of them the probe prints tells which table served the
// lookup.
const char English[] = "The specified file does not exist.";
const char German[] = "Die angegebene Datei existiert nicht.";

std::string EnglishTable() { return ReadFile(TestSupport::BinaryPath("generated/enterprise/installer/mac/onramp/msg/onramp.msg")); }

// Uses EXPECT because ASSERT cannot return from a function with a result. A failing command is
// therefore reported, and the test goes on with whatever output there was.
std::string Sh(const std::string& command) {
  int status = 0;
  std::string out = RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// Copied with memcpy because the bytes of a string need not be aligned for a 32-bit read. Nothing
// checks the range: `at` + 4 must not exceed the size of the table.
std::uint32_t Word(const std::string& table, std::size_t at) {
  std::uint32_t w;
  std::memcpy(&w, table.data() + at, 4);
  return w;
}
// Overwrites four bytes in place and never grows the table, with the same precondition on `at` as
// Word.
void SetWord(std::string& table, std::size_t at, std::uint32_t value) { std::memcpy(table.data() + at, &value, 4); }

// Stage collects files under m, Install packs them and copies the probe, and Tool runs it. The
// order matters, as Install packs what is staged at that moment and later changes need another
// Install. Each run of the tool is a new process, so its module, language list and table start
// afresh.
class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    german_ = Sh("unzip -p " + ShellQuote(TestSupport::BinaryPath("tests/resource_test.dat")) + " de/onramp.msg");
    // Pins the second word of an intact table, the one that the "verifier 1776" case below raises
    // by one.
    ASSERT_EQ(Word(german_, 4), 1775u);
    Stage("onramp.msg", EnglishTable());
    Stage("de/onramp.msg", german_);
  }

  // A file of the module to be made.
  void Stage(const std::string& name, const std::string& content) {
    const std::string path = dir_ / ("m/" + name);
    // Creates the parent folder, which de/onramp.msg needs; for a plain name this is m itself.
    Sh("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
    WriteFile(path, content);
  }

  // The probe as `folder`/`exe`, and the staged files as the module `folder`/`module`.
  std::string Install(const std::string& folder = "bin", const std::string& exe = "tool",
                      const std::string& module = "tool.dat") {
    const std::string target = dir_ / folder;
    Sh("mkdir -p " + ShellQuote(target) + " && cp " + ShellQuote(TestSupport::BinaryPath("tests/resource_probe")) +
       " " + ShellQuote(target + "/" + exe));
    // The old archive is removed first, since zip adds to an existing file and entries of an
    // earlier Install could linger. Packing from inside m keeps the entry names relative to the
    // module's root.
    Sh("rm -f " + ShellQuote(dir_ / "module.zip") + " && cd " + ShellQuote(dir_ / "m") + " && zip -q -r " +
       ShellQuote(dir_ / "module.zip") + " .");
    // An empty module name installs the probe alone, yet module.zip is still left in dir_, where a
    // test can take it from.
    if (!module.empty()) {
      const std::string path = target + "/" + module;
      // The module may lie in another folder, as with ../Resources/tool.dat; `target` already
      // exists here, so the ".." can be resolved.
      Sh("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))) + " && cp " + ShellQuote(dir_ / "module.zip") +
         " " + ShellQuote(path));
    }
    return target + "/" + exe;
  }

  // Runs the tool in a clean locale environment plus `env`.
  std::string Tool(const std::string& tool, const std::string& env, const std::string& arguments) {
    // `env` follows LANG=C, so an assignment such as LANG=de_DE.UTF-8 overrides it. Both `env` and
    // `arguments` go to the shell as they are, so callers quote what needs quoting.
    return Sh("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u ORVELIN_LANGUAGE_LIST LANG=C " + env + " " +
              ShellQuote(tool) + " " + arguments);
  }

  TestSupport::TempDir dir_;
  std::string german_;
};

TEST_F(ModuleTest, FirstLookupLoadsTheTableOfTheLanguage) {
  const std::string tool = Install();
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "text"), std::string(German) + " errno=4321\n");
  EXPECT_EQ(Tool(tool, "LANG=de_DE.UTF-8", "text"), std::string(German) + " errno=4321\n");
  // The module holds no fr table, so the English one serves.
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=fr", "text"), std::string(English) + " errno=4321\n");
  EXPECT_EQ(Tool(tool, "", "text"), std::string(English) + " errno=4321\n");
  // Other German texts, one with a non-ASCII letter.
  EXPECT_NE(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "text").find("Die"), std::string::npos);
}

TEST_F(ModuleTest, WithoutModuleTheBuiltInTableServes) {
  const std::string tool = Install("bin", "tool", "");
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "text file consumer_eula.rtf"),
            std::string(English) + " errno=4321\nnone\n");
}

TEST_F(ModuleTest, DamagedOrForeignTablesFallBackToEnglish) {
  struct Case {
    const char* what;
    void (*damage)(std::string& table);
  };
  // Word 0 is the size of the table in bytes and word 1 the verifier; from offset 8 on come 4-byte
  // cells with the offsets of the texts. Cell 40 is thus at 8 + 4 * 40 = 168; set to the table's
  // size, it points just past the end. Each case starts from the intact German table and damages
  // one thing.
  const Case cases[] = {
      {"verifier 1776", [](std::string& t) { SetWord(t, 4, 1776); }},
      {"size word one more", [](std::string& t) { SetWord(t, 0, Word(t, 0) + 1); }},
      {"size word one less", [](std::string& t) { SetWord(t, 0, Word(t, 0) - 1); }},
      {"shorter than 8 bytes", [](std::string& t) { t = t.substr(0, 6); }},
      {"cell outside the table", [](std::string& t) { SetWord(t, 8 + 4 * 40, static_cast<std::uint32_t>(t.size())); }},
      {"cell at an odd offset", [](std::string& t) { SetWord(t, 8 + 4 * 40, Word(t, 8 + 4 * 40) + 1); }},
      {"cell into the cells", [](std::string& t) { SetWord(t, 8, 4); }},
      {"last text without its NUL", [](std::string& t) {
         // Every text ends in NUL; cut the last NUL off and the size word with it.
         t.resize(t.size() - 2);
         // The size word has to agree with the shortened table, or the size check would refuse it
         // before the missing NUL mattered.
         SetWord(t, 0, static_cast<std::uint32_t>(t.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = german_;
    c.damage(table);
    Stage("de/onramp.msg", table);
    // Packs the module again, now with the damaged table.
    const std::string tool = Install();
    EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "text"), std::string(English) + " errno=4321\n");
  }
}

TEST_F(ModuleTest, TextsFetchedBeforeASwitchStayReadable) {
  const std::string tool = Install();
  // The probe carries out its words in order within one process: keep remembers a German text, and
  // kept prints it after the switch to fr has replaced the table. The old table must therefore
  // stay in memory, since callers may still hold its texts.
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "keep switch fr text kept switch fr languages"),
            "switched\n" + std::string(English) + " errno=4321\n" + German + "\nswitched\nfr\n");
  // de-AT maps to de, so the switch loads the German table after the English text was already
  // looked up.
  EXPECT_EQ(Tool(tool, "", "text switch de-AT text"),
            std::string(English) + " errno=4321\nswitched\n" + German + " errno=4321\n");
}

TEST_F(ModuleTest, ModuleFoundWhereverTheExecutableWasStartedFrom) {
  const std::string tool = Install();
  const std::string folder = dir_ / "bin";
  // A relative start, a change of folder before the first lookup, and a misleading argv[0].
  EXPECT_EQ(Sh("cd " + ShellQuote(folder) + " && ORVELIN_LANGUAGE_LIST=de ./tool chdir / text"),
            std::string(German) + " errno=4321\n");
  // With exec -a, bash starts the tool under an argv[0] that names no existing file, so a module
  // searched for by that name would not be found.
  EXPECT_EQ(Sh("cd / && ORVELIN_LANGUAGE_LIST=de bash -c 'exec -a /nonexistent/tool " + ShellQuote(tool) +
               " text'"),
            std::string(German) + " errno=4321\n");
  // A path with non-ASCII characters.
  const std::string unicode = Install("b.dir/Ünïcode ü", "tool.bin", "tool.dat");
  // The extension of tool.bin is replaced to give tool.dat, while the dot in the folder name b.dir
  // must be left alone.
  EXPECT_EQ(Tool(unicode, "ORVELIN_LANGUAGE_LIST=de", "text"), std::string(German) + " errno=4321\n");
}

TEST_F(ModuleTest, ThreadsStillLookingUpWhileTheProgramExits) {
  // Texts, the module, the language list and interned strings are never destroyed, so threads that
  // use them while main returns find them intact.
  const std::string tool = Install();
  // Sh also requires exit status 0, so a crash after "exiting" was printed still fails the test.
  for (const char* languages : {"ORVELIN_LANGUAGE_LIST=de", ""})
    EXPECT_EQ(Tool(tool, languages, "busy-exit"), "exiting\n") << languages;
}

TEST_F(ModuleTest, ModuleAmongTheBundleResourcesOrInTheExecutable) {
  // The program is named Tool and the module tool.dat, and it must still be found in the bundle's
  // Resources folder.
  const std::string bundled = Install("X.app/Contents/MacOS", "Tool", "../Resources/tool.dat");
  EXPECT_EQ(Tool(bundled, "ORVELIN_LANGUAGE_LIST=de", "text"), std::string(German) + " errno=4321\n");
  // Not a bundle: the resources folder is not looked at.
  const std::string loose = Install("Y/Contents/MacOS", "Tool", "../Resources/Tool.dat");
  EXPECT_EQ(Tool(loose, "ORVELIN_LANGUAGE_LIST=de", "text"), std::string(English) + " errno=4321\n");

  // A zip keeps its directory at the end, so an archive can follow the bytes of a program.
  const std::string appended = Install("appended", "tool", "");
  Sh("cat " + ShellQuote(dir_ / "module.zip") + " >> " + ShellQuote(appended));
  EXPECT_EQ(Tool(appended, "ORVELIN_LANGUAGE_LIST=de", "text"), std::string(German) + " errno=4321\n");
}

TEST_F(ModuleTest, FilesOfTheModuleThroughZipDataFileOpen) {
  Stage("consumer_eula.rtf", "{\\rtf1 English}");
  Stage("de/consumer_eula.rtf", "{\\rtf1 Deutsch}");
  const std::string tool = Install();
  // The number is the size in bytes. The German file also has 15, so the text and not the size
  // tells the two apart.
  EXPECT_EQ(Tool(tool, "", "file consumer_eula.rtf"), "15:{\\rtf1 English}\n");
  // Names are matched without regard to case; a missing name and one with non-ASCII letters both
  // give none.
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "file CONSUMER_EULA.RTF file missing.rtf file ünï.rtf"),
            "15:{\\rtf1 Deutsch}\nnone\nnone\n");
}

TEST_F(ModuleTest, IcuDataHooks) {
  const std::string package = ResourceApi::IcuDataPackageName();
  // ICU names its data package icudt, the major version and l for little-endian, so major version
  // 74 gives icudt74l. Taking two characters also drops the newline of the command's output.
  EXPECT_EQ(package, "icudt" + Sh("pkg-config --modversion icu-uc | cut -d. -f1").substr(0, 2) + "l");
  Stage("coll_root.res", std::string(100, 'r'));
  Stage("de/coll_root.res", std::string(120, 'd'));
  Stage(package + ".dat", std::string(5000, 'p'));
  Stage("small.res", std::string(23, 's'));
  Stage("least.res", std::string(24, 's'));
  const std::string tool = Install();
  const std::string item = "./" + package + "/";
  // The slash in an item name becomes an underscore, so coll/root.res is served by coll_root.res
  // with its 100 bytes. An entry of 24 bytes is accepted and one of 23 refused. The package under
  // /usr/share is refused although the module holds a file of that name.
  EXPECT_EQ(Tool(tool, "",
                 "icu " + item + "coll/root.res icu ./" + package + ".dat icu /usr/share/" + package +
                     ".dat icu " + item + "small.res icu " + item + "least.res icu " + item + "none.res"),
            "100\n5000\nrefused\nrefused\n24\nrefused\n");
  // ICU items follow the language as well: the 120 bytes are those of the entry under de/.
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "icu " + item + "coll/root.res"), "120\n");
}

// The stored language replaces the detected one at start-up and reloads the table; building the
// registry view looks texts up first, which loads the detected language's table.
TEST_F(ModuleTest, StoredLanguageReloadsTheTable) {
  const std::string tool = Install();
  const std::string registry = dir_ / "root/Library/Application Support/Orvelin/Registry";
  Sh("mkdir -p " + ShellQuote(registry));
  WriteFile(registry + "/Global.config",
            "<registry name=\"Global\"><value name=\"language\" type=\"TString\">\"de\"</value></registry>");
  // The clean environment detects no German, so the German text can only come from the stored
  // value.
  EXPECT_EQ(Tool(tool, "", "init-from " + ShellQuote(dir_ / "root") + " text languages"),
            "applied\n" + std::string(German) + " errno=4321\nde\n");
  // The English text fetched before the stored language was applied stays readable after the
  // reload.
  EXPECT_EQ(Tool(tool, "", "keep init-from " + ShellQuote(dir_ / "root") + " kept"), "applied\n" + std::string(English) + "\n");
  WriteFile(registry + "/Global.config",
            "<registry name=\"Global\"><value name=\"language\" type=\"TString\">\"zh_Hant_TW\"</value></registry>");
  // When the stored name is not applied, the detected language and its table stay in use.
  EXPECT_EQ(Tool(tool, "ORVELIN_LANGUAGE_LIST=de", "init-from " + ShellQuote(dir_ / "root") + " text languages"),
            "not applied\n" + std::string(German) + " errno=4321\nde\n");
}

TEST_F(ModuleTest, ThreadsShareOneModule) {
  const std::string tool = Install();
  // A race shows only by chance, hence several rounds, each in a new process that has not opened
  // the module yet.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(Tool(tool, "", "threads"), "one module\n");
}

// The modules the build makes hold the programs' message files and the installer's agreement.
TEST(BuiltModules, HoldTheMessageFilesAndTheAgreement) {
  const std::string onramp = TestSupport::BinaryPath("enterprise/installer/mac/onramp.dat");
  const std::string offramp = TestSupport::BinaryPath("enterprise/installer/mac/offramp.dat");
  // The full list is compared, so a surplus entry fails as well; sorting makes the order inside
  // the archive irrelevant.
  EXPECT_EQ(Sh("unzip -Z1 " + ShellQuote(onramp) + " | sort"), "consumer_eula.rtf\nonramp.msg\n");
  EXPECT_EQ(Sh("unzip -Z1 " + ShellQuote(offramp)), "msp_mac_offramp.msg\n");
  EXPECT_EQ(Sh("unzip -p " + ShellQuote(onramp) + " onramp.msg"), EnglishTable());
  EXPECT_EQ(Sh("unzip -p " + ShellQuote(offramp) + " msp_mac_offramp.msg"),
            ReadFile(TestSupport::BinaryPath("generated/enterprise/installer/mac/offramp/msg/msp_mac_offramp.msg")));
  EXPECT_EQ(Sh("unzip -p " + ShellQuote(onramp) + " consumer_eula.rtf"),
            ReadFile(TestSupport::SourcePath("enterprise/installer/mac/onramp/resources/consumer_eula.rtf")));
  int status = 0;
  // unzip -t unpacks every entry and checks its CRC.
  RunCommand("unzip -tq " + ShellQuote(onramp) + " >/dev/null", &status);
  EXPECT_EQ(status, 0);

  // The built module is copied as tool.dat beside a probe named tool, since the module is looked
  // up by the executable's name.
  TestSupport::TempDir dir;
  Sh("cp " + ShellQuote(TestSupport::BinaryPath("tests/resource_probe")) + " " + ShellQuote(dir / "tool") + " && cp " +
     ShellQuote(onramp) + " " + ShellQuote(dir / "tool.dat"));
  const std::string out = Sh("env LANG=C " + ShellQuote(dir / "tool") + " text file consumer_eula.rtf");
  // The first line is the message; the agreement follows it, so it is searched for a word and not
  // compared whole.
  EXPECT_EQ(out.substr(0, out.find('\n')), std::string(English) + " errno=4321");
  EXPECT_NE(out.find("PLACEHOLDER"), std::string::npos);
}

}  // namespace
