// The registry functions over a temporary folder in place of the file-system root.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/registry/linux/reg_mounts.h"
#include "core/include/common/registry/helpers.h"
#include "core/linex/linux_misc.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_support.h"

using RegistryTest::GlobalKey;
using RegistryTest::TempRoot;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;

namespace {

// True for a folder as well as a file. Any failure of stat counts as absent, a refused access
// included.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// With -A names that start with a dot are listed too, which the ".hkcu_" files need. Since the
// error output is merged in, a missing folder gives the message of ls; an empty result therefore
// means that the folder exists and holds nothing.
std::string List(const std::string& folder) { return RunCommand("ls -A " + ShellQuote(folder) + " 2>&1"); }

// The path splits in three: SOFTWARE\Orvelin selects the folder, the next name selects the key
// file, and what follows lives inside that file.
TEST(RegistryInterface, AWriteCreatesTheFolderChainAndTheKeyFile) {
  TempRoot root;
  // The root starts empty, so the folders seen later were made by the write itself.
  ASSERT_FALSE(Exists(root.path() + "/Library"));
  ASSERT_TRUE(root.Write(GlobalKey, u"BrandId", std::u16string(u"7")).IsSuccess());
  EXPECT_EQ(List(root.Machine()), "Global.config\n");
  // Another spelling of the same key must find the existing file. If case counted, a
  // "GLOBAL.config" would appear beside "Global.config" on a case-sensitive file system. The file
  // keeps the spelling of its first write.
  ASSERT_TRUE(root.Write(u"software\\orvelin\\GLOBAL", u"language", std::u16string(u"en")).IsSuccess());
  EXPECT_EQ(List(root.Machine()), "Global.config\n");
  EXPECT_EQ(root.Text(GlobalKey, u"brandid"), u"7");
  EXPECT_EQ(root.Text(GlobalKey, u"Language"), u"en");
  // Deeper keys are elements of the same file.
  ASSERT_TRUE(root.Write(u"Software\\Orvelin\\Global\\HttpProxy", u"Port", std::uint32_t{8080}).IsSuccess());
  EXPECT_EQ(List(root.Machine()), "Global.config\n");
  // A different name right below the mount gets a file of its own, where HttpProxy above did not.
  ASSERT_TRUE(root.Write(u"SOFTWARE\\Orvelin\\Installer", u"UID", std::u16string(u"501")).IsSuccess());
  EXPECT_EQ(List(root.Machine()), "Global.config\nInstaller.config\n");
}

TEST(RegistryInterface, TypedReadsLeaveTheOutputOnAMismatch) {
  TempRoot root;
  ASSERT_TRUE(root.Write(u"Software\\Orvelin\\Global\\HttpProxy", u"Port", std::uint32_t{8080}).IsSuccess());
  ASSERT_TRUE(root.Write(u"Software\\Orvelin\\Global\\HttpProxy", u"Host", std::u16string(u"proxy")).IsSuccess());
  Common::RegVariant value;
  ASSERT_TRUE(root.Read(u"Software\\Orvelin\\Global\\HttpProxy", u"PORT", value).IsSuccess());
  std::uint32_t port = 0;
  EXPECT_TRUE(RegistryObtainVariable(value, port).IsSuccess());
  EXPECT_EQ(port, 8080u);
  std::u16string text = u"kept";
  // The variant still holds the 32-bit port, so asking for a text must fail and leave the text
  // alone.
  EXPECT_EQ(RegistryObtainVariable(value, text).GetCode(), 0xBE0083u);
  EXPECT_EQ(text, u"kept");
  ASSERT_TRUE(root.Read(u"Software\\Orvelin\\Global\\HttpProxy", u"host", value).IsSuccess());
  // Now the variant holds a text, and the port must keep the 8080 obtained earlier.
  EXPECT_EQ(RegistryObtainVariable(value, port).GetCode(), 0xBE0083u);
  EXPECT_EQ(port, 8080u);
}

TEST(RegistryInterface, ExistenceOfValues) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"UID", std::u16string(u"0")).IsSuccess());
  struct Case {
    const char16_t* path;
    const char16_t* name;
    bool exists;
  } cases[] = {{GlobalKey, u"uid", true},
               {GlobalKey, u"other", false},
               {u"SOFTWARE\\Orvelin\\Missing", u"uid", false},
               {u"SOFTWARE\\Elsewhere\\Global", u"uid", false}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it
    // fails the check.
    bool exists = !c.exists;
    // A missing value, a missing key and a path outside the mounts are all answers, not failures:
    // the call succeeds and reports false.
    EXPECT_TRUE(Common::Registry::DoesValueExist(root.View(), HKEY_LOCAL_MACHINE, c.path, c.name, exists).IsSuccess());
    EXPECT_EQ(exists, c.exists) << Common::ToUtf8(c.path) << " " << Common::ToUtf8(c.name);
  }
  // An unknown root is an error, unlike a missing key, and the output is still cleared from true
  // to false.
  bool exists = true;
  EXPECT_EQ(Common::Registry::DoesValueExist(root.View(), reinterpret_cast<Common::RegRoot>(std::uintptr_t{7}),
                                             GlobalKey, u"uid", exists)
                .GetCode(),
            0xBE0061u);
  EXPECT_FALSE(exists);
}

