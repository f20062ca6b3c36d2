#ifndef TESTS_CORE_COMMON_UNIX_THREAD_PROBE_H
#define TESTS_CORE_COMMON_UNIX_THREAD_PROBE_H

// Helpers that tell whether a thread is blocked in a lock call: from the lock's own count of waiting
// threads where it keeps one, else (POSIX mutexes, semaphores) from the kernel's view of the thread;
// and how many threads the process has. The one place that reads the kernel's view of threads.

#include <dirent.h>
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

// The threads of this process, as the kernel lists them. ThreadSanitizer starts a helper thread of its
// own with the process's first thread: one is started and joined before the first count, so that the
// helper does not count as a tested one. A joined thread leaves the list a moment after the join: with
// `expected`, the count is taken once it reaches that number (or after ten seconds).
inline int ThreadCount(int expected = -1) {
  const auto count = [] {
    int threads = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(tasks)) threads += entry->d_name[0] != '.';
      ::closedir(tasks);
    }
    return threads;
  };
  const auto waitUntil = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  static const bool settled = [&] {
    std::atomic<pid_t> tid{0};
    std::thread([&] { tid = CurrentTid(); }).join();
    const std::string path = "/proc/self/task/" + std::to_string(tid.load());
    waitUntil([&] { return ::access(path.c_str(), F_OK) != 0; });
    return true;  // a helper still listed only makes the counts fail
  }();
  (void)settled;
  if (expected >= 0) waitUntil([&] { return count() == expected; });  // the count below tells
  return count();
}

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
