#include "platform/threads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/common/no_destructor.h"
#include "core/common/unix/mutex.h"

namespace Platform {

namespace {

struct Kept {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Lock order: a leaf, held only while the list changes (never while work runs).
Common::NoDestructor<std::mutex> KeptLock;
Common::NoDestructor<std::list<Kept>> KeptThreads;

}  // namespace

void StartThread(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  MutexLocker<std::mutex> locked(*KeptLock);
  for (auto it = KeptThreads->begin(); it != KeptThreads->end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();  // its work has returned: only the thread's own end is left
    it = KeptThreads->erase(it);
  }
  KeptThreads->push_back({std::thread([work = std::move(work), done] {
                            work();
                            done->store(true);
                          }),
                          done});
}

}  // namespace Platform