TEST(RegistryInterface, UnknownRootsAndKeysOutsideTheMounts) {
  TempRoot root;
  // The number right after HKEY_USERS (0x80000003), so a handle that merely looks like a root is
  // refused as well.
  const auto bad = reinterpret_cast<Common::RegRoot>(std::uintptr_t{0x80000004u});
  // Serves as the data for the writes and as the output of the reads; the check near the end shows
  // that the failed reads left it unchanged.
  Common::RegVariant value(std::u16string(u"kept"));
  std::unique_ptr<Common::RegKey> key;
  EXPECT_EQ(root.Read(GlobalKey, u"x", value, bad).GetCode(), 0xBE0061u);
  EXPECT_EQ(root.Write(GlobalKey, u"x", value, bad).GetCode(), 0xBE0061u);
  EXPECT_EQ(root.Open(GlobalKey, key, bad).GetCode(), 0xBE0061u);
  EXPECT_EQ(Common::Registry::CreateKey(root.View(), nullptr, GlobalKey, key).GetCode(), 0xBE0061u);
  // Through the functions on the real root too: the handle is refused before anything is touched.
  std::u16string text;
  EXPECT_EQ(Common::RegistryReadValue(bad, GlobalKey, u"x", text).GetCode(), 0xBE0061u);
  EXPECT_EQ(Common::RegistryWriteValue(bad, GlobalKey, u"x", value).GetCode(), 0xBE0061u);

  // Outside the mounts: nothing to read, nothing can be made.
  const Common::Error missing = root.Read(u"SOFTWARE\\Other\\Global", u"x", value);
  EXPECT_EQ(missing.GetCode(), 0xBE0081u);
  // The error carries the whole path as the caller gave it, not just the part at which the search
  // stopped.
  EXPECT_EQ(std::u16string(missing.GetWString("Key")), u"SOFTWARE\\Other\\Global");
  // Reading an unmounted path reports a missing subkey, while writing there reports an unsupported
  // operation, because no file stands for such a key.
  EXPECT_EQ(root.Write(u"SOFTWARE\\Other\\Global", u"x", value).GetCode(), 0xBE0060u);
  EXPECT_EQ(root.Write(u"Other", u"x", value).GetCode(), 0xBE0060u);
  // A mount key holds no values.
  EXPECT_EQ(root.Write(u"SOFTWARE\\Orvelin", u"x", value).GetCode(), 0xBE0060u);
  EXPECT_TRUE(value == Common::RegVariant(std::u16string(u"kept")));
  // An empty listing means the machine's folder exists by now but holds no key file: the refused
  // writes left nothing behind.
  EXPECT_EQ(List(root.Machine()), "");
}

TEST(RegistryInterface, KeyNamesThatWouldNameOtherFilesAreRefused) {
  TempRoot root;
  // A key name becomes part of a file name, so a slash or a dot name could lead out of the
  // registry folder. The last entry climbs more levels than the registry folder has below the
  // root.
  const char16_t* names[] = {u"..", u".", u"a/b", u"../../../../../../etc"};
  for (const char16_t* name : names) {
    const std::u16string path = std::u16string(u"SOFTWARE\\Orvelin\\") + name;
    const Common::Error error = root.Write(path.c_str(), u"x", std::u16string(u"y"));
    EXPECT_EQ(error.GetCode(), 0xBE0060u) << Common::ToUtf8(name);
  }
  EXPECT_EQ(List(root.Machine()), "");
  // The parent folder is listed as well: a name that climbed one level would leave an entry beside
  // "Registry".
  EXPECT_EQ(List(root.path() + "/Library/Application Support/Orvelin"), "Registry\n");
}

