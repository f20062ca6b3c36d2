#include "platform/threads.h"

#include <future>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/watchdog.h"

namespace {

// Starts a thread when it is destroyed, and reports that thread's run.
struct StartsOnDestruction {
  explicit StartsOnDestruction(std::shared_ptr<std::promise<void>> ran) : ran(std::move(ran)) {}
  StartsOnDestruction(const StartsOnDestruction&) = delete;
  StartsOnDestruction& operator=(const StartsOnDestruction&) = delete;
  std::shared_ptr<std::promise<void>> ran;
  ~StartsOnDestruction() {
    Platform::StartThread([ran = ran] { ran->set_value(); });
  }
};

TEST(StartThread, ACaptureThatStartsAThreadWhenDestroyedNeitherBlocksNorJoinsItself) {
  TestSupport::RunWithWatchdog([] {
    for (int round = 0; round < 20; ++round) {
      auto first = std::make_shared<std::promise<void>>();
      auto second = std::make_shared<std::promise<void>>();
      auto capture = std::make_shared<StartsOnDestruction>(second);
      Platform::StartThread([capture = std::move(capture), first] { first->set_value(); });
      first->get_future().wait();
      Platform::StartThread([] {});  // collects the first thread once its work has ended
      second->get_future().wait();
    }
  });
}

}  // namespace
