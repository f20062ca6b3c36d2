#include "enterprise/installer/mac/onramp/power_control.h"

#include <gtest/gtest.h>

#include "platform/power_assertion.h"
#include "tests/support/test_support.h"

namespace {

namespace Power = Platform::PowerAssertion;

// Held assertions by name; the host's login manager is never asked (the inhibitor does not exist).
class PowerControlTest : public testing::Test {
 protected:
  void SetUp() override { Power::Detail::SetInhibitorProgram(dir_ / "no-inhibitor"); }
  void TearDown() override { Power::Detail::SetInhibitorProgram(""); }

  static std::vector<std::string> Held() {
    std::vector<std::string> names;
    for (const Power::Detail::Held& held : Power::Detail::HeldAssertions()) names.push_back(held.name);
    return names;
  }

  TestSupport::TempDir dir_;
};

TEST_F(PowerControlTest, OneAssertionPerObjectReleasedByAllowSleepOrTheEnd) {
  {
    MacEx::PowerManagement::PowerControl power;
    power.AllowSleep();  // nothing held: nothing happens
    EXPECT_TRUE(power.DenySleep("installer is downloading the package"));
    EXPECT_TRUE(power.DenySleep("installer is installing the package"));
    EXPECT_EQ(Held(), std::vector<std::string>{"installer is downloading the package"});
    power.AllowSleep();
    EXPECT_TRUE(Held().empty());
    EXPECT_TRUE(power.DenySleep("installer is rolling back the installation"));
    MacEx::PowerManagement::PowerControl other;
    EXPECT_TRUE(other.DenySleep("another step"));
    EXPECT_EQ(Held(), (std::vector<std::string>{"installer is rolling back the installation", "another step"}));
  }
  EXPECT_TRUE(Held().empty());
}

TEST_F(PowerControlTest, AReasonThatIsNoTextHoldsNothing) {
  MacEx::PowerManagement::PowerControl power;
  EXPECT_FALSE(power.DenySleep("bad \xff reason"));
  EXPECT_FALSE(power.DenySleep(""));
  EXPECT_FALSE(power.DenySleep(nullptr));
  EXPECT_TRUE(Held().empty());
}

}  // namespace