TEST(RegistryInterface, OtherMountsHaveTheirFolders) {
  TempRoot root;
  ASSERT_TRUE(root.Write(u"SOFTWARE\\Policies\\Orvelin\\Rules", u"a", std::u16string(u"1")).IsSuccess());
  ASSERT_TRUE(root.Write(u"Classes", u"a", std::u16string(u"1"), HKEY_CLASSES_ROOT).IsSuccess());
  // The first name below the root selects the file, so Deeper is an element inside S-1-5.config
  // and gets no file.
  ASSERT_TRUE(root.Write(u"S-1-5\\Deeper", u"a", std::u16string(u"1"), HKEY_USERS).IsSuccess());
  EXPECT_TRUE(Exists(root.Machine() + "/Policies/Rules.config"));
  EXPECT_TRUE(Exists(root.Machine() + "/ClassesRoot/Classes.config"));
  EXPECT_TRUE(Exists(root.Machine() + "/Users/S-1-5.config"));

  // The mount key lists every entry of its folder: key files without ".config", others whole.
  TestSupport::WriteFile(root.Machine() + "/notes.txt", "");
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  std::unique_ptr<Common::RegKey> mount;
  ASSERT_TRUE(root.Open(u"Software\\Orvelin", mount).IsSuccess());
  std::vector<std::string> names;
  for (auto it = mount->GetSubkeys(); it->Valid(); it->Next()) {
    auto key = it->GetKey();
    // Stops the test here, since the next step calls through the key.
    ASSERT_TRUE(key);
    std::u16string name;
    EXPECT_TRUE(key->GetName(name).IsSuccess());
    names.push_back(Common::ToUtf8(name));
  }
  // A folder gives its entries in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  // "Global" has lost its ".config" and "notes.txt" is kept whole. The other three are the folders
  // of the mounts written above; they lie inside this mount's folder and so show up as its
  // subkeys.
  EXPECT_EQ(names, (std::vector<std::string>{"ClassesRoot", "Global", "Policies", "Users", "notes.txt"}));
  EXPECT_FALSE(mount->GetValues()->Valid());

  // Above the mounts, the fixed tree.
  std::unique_ptr<Common::RegKey> machine;
  ASSERT_TRUE(Common::Registry::OpenKey(root.View(), HKEY_LOCAL_MACHINE, u"Software", machine).IsSuccess());
  std::vector<std::string> below;
  for (auto it = machine->GetSubkeys(); it->Valid(); it->Next()) {
    std::u16string name;
    EXPECT_TRUE(it->GetKey()->GetName(name).IsSuccess());
    below.push_back(Common::ToUtf8(name));
  }
  // Compared without sorting: at this level the order is part of what is checked.
  EXPECT_EQ(below, (std::vector<std::string>{"Orvelin", "Policies"}));
  // The keys of the fixed tree cannot be deleted; the mount folder behind the key is not a key
  // file.
  EXPECT_EQ(machine->DeleteSubkey(u"Orvelin").GetCode(), 0xBE0060u);
}

TEST(RegistryInterface, DeletingAKeyRemovesItsFileAndReportsAFailedRemoval) {
  TempRoot root;
  ASSERT_TRUE(root.Write(GlobalKey, u"a", std::u16string(u"1")).IsSuccess());
  std::unique_ptr<Common::RegKey> mount;
  ASSERT_TRUE(root.Open(u"Software\\Orvelin", mount).IsSuccess());
  // Deleting ignores case as well: "global" has to find Global.config.
  ASSERT_TRUE(mount->DeleteSubkey(u"global").IsSuccess());
  EXPECT_FALSE(Exists(root.KeyFile("Global")));
  // With its file gone the key itself is missing, so the code is the one for a subkey (BE0081),
  // not the one for a value (BE0082).
  EXPECT_EQ(root.Text(GlobalKey, u"a"), u"<error BE0081>");
  // A folder in the place of a key file cannot be removed as a file.
  ASSERT_EQ(::mkdir(root.KeyFile("Busy").c_str(), 0755), 0);
  // No exact code is expected here, just a failure, and the folder must still be there afterwards.
  // A missing key, in contrast, has its fixed code below.
  EXPECT_TRUE(mount->DeleteSubkey(u"Busy").IsError());
  EXPECT_TRUE(Exists(root.KeyFile("Busy")));
  EXPECT_EQ(mount->DeleteSubkey(u"Missing").GetCode(), 0xBE0081u);
}

