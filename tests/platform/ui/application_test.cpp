// The application's run loop and delegate, in a real process; work posted to the main thread.

#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

std::string RunProbe(const std::string& scenario, int* status) {
  TestSupport::TempDir runtime;
  return TestSupport::RunCommand("QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + TestSupport::ShellQuote(runtime.path()) +
                                     " " + TestSupport::ShellQuote(TestSupport::BinaryPath("tests/ui_application_probe")) +
                                     " " + scenario + " 2>/dev/null",
                                 status);
}

TEST(Application, DelegateHearsLaunchLastWindowAndTermination) {
  struct Case {
    const char* scenario;
    const char* output;
  };
  const Case cases[] = {
      // Closing one window while opening another in the same action does not end the application.
      {"last-window", "launched\nswapped\nasked\nwill terminate\nreturned 0\n"},
      {"keep-open", "launched\nasked\nposted\non the main thread\nwill terminate\nreturned 0\n"},
      {"quit-item", "launched\nwill terminate\nperformed\nreturned 0\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(RunProbe(c.scenario, &status), c.output) << c.scenario;
    EXPECT_EQ(status, 0) << c.scenario;
  }
}

TEST(Application, WorkPostedFromAnyThreadRunsOnTheMainThreadInOrder) {
  TestSupport::UiApplication();
  EXPECT_TRUE(Platform::UI::HaveApplication());
  EXPECT_TRUE(Platform::UI::IsMainThread());
  std::vector<int> order;
  std::atomic<bool> onMain{true};
  std::thread worker([&] {
    EXPECT_FALSE(Platform::UI::IsMainThread());
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(Platform::UI::PostToMainThread([&order, &onMain, i] {
        if (!Platform::UI::IsMainThread()) onMain = false;
        order.push_back(i);
      }));
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // never run before the loop takes it
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(Platform::UI::PostToMainThread(nullptr));
}

TEST(Application, UnknownStandardActionsAreNotPerformed) {
  TestSupport::UiApplication();
  EXPECT_FALSE(Platform::UI::PerformStandardAction("installButtonPressed:", nullptr));
  EXPECT_FALSE(Platform::UI::PerformStandardAction(nullptr, nullptr));
}

}  // namespace
