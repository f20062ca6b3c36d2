// Folder change notification: one thread polls the watched folders in turn.

#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "core/common/assert.h"
#include "core/common/unix/mutex.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/utils.h"

// One watched folder. It keeps its own copy of the path, so that it can be polled after the
// folder object that registered it is gone (while a callback's temporary folder still holds it).
struct posix_dir::NotificationNode {
  std::string path;
  i_dir::notification* receiver = nullptr;  // one reference held
  // The modification time seen last; (0, -1) before the first poll, (0, -2) when stat failed.
  long long seconds = 0;
  long long nanoseconds = -1;
  bool queued = false;
  // Folder objects that point to the node: the registering one, and each callback's temporary.
  int holders = 1;
  NotificationNode* previous = nullptr;
  NotificationNode* next = nullptr;
};

namespace {

using Node = posix_dir::NotificationNode;

constexpr long long NeverPolled = -1;
constexpr long long StatFailed = -2;

// Everything below is guarded by NotificationMutex. Both are statically initialised and never
// destroyed, so a thread still polling while the program exits can use them.
pthread_mutex_t NotificationMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t NotificationCond = PTHREAD_COND_INITIALIZER;
pthread_t NotificationThread;
bool NotificationThreadRuns = false;
// A thread polls while this is the number it was started with; a stop moves it on.
std::uintptr_t NotificationGeneration = 0;
Node* CurrentNotification = nullptr;  // the next node to poll, in a circular ring
unsigned NotificationCount = 0;

// Inserted just before the current node, so that it is polled last in this round.
void Queue(Node* node) {
  node->queued = true;
  ++NotificationCount;
  if (CurrentNotification) {
    node->next = CurrentNotification;
    node->previous = CurrentNotification->previous;
    node->previous->next = node;
    CurrentNotification->previous = node;
  } else {
    node->next = node->previous = node;
    CurrentNotification = node;
    pthread_cond_signal(&NotificationCond);
  }
}

void Unqueue(Node* node) {
  node->queued = false;
  --NotificationCount;
  if (node->next == node) {
    CurrentNotification = nullptr;
  } else {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    if (CurrentNotification == node) CurrentNotification = node->next;
  }
  node->next = node->previous = nullptr;
}

// Waits until `milliseconds` from now on the wall clock, or a signal.
void WaitFor(long long milliseconds) {
  const long long deadline = CurrentTime() + milliseconds;
  struct timespec until;
  until.tv_sec = static_cast<time_t>(deadline / 1000);
  until.tv_nsec = static_cast<long>((deadline % 1000) * 1000000);
  pthread_cond_timedwait(&NotificationCond, &NotificationMutex, &until);
}

}  // namespace

namespace NotificationDetail {
std::atomic<unsigned> PollPeriod{1000};
std::atomic<std::uint64_t> Polls{0};
}  // namespace NotificationDetail

void* posix_dir::NotificationThreadProc(void* generation) {
  const auto mine = reinterpret_cast<std::uintptr_t>(generation);
  MutexLocker locked(NotificationMutex);
  while (NotificationGeneration == mine) {
    Node* node = CurrentNotification;
    if (!node) {
      pthread_cond_wait(&NotificationCond, &NotificationMutex);
      continue;
    }
    CurrentNotification = node->next;

    struct stat status;
    long long seconds = 0, nanoseconds = StatFailed;
    if (::stat(node->path.c_str(), &status) == 0) {
      seconds = status.st_mtim.tv_sec;
      nanoseconds = status.st_mtim.tv_nsec;
    }
    bool report = false;
    if (seconds != node->seconds || nanoseconds != node->nanoseconds) {
      // The first poll only records where the folder stands.
      report = !(node->seconds == 0 && node->nanoseconds == NeverPolled);
      node->seconds = seconds;
      node->nanoseconds = nanoseconds;
    }
    NotificationDetail::Polls.fetch_add(1, std::memory_order_release);

    if (report) {
      std::unique_ptr<posix_dir> folder;
      try {
        folder.reset(new posix_dir(node->path));
      } catch (const std::bad_alloc&) {
        // Reported at a later round.
      }
      if (folder) {
        Unqueue(node);
        folder->notification_ = node;
        ++node->holders;
        i_dir::notification* receiver = node->receiver;
        receiver->AddRef();
        locked.Unlock();
        receiver->OnChange(folder.get());
        receiver->Release();
        // Gives up the temporary folder's hold on the node, which may free it.
        folder.reset();
        locked.Lock();
        if (NotificationGeneration != mine) break;
        if (!CurrentNotification) continue;
      }
    }
    // A folder about once a period while up to ten are watched; then one every tenth of it.
    const unsigned period = NotificationDetail::PollPeriod.load(std::memory_order_relaxed);
    WaitFor(std::max<long long>(period / 10, period / std::max(NotificationCount, 1u)));
  }
  return nullptr;
}

namespace {
// A node for `path`, or null when memory runs out.
Node* MakeNode(const std::string& path) {
  std::unique_ptr<Node> node{new (std::nothrow) Node};
  if (!node) return nullptr;
  try {
    node->path = path;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return node.release();
}
}  // namespace

void posix_dir::EnableNotification(i_dir::notification* receiver) {
  i_dir::notification* dropped = nullptr;
  Node* freed = nullptr;
  // Made before the lock is taken; only this folder object changes whether it has a node.
  std::unique_ptr<Node> fresh;
  if (receiver && !Anchored()) return;
  if (receiver && !notification_) {
    fresh.reset(MakeNode(path_));
    if (!fresh) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
      return;
    }
  }
  {
    MutexLocker locked(NotificationMutex);
    if (receiver) {
      // Also for a folder already watched: the thread may have been stopped meanwhile.
      if (!NotificationThreadRuns) {
        void* generation = reinterpret_cast<void*>(NotificationGeneration);
        if (pthread_create(&NotificationThread, nullptr, &posix_dir::NotificationThreadProc, generation) != 0) {
          LastError = FileError::Make(COMMON_LINE_TAG, FileError::OpenError);
          return;
        }
        NotificationThreadRuns = true;
      }
      Node* node = notification_;
      if (!node) {
        node = fresh.release();
        notification_ = node;
      } else {
        dropped = node->receiver;
      }
      // The new reference comes first: the same receiver registered again keeps its last one.
      receiver->AddRef();
      node->receiver = receiver;
      if (!node->queued) Queue(node);
    } else if (notification_) {
      Node* node = notification_;
      notification_ = nullptr;
      if (--node->holders == 0) {
        if (node->queued) Unqueue(node);
        dropped = node->receiver;
        freed = node;
      }
    }
  }
  // Outside the lock: a receiver's destructor may watch folders of its own.
  if (dropped) dropped->Release();
  delete freed;
  LastError = Common::Success;
}

void posix_dir::ResumeNotification() {
  MutexLocker locked(NotificationMutex);
  if (notification_ && !notification_->queued) Queue(notification_);
}

void posix_dir::StopNotification() {
  pthread_t thread;
  {
    MutexLocker locked(NotificationMutex);
    if (!NotificationThreadRuns) return;
    ++NotificationGeneration;
    thread = NotificationThread;
    NotificationThreadRuns = false;
    pthread_cond_broadcast(&NotificationCond);
  }
  if (pthread_equal(thread, pthread_self())) {
    // Inside a callback: the thread ends when it returns.
    if (pthread_detach(thread) != 0) AssertionFailed("!res", __FILE__, __LINE__);
    return;
  }
  if (pthread_join(thread, nullptr) != 0) AssertionFailed("!res", __FILE__, __LINE__);
}