// The password database as the tests want it, through the user-record seams.
class UserRecords {
 public:
  // The hooks are process-wide, so the previous ones are kept here and put back by the destructor.
  // Objects that overlap must end in reverse order, or a stale hook stays behind.
  UserRecords() : clock_(LinuxEx::Detail::PwCacheClock), lookup_(LinuxEx::Detail::PwCacheLookup) {
    // Every call is a new second far in the future: the cache never answers.
    LinuxEx::Detail::PwCacheClock = [] {
      // The counter is static because a lambda with captures cannot become a plain function
      // pointer. The first call gives 4000000100, the next 4000000200, and a later UserRecords
      // goes on from there.
      static long long now = 4000000000LL;
      return now += 100;
    };
  }
  ~UserRecords() {
    LinuxEx::Detail::PwCacheClock = clock_;
    LinuxEx::Detail::PwCacheLookup = lookup_;
  }
  // Null and "" are different cases: null makes the lookup fail as if the user had no record,
  // while "" gives a record whose home folder is empty. Call it while a UserRecords object is
  // alive, since that object's destructor is what takes the lookup out again.
  static void Home(const char* home) {
    // Static for the sake of the lambda, which cannot capture, and a copy, so the caller's string
    // may go away. Each call replaces the folder for lookups already installed.
    static std::string folder;
    folder = home ? home : "";
    if (home) {
      LinuxEx::Detail::PwCacheLookup = [](unsigned uid, LinuxEx::PasswdEntry& entry) {
        entry = LinuxEx::PasswdEntry();
        entry.userId = uid;
        entry.loginName = "tester";
        entry.homeFolder = folder;
        return true;
      };
    } else {
      LinuxEx::Detail::PwCacheLookup = [](unsigned, LinuxEx::PasswdEntry& entry) {
        // The entry is cleared even on failure, so nothing from an earlier lookup can be taken for
        // an answer.
        entry = LinuxEx::PasswdEntry();
        return false;
      };
    }
  }

 private:
  long long (*clock_)();
  bool (*lookup_)(unsigned, LinuxEx::PasswdEntry&);
};

// HOME for one scope (unset for null).
class Environment : public TestSupport::ScopedVariable {
 public:
  explicit Environment(const char* home)
      : ScopedVariable("HOME", home ? std::optional<std::string>(home) : std::nullopt) {}
};

TEST(RegistryInterface, CurrentUserIsBelowTheHomeFolder) {
  TempRoot root;
  // The real user's record, as the system gives it.
  const passwd* record = ::getpwuid(::getuid());
  ASSERT_NE(record, nullptr);
  const std::string home = record->pw_dir;
  if (const char* variable = std::getenv("HOME")) {
    // Where HOME is set it has to agree with the record. This test therefore cannot tell which of
    // the two was used; the next one keeps them apart.
    EXPECT_EQ(home, variable);
  }
  std::unique_ptr<Common::RegKey> key;
  ASSERT_TRUE(Common::Registry::CreateKey(root.View(), HKEY_CURRENT_USER, u"Software\\Orvelin", key).IsSuccess());
  key.reset();
  // The absolute home path is appended to the temporary root, so a home of /home/tester is looked
  // for below the root and the real one stays untouched.
  const std::string folder = root.path() + home + RegistryTest::MachineFolder;
  // For the current user the first name, Software, already selects the file. Orvelin is thus an
  // element inside it, as the query below confirms, whereas below HKEY_LOCAL_MACHINE the same path
  // is a mount without values.
  EXPECT_EQ(List(folder), ".hkcu_Software.config\n");
  EXPECT_EQ(
      RunCommand("xmllint --xpath 'string(/registry/key/@name)' " + ShellQuote(folder + "/.hkcu_Software.config")),
      "Orvelin\n");
  EXPECT_FALSE(Exists(root.Machine()));
  ASSERT_TRUE(root.Write(u"Software\\Orvelin", u"v", std::u16string(u"user"), HKEY_CURRENT_USER).IsSuccess());
  Common::RegVariant value;
  ASSERT_TRUE(root.Read(u"SOFTWARE\\ORVELIN", u"V", value, HKEY_CURRENT_USER).IsSuccess());
  EXPECT_TRUE(value == Common::RegVariant(std::u16string(u"user")));
}

