// The removal task's windowed run: the script's end reaches the application's delegate on the main
// thread while the progress runs on a thread of its own. (The run without windows, which writes the
// system's install log, is tested on the real program in the sandbox.)

#include "enterprise/installer/mac/offramp/uninstall_task.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

class Delegate : public Offramp::RemovalDelegate {
 public:
  void FinishWindow(int status) override {
    onMainThread = Platform::UI::IsMainThread();
    statuses.push_back(status);
  }
  std::vector<int> statuses;
  bool onMainThread = false;
};

class WindowedRemoval : public testing::Test {
 protected:
  void SetUp() override {
    TestSupport::UiApplication();
    Offramp::ThisAppDelegate = &delegate_;
  }
  void TearDown() override { Offramp::ThisAppDelegate = nullptr; }

  std::shared_ptr<Platform::Task> ScriptTask(const std::string& body) {
    const std::string path = dir_ / "uninstall.sh";
    TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    std::shared_ptr<Platform::Task> task = Platform::Task::Create();
    task->SetLaunchPath(path);
    return task;
  }

  TestSupport::TempDir dir_;
  Delegate delegate_;
};

TEST_F(WindowedRemoval, TheScriptsEndReachesTheDelegateOnTheMainThread) {
  for (const auto& [body, status] : {std::pair<std::string, int>{"exit 0\n", 0}, {"exit 9\n", 9}, {"kill -TERM $$\n", 15}}) {
    SCOPED_TRACE(body);
    delegate_.statuses.clear();
    std::shared_ptr<Platform::Task> task = ScriptTask(body);
    std::atomic<bool> progressed{false};
    std::atomic<bool> progressOnOtherThread{false};
    const std::thread::id main = std::this_thread::get_id();
    EXPECT_EQ(Offramp::RunUninstallTask(task, [&] {
                progressOnOtherThread = std::this_thread::get_id() != main;
                progressed = true;
              }),
              0);
    task.reset();  // the running task is held by its handler
    ASSERT_TRUE(TestSupport::WaitUntil([this] { return !delegate_.statuses.empty(); }));
    EXPECT_EQ(delegate_.statuses, std::vector<int>{status});
    EXPECT_TRUE(delegate_.onMainThread);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return progressed.load(); }));
    EXPECT_TRUE(progressOnOtherThread);
  }
}

TEST_F(WindowedRemoval, AScriptThatCannotStartIsAFailedRemoval) {
  std::shared_ptr<Platform::Task> task = Platform::Task::Create();
  task->SetLaunchPath(dir_ / "missing.sh");
  bool progressed = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Offramp::RunUninstallTask(task, [&progressed] { progressed = true; }), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TestSupport::LogEntries(log, "test_enterprise_installer_mac_offramp"),
            std::vector<std::string>{"Failed to launch the uninstall script: No such file or directory\n"});
  ASSERT_TRUE(TestSupport::WaitUntil([this] { return !delegate_.statuses.empty(); }));
  EXPECT_EQ(delegate_.statuses, std::vector<int>{1});
  EXPECT_FALSE(progressed);
}

TEST_F(WindowedRemoval, WithoutADelegateTheEndIsDropped) {
  Offramp::ThisAppDelegate = nullptr;
  std::shared_ptr<Platform::Task> task = ScriptTask("exit 0\n");
  std::atomic<bool> progressed{false};
  EXPECT_EQ(Offramp::RunUninstallTask(task, [&progressed] { progressed = true; }), 0);
  task->WaitUntilExit();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return progressed.load(); }));
  // The posted end runs and finds nobody.
  bool flushed = false;
  ASSERT_TRUE(Platform::UI::PostToMainThread([&flushed] { flushed = true; }));
  ASSERT_TRUE(TestSupport::WaitUntil([&flushed] { return flushed; }));
  EXPECT_TRUE(delegate_.statuses.empty());
}

}  // namespace
