#ifndef TESTS_CORE_COMMON_UNIX_THREAD_PROBE_H
#define TESTS_CORE_COMMON_UNIX_THREAD_PROBE_H

// Helpers that tell whether a thread is blocked in a lock call: from the lock's own count of waiting
// threads where it keeps one, else (POSIX mutexes, semaphores) from the kernel's view of the thread,
// the one place that reads it.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace LockTest {

inline pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state letter of a thread of this process ('R', 'S', ...), or 0 when it is gone.
inline char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True while a signal sent to the thread (not the process) waits for the kernel to deliver it.
inline bool SignalPending(pid_t tid, int signal) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// True once the thread has slept without a break for a while (so it is not just passing through a
// short internal lock); false as soon as `finished` is set.
inline bool WaitUntilBlocked(pid_t tid, const std::atomic<bool>& finished) {
  int sleeping = 0;
  while (!finished.load()) {
    sleeping = ThreadState(tid) == 'S' ? sleeping + 1 : 0;
    if (sleeping >= 20) return !finished.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A thread that runs one blocking action at a time, so a test can see whether the action blocks.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return tid_ != 0; });
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the action; true when it finished, false when it blocks (it then finishes later).
  // `waiting`, when given, tells from the lock's count that the action waits (it is asked until it
  // answers true or the action has finished); without it the kernel's view decides.
  bool Start(std::function<void()> action, const std::function<bool()>& waiting = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      action_ = std::move(action);
      done_ = false;
      started_ = false;
    }
    changed_.notify_all();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return started_; });
    }
    return !UntilWaiting(waiting);
  }
  // Waits until the started action has finished.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_.load() && !action_; });
  }
  bool Done() const { return done_.load(); }
  // True when the action is still blocked after a fresh look (`waiting` as for Start).
  bool StillBlocked(const std::function<bool()>& waiting = nullptr) { return UntilWaiting(waiting); }
  pid_t Tid() const { return tid_; }

 private:
  bool UntilWaiting(const std::function<bool()>& waiting) {
    if (!waiting) return WaitUntilBlocked(tid_, done_);
    while (!done_.load()) {
      if (waiting()) return !done_.load();
      std::this_thread::yield();
    }
    return false;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    tid_ = CurrentTid();
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || action_; });
      if (!action_) return;
      std::function<void()> action = action_;
      started_ = true;
      changed_.notify_all();
      lock.unlock();
      action();
      lock.lock();
      action_ = nullptr;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> action_;
  std::atomic<bool> done_{true};
  bool started_ = false;
  bool quit_ = false;
  pid_t tid_ = 0;
  std::thread thread_;
};

}  // namespace LockTest

#endif
