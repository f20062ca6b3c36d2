// The system installer's machine-readable output, as the installer engine reads it.

#include <gtest/gtest.h>

#include <cstdio>

#include "enterprise/installer/mac/onramp/installer.h"
#include "tests/support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

class Recorder : public Onramp::InstallationProgress {
 public:
  void OnProgress(unsigned promille, const char* phase) override {
    calls.push_back(std::to_string(promille) + " " + phase);
  }
  Strings calls;
};

struct Outcome {
  int result;
  Strings calls;
  Strings log;
};

Outcome Read(const std::string& transcript) {
  Recorder recorder;
  std::string data = transcript;
  FILE* stream = fmemopen(data.data(), data.size(), "r");
  EXPECT_NE(stream, nullptr);
  testing::internal::CaptureStderr();
  const int result = Onramp::HandleInstallerOutput(stream, recorder);
  const std::string log = testing::internal::GetCapturedStderr();
  fclose(stream);
  return {result, recorder.calls,
          TestSupport::LogEntries(log, "test_enterprise_installer_mac_onramp").value_or(Strings{})};
}

TEST(InstallerOutput, TranscriptsGiveProgressPhasesAndResult) {
  struct Case {
    const char* name;
    std::string transcript;
    int result;
    Strings calls;
  };
  const Case cases[] = {
      {"a whole installation",
       "installer: Package name is Vexlo Protect\n"
       "installer: Installing at base path /\n"
       "installer:PHASE:Preparing for installation…\n"
       "installer:STATUS:Preparing Vexlo Protect\n"
       "installer:%4.000000\n"
       "installer:PHASE:Writing files…\n"
       "installer:%36.150000\n"
       "installer:%36.190000\n"
       "installer:PHASE:Running package scripts…\n"
       "installer:%97.750000\n"
       "installer:PHASE:Running package scripts…\n"
       "installer:%100.000000\n"
       "installer: The install was successful.\n",
       0,
       {"0 Preparing for installation…", "40 Preparing for installation…", "40 Writing files…",
        "361 Writing files…", "361 Running package scripts…", "977 Running package scripts…",
        "1000 Running package scripts…"}},
      {"an upgrade", "installer:%50\r\ninstaller: The upgrade was successful.\r\n", 0, {"500 "}},
      // 12.51 truncates to 125 as well: reported once.
      {"equal promille once", "installer:%12.5\ninstaller:%12.51\ninstaller:%12.75\n", 2, {"125 ", "127 "}},
      {"a phase after 30 percent, then the same again", "installer:%30.0\ninstaller:PHASE:Copying\ninstaller:PHASE:Copying\n",
       2, {"300 ", "300 Copying"}},
      {"progress never goes back", "installer:%50\ninstaller:%20\ninstaller:%50.05\n", 2, {"500 "}},
      {"too short or empty to count",
       "installer:%\ninstaller:PHASE:\ninstaller:STATUS:\ninstaller:%x\ninstaller:%-5\ninstaller:%nan\n", 2, {}},
      // Promille runs to 1000: a figure above 100 percent is held there.
      {"beyond 100 percent is held at 1000", "installer:%5050\ninstaller:%100\ninstaller:%1e300\n", 2, {"1000 "}},
      {"a point is the decimal separator", "installer:%1,9\ninstaller:%2.5\n", 2, {"10 ", "25 "}},
      {"success anywhere, errors after it", "installer: The install was successful.\ninstaller: Error - oops\n", 0, {}},
      {"no success line", "installer: Installation failed\n", 2, {}},
      {"nothing at all", "", 2, {}},
      {"a success line must begin the line", "note: installer: The install was successful.\n", 2, {}},
      {"a line that is not UTF-8 matches nothing", "installer:%40\xff\ninstaller:%41\n", 2, {"410 "}},
      {"the last line without a line feed", "installer:%5\ninstaller: The install was successful.", 0, {"50 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Read(c.transcript);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.calls, c.calls);
  }
}

TEST(InstallerOutput, EveryLineIsLoggedTrimmed) {
  const Outcome outcome = Read("installer:%10\r\n\ninstaller:PHASE:Go\nbad \xff\n" + std::string(100000, 'x'));
  EXPECT_EQ(outcome.log, (Strings{"InstallPkg: <installer:%10>\n", "InstallPkg: <>\n", "InstallPkg: <installer:PHASE:Go>\n",
                                  "InstallPkg: <(null)>\n", "InstallPkg: <" + std::string(100000, 'x') + ">\n"}));
}

}  // namespace