TEST(RegistryInterface, CurrentUserFollowsTheRecordThenHomeAndNeverFallsBack) {
  TempRoot root;
  UserRecords records;
  {
    // The record and HOME name different folders, so the place of the file shows which one won:
    // the record.
    UserRecords::Home("/users/from-record");
    Environment environment("/users/from-home");
    ASSERT_TRUE(root.Write(u"Software", u"v", std::u16string(u"1"), HKEY_CURRENT_USER).IsSuccess());
    EXPECT_TRUE(Exists(root.path() + "/users/from-record" + RegistryTest::MachineFolder + "/.hkcu_Software.config"));
  }
  {
    // Without a record HOME takes over.
    UserRecords::Home(nullptr);
    Environment environment("/users/from-home");
    ASSERT_TRUE(root.Write(u"Software", u"v", std::u16string(u"1"), HKEY_CURRENT_USER).IsSuccess());
    EXPECT_TRUE(Exists(root.path() + "/users/from-home" + RegistryTest::MachineFolder + "/.hkcu_Software.config"));
  }
  // Both ways of having no home folder: no record at all, then a record with an empty one. The
  // cast gives both list elements the same type, which the loop needs to deduce the list.
  for (const char* recordHome : {static_cast<const char*>(nullptr), ""}) {
    if (recordHome)
      UserRecords::Home(recordHome);
    else
      UserRecords::Home(nullptr);
    Environment environment(nullptr);
    Common::RegVariant value;
    EXPECT_TRUE(root.Write(u"Software", u"v", std::u16string(u"1"), HKEY_CURRENT_USER).IsError());
    EXPECT_TRUE(root.Read(u"Software", u"v", value, HKEY_CURRENT_USER).IsError());
    // The machine's folder is never taken in its place.
    EXPECT_FALSE(Exists(root.Machine()));
    // The other roots still work.
    EXPECT_TRUE(root.Write(GlobalKey, u"v", std::u16string(u"1")).IsSuccess());
    // The write just above created the machine's folder. It must go before the next round, which
    // checks again that the folder does not exist.
    ASSERT_EQ(::system(("rm -rf " + ShellQuote(root.path() + "/Library")).c_str()), 0);
  }
}

}  // namespace

namespace {

// The registry of the real file-system root in a process whose working folder was removed, the
// current user's home in a temporary folder; one line per check that went wrong.
std::string RegistryWithoutAWorkingFolder() {
  std::ostringstream wrong;
  TestSupport::TempDir dir;
  UserRecords records;
  // The calls below work on the real file-system root, so this record is what keeps their writes
  // inside the temporary folder. The records are declared after the folder and so end first, which
  // restores the hooks before the folder goes.
  UserRecords::Home(dir.path().c_str());
  const std::string gone = dir / "gone";
  // The order matters: the process enters the folder and then removes it, which leaves it with a
  // working folder that has no path. A failed step gives "setup", so it is not mistaken for a
  // registry fault.
  if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return "setup\n";
  const Common::Error written =
      Common::RegistryWriteValue(HKEY_CURRENT_USER, u"Software\\Orvelin", u"v", std::u16string(u"user"));
  if (written.IsError()) wrong << "write: " << Common::ToUtf8(written.GetText()) << "\n";
  std::u16string text;
  const Common::Error read = Common::RegistryReadValue(HKEY_CURRENT_USER, u"Software\\Orvelin", u"v", text);
  if (read.IsError() || text != u"user") wrong << "read: " << Common::ToUtf8(read.GetText()) << "\n";
  if (!Exists(dir.path() + RegistryTest::MachineFolder + "/.hkcu_Software.config")) wrong << "no key file\n";
  // Empty when all checks passed.
  return wrong.str();
}

TEST(RegistryInterface, WorksWithoutAWorkingFolder) {
  // A fresh process: the working folder is taken once per process.
  EXPECT_NOTHING_WRONG_IN_A_FRESH_PROCESS(RegistryWithoutAWorkingFolder);
}

}  // namespace
