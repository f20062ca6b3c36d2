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
  std::list<Kept> finished;
  MutexLocker<std::mutex> locked(*KeptLock);
  for (auto it = KeptThreads->begin(); it != KeptThreads->end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), *KeptThreads, it);
    it = next;
  }
  // The work goes before `done` is set: what it holds may start a thread too, and only the thread's
  // own end is left for whoever joins it.
  KeptThreads->push_back({std::thread([work = std::move(work), done]() mutable {
                            work();
                            work = nullptr;
                            done->store(true);
                          }),
                          done});
  locked.Unlock();
  // Joined outside the lock: no start waits for another thread's end.
  for (Kept& kept : finished) kept.thread.join();
}

}  // namespace Platform
