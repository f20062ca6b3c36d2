// The relaunch's command line. Running it needs the sandbox: tests/e2e has those tests.

#include "platform/authorization.h"

#include <cstring>
#include <map>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Platform::Authorization::Detail::RelaunchCommand;
using Strings = std::vector<std::string>;

// The map Lookup reads. Lookup receives just a name, so each Relaunch test points this at its own
// local map before calling RelaunchCommand; the pointer is stale once that test returns.
const std::map<std::string, std::string>* environment = nullptr;

// Returns null for an absent name and a pointer to "" for an empty value, so the two stay
// distinct: an empty LC_MESSAGES crosses as "LC_MESSAGES=", while a missing one adds nothing.
const char* Lookup(const char* name) {
  auto found = environment->find(name);
  return found == environment->end() ? nullptr : found->second.c_str();
}

TEST(Relaunch, PassesTheSessionAndLanguageButNothingThatLoadsCode) {
  const std::map<std::string, std::string> variables = {
      {"DISPLAY", ":0"},       {"XAUTHORITY", "/home/a/.Xauthority"},   {"LANG", "de_DE.UTF-8"},
      {"LD_PRELOAD", "/x.so"}, {"QT_PLUGIN_PATH", "/home/a/plugins"},    {"QT_QPA_PLATFORM", "xcb"},
      {"https_proxy", "http://proxy:3128"}, {"PKEXEC_UID", "0"},         {"ORVELIN_SAFE_ASSERT_LOGFILE", "/etc/x"},
      {"HOME", "/home/a"},     {"ORVELIN_LANGUAGE_LIST", "de;fr"},      {"WAYLAND_DISPLAY", "wayland-0"}};
  environment = &variables;
  // The comparison is exact, order included. The assignments must stand before the program,
  // because env reads the first operand without '=' as the command. Seven of the twelve variables
  // cross, and the empty argument and "a b" each remain one element.
  EXPECT_EQ(RelaunchCommand("/Volumes/Disk/Onramp.app/Contents/MacOS/Onramp", {"--unattended", "", "a b"}, Lookup),
            (Strings{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
                     "XAUTHORITY=/home/a/.Xauthority", "QT_QPA_PLATFORM=xcb", "LANG=de_DE.UTF-8",
                     "ORVELIN_LANGUAGE_LIST=de;fr", "https_proxy=http://proxy:3128",
                     "/Volumes/Disk/Onramp.app/Contents/MacOS/Onramp", "--unattended", "", "a b"}));
}

// A locale variable whose value is no locale name stays behind; an empty one and a list of languages
// cross.
TEST(Relaunch, PassesNoLocaleVariableThatIsNoLocaleName) {
  // LANG begins with a valid locale name and goes wrong only after the newline, so the whole value
  // has to be judged, not its beginning.
  const std::map<std::string, std::string> variables = {{"LANG", "de_DE.UTF-8\n2026-01-01 00:00:00 FORGED"},
                                                        {"LANGUAGE", "de:en_GB"},
                                                        {"LC_ALL", "../../tmp/x"},
                                                        {"LC_MESSAGES", ""},
                                                        {"DISPLAY", ":0"}};
  environment = &variables;
  EXPECT_EQ(RelaunchCommand("/Volumes/Disk/Onramp", {}, Lookup),
            (Strings{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:0", "LANGUAGE=de:en_GB",
                     "LC_MESSAGES=", "/Volumes/Disk/Onramp"}));
}

// env would read "/Volumes/a=b/Onramp" as setting "/Volumes/a" to "b/Onramp", then try to run
// "-a". With the shell in between, the path arrives as $0 and the arguments as "$@", and exec puts
// the program in the shell's place.
TEST(Relaunch, APathThatEnvWouldTakeForAVariableGoesThroughTheShell) {
  const std::map<std::string, std::string> none;
  environment = &none;
  EXPECT_EQ(RelaunchCommand("/Volumes/a=b/Onramp", {"-a"}, Lookup),
            (Strings{"/usr/bin/pkexec", "/usr/bin/env", "/bin/sh", "-c", "exec \"$0\" \"$@\"", "/Volumes/a=b/Onramp",
                     "-a"}));
  // An '=' after the program's name is an ordinary argument to env, so this command needs no
  // shell.
  EXPECT_EQ(RelaunchCommand("/Volumes/ab/Onramp", {"x=y"}, Lookup),
            (Strings{"/usr/bin/pkexec", "/usr/bin/env", "/Volumes/ab/Onramp", "x=y"}));
}

TEST(Authorization, NullReferencesAndUnknownRights) {
  namespace A = Platform::Authorization;
  EXPECT_EQ(A::Create(nullptr), A::InvalidPointer);
  EXPECT_EQ(A::CopyRights(nullptr, A::AdminRight, 0), A::InvalidRef);
  EXPECT_EQ(A::Free(nullptr, A::DestroyRights), A::InvalidRef);
  const char* none[] = {nullptr};
  EXPECT_EQ(A::ExecuteWithPrivileges(nullptr, "/bin/true", 0, none), A::InvalidRef);
  A::Reference* reference = nullptr;
  ASSERT_EQ(A::Create(&reference), A::Success);
  // No program is started for a right polkit has no action for.
  EXPECT_EQ(A::CopyRights(reference, "system.preferences", A::InteractionAllowed), A::Denied);
  EXPECT_EQ(A::ExecuteWithPrivileges(reference, nullptr, 0, none), A::InvalidPointer);
  // The start with the program's output needs somewhere to put it.
  FILE* output = stdin;
  // A value no failed start would plausibly produce, so that the check at the end can tell an
  // untouched pid from a written one.
  pid_t pid = 1;
  EXPECT_EQ(A::ExecuteWithPrivileges(nullptr, "/bin/true", 0, none, &output, &pid), A::InvalidRef);
  EXPECT_EQ(A::ExecuteWithPrivileges(reference, "/bin/true", 0, none, nullptr, &pid), A::InvalidPointer);
  EXPECT_EQ(A::ExecuteWithPrivileges(reference, nullptr, 0, none, &output, &pid), A::InvalidPointer);
  // The failed starts that were given an output leave it null, though it began as stdin, whereas
  // pid keeps its value. A caller can therefore test the output after a failure, but not the pid.
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(pid, 1);
  EXPECT_EQ(A::Free(reference, A::DestroyRights), A::Success);
}

TEST(Authorization, TheElevatingUserComesFromTheLauncherOnlyForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the launcher's user is known only to a process running as root";
  struct Case {
    std::optional<std::string> value;
    std::optional<unsigned> uid;
  };
  // "0" is a real answer, root, and must not be confused with no answer. 4294967295 fits 32 bits
  // but equals (uid_t)-1, which calls such as setresuid take as "leave unchanged"; 99999999999
  // does not fit at all.
  const Case cases[] = {{std::nullopt, std::nullopt}, {"1000", 1000u},         {"0", 0u},
                        {"", std::nullopt},           {"10x", std::nullopt},   {"-1", std::nullopt},
                        {"4294967295", std::nullopt}, {"99999999999", std::nullopt}};
  for (const Case& c : cases) {
    TestSupport::ScopedVariable variable("PKEXEC_UID", c.value);
    EXPECT_EQ(Platform::Authorization::ElevatingUserId(), c.uid) << c.value.value_or("(unset)");
  }
}

}  // namespace
