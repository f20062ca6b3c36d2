// The restart request, with a recorder in place of systemd's control tool (the real one never runs).

#include "platform/restart.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

class RestartRequest : public testing::Test {
 protected:
  // A recorder that writes its arguments and ends with `ending` (a shell line).
  void Recorder(const std::string& ending) {
    TestSupport::WriteFile(dir_ / "systemctl", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >\"$(dirname \"$0\")/args\"\n" + ending + "\n");
    chmod((dir_ / "systemctl").c_str(), 0755);
    Platform::Detail::SetRestartProgram(dir_ / "systemctl");
  }
  void TearDown() override { Platform::Detail::SetRestartProgram(""); }
  std::vector<std::string> Arguments() const { return TestSupport::SplitLines(TestSupport::ReadFile(dir_ / "args")); }

  TestSupport::TempDir dir_;
};

TEST_F(RestartRequest, AsksTheLoginManagerToRebootAndGivesTheToolsFailure) {
  const std::pair<std::string, int> cases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 4", 4}, {"kill -KILL $$", -1}};
  for (const auto& [ending, status] : cases) {
    SCOPED_TRACE(ending);
    Recorder(ending);
    EXPECT_EQ(Platform::RequestRestart(), status);
    EXPECT_EQ(Arguments(), (std::vector<std::string>{dir_ / "systemctl", "reboot"}));
  }
}

TEST_F(RestartRequest, AToolThatCannotRunIsAFailure) {
  Platform::Detail::SetRestartProgram(dir_ / "missing");
  EXPECT_EQ(Platform::RequestRestart(), -1);
  TestSupport::WriteFile(dir_ / "plain", "#!/bin/sh\nexit 0\n");  // not executable
  Platform::Detail::SetRestartProgram(dir_ / "plain");
  EXPECT_EQ(Platform::RequestRestart(), -1);
}

}  // namespace
