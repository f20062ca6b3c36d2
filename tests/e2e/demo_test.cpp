// The main job's helpers (tools/demo_machine.sh): a build step that says nothing but shows its output
// when it fails, and the listing of what a program changed on the sandbox machine.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

using TestSupport::ShellQuote;

// What one bash run left behind: its exit status and its two output streams, kept apart.
struct Result {
  int status = 0;
  std::string out, err;
};

// Runs `script` in bash after sourcing the helpers, with `python` set as the demo sets it.
Result Helpers(const std::string& script, const TestSupport::TempDir& dir) {
  Result result;
  // RunCommand hands back standard output, so standard error goes to a file in `dir`, which each
  // call overwrites. The change to the source root makes the relative path of the helpers work.
  // Under "set -e" a failing helper ends the script with its status.
  result.out = TestSupport::RunCommand(
      "cd " + ShellQuote(TestSupport::SourcePath("")) + " && python=" + ShellQuote(TestSupport::PythonPath()) +
          " bash -c " + ShellQuote("set -euo pipefail; source tools/demo_machine.sh; " + script) + " 2>" +
          ShellQuote(dir / "err"),
      &result.status);
  result.err = TestSupport::ReadFile(dir / "err");
  return result;
}

TEST(Demo, AQuietStepPutsItsOutputInTheLogAndShowsItOnlyWhenItFails) {
  TestSupport::TempDir dir;
  const std::string log = dir / "build.log";
  // The log starts with a line from an earlier step, which shows that `quietly` appends instead of
  // overwriting.
  TestSupport::WriteFile(log, "configured\n");
  Result run = Helpers("quietly " + ShellQuote(log) + " sh -c 'echo compiled; echo warned >&2'; echo next", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "next\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(TestSupport::ReadFile(log), "configured\ncompiled\nwarned\n");

  // The command exits with 2, but the run ends with 1, the status of `quietly` itself. "set -e"
  // then stops the script before its last echo, so standard output stays empty.
  run = Helpers("quietly " + ShellQuote(log) + " sh -c 'echo broken >&2; exit 2'; echo not reached", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The whole log is shown, earlier steps included, followed by the command. Its words are joined
  // by spaces, so the quotes around the sh script are gone.
  EXPECT_EQ(run.err, "configured\ncompiled\nwarned\nbroken\nfailed: sh -c echo broken >&2; exit 2 (the output above is in " +
                         log + ")\n");
}

TEST(Demo, TheListingShowsWhatCameAndWentFilesBundlesAndRegistryValues) {
  TestSupport::TempDir dir;
  // Stands for the root of the machine's disk; the listing leaves this prefix out of its paths.
  const std::string state = dir / "state";
  const std::string agent = state + "/Library/Application Support/Morvalquinte/Orvelin";
  const std::string registry = state + "/Library/Application Support/Orvelin/Registry";
  std::filesystem::create_directories(agent + "/Tool.app/Contents/MacOS");
  std::filesystem::create_directories(registry + "/Policies");
  std::filesystem::create_directories(state + "/var/log");
  std::filesystem::create_directories(state + "/var/tmp");
  TestSupport::WriteFile(state + "/var/tmp/download.pkg", "not listed");
  TestSupport::WriteFile(state + "/var/log/orvelin_install.log", "log\n");
  TestSupport::WriteFile(agent + "/tray_control.sh", "#!/bin/bash\n");
  // Files within an .app folder get no lines of their own: the whole bundle is expected as one
  // line.
  TestSupport::WriteFile(agent + "/Tool.app/Contents/Info.plist", "");
  TestSupport::WriteFile(agent + "/Tool.app/Contents/MacOS/Tool", "");
  // Key files are listed by value, not as files. The key file's name, nested keys and the value
  // name form the path, so Password inside HttpProxy ends up as Global\HttpProxy\Password, with
  // its content hidden.
  TestSupport::WriteFile(registry + "/Global.config",
                         "<registry name=\"Global\"><value name=\"BrandId\" type=\"TString\">\"acme\"</value>"
                         "<key name=\"HttpProxy\"><value name=\"Password\" type=\"TString\">\"s3cr\"</value></key></registry>");
  // A key file without values adds no line to the listing.
  TestSupport::WriteFile(registry + "/Policies/Global.config", "<registry name=\"Global\"/>");

  const Result listing = Helpers("machine_listing " + ShellQuote(state), dir);
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out,
            "bundle    /Library/Application Support/Morvalquinte/Orvelin/Tool.app\n"
            "file      /Library/Application Support/Morvalquinte/Orvelin/tray_control.sh\n"
            "file      /var/log/orvelin_install.log\n"
            "registry  HKLM\\SOFTWARE\\Orvelin\\Global\\BrandId = \"acme\"\n"
            "registry  HKLM\\SOFTWARE\\Orvelin\\Global\\HttpProxy\\Password = (hidden)\n");

  // Against a machine with the log only: what came; the other way round, what went.
  const std::string logOnly = "file      /var/log/orvelin_install.log";
  // Drops the final line break, so that both arguments of show_changes have the same form as
  // `logOnly`.
  const std::string listed = listing.out.substr(0, listing.out.size() - 1);
  // The arguments are the listings themselves, before and after, not file names. The log's line is
  // in both and therefore appears in neither result; swapping the arguments turns each + into a -.
  Result changes = Helpers("show_changes " + ShellQuote(logOnly) + " " + ShellQuote(listed), dir);
  EXPECT_EQ(changes.out,
            "  + bundle    /Library/Application Support/Morvalquinte/Orvelin/Tool.app\n"
            "  + file      /Library/Application Support/Morvalquinte/Orvelin/tray_control.sh\n"
            "  + registry  HKLM\\SOFTWARE\\Orvelin\\Global\\BrandId = \"acme\"\n"
            "  + registry  HKLM\\SOFTWARE\\Orvelin\\Global\\HttpProxy\\Password = (hidden)\n");
  changes = Helpers("show_changes " + ShellQuote(listed) + " " + ShellQuote(logOnly), dir);
  EXPECT_EQ(changes.out,
            "  - bundle    /Library/Application Support/Morvalquinte/Orvelin/Tool.app\n"
            "  - file      /Library/Application Support/Morvalquinte/Orvelin/tray_control.sh\n"
            "  - registry  HKLM\\SOFTWARE\\Orvelin\\Global\\BrandId = \"acme\"\n"
            "  - registry  HKLM\\SOFTWARE\\Orvelin\\Global\\HttpProxy\\Password = (hidden)\n");
  // Equal listings still print a line, so an unchanged machine does not look like missing output.
  changes = Helpers("show_changes " + ShellQuote(listed) + " " + ShellQuote(listed), dir);
  EXPECT_EQ(changes.out, "  (nothing)\n");
}

}  // namespace
