#ifndef LOGGING_MANAGER_SECTIONS_H
#define LOGGING_MANAGER_SECTIONS_H

// Inside the manager: channel-argument tests and the sections of the channel lock.

#include <cstring>

#include "logging/manager.h"

namespace Logging {

constexpr std::size_t SelectorMarkLength = 3;  // "re:"

inline bool IsSelf(const char* name) { return name == SelfChannel; }
inline bool IsSelector(const char* name) {
  return name && !IsSelf(name) && std::strncmp(name, SelectorMark, SelectorMarkLength) == 0;
}
inline bool IsLoggingTrace(const char* name) {
  return name && !IsSelf(name) && std::strcmp(name, LoggingTrace) == 0;
}

// How many read and write sections of one manager's channel lock the calling thread holds. A reader
// must know whether its section is the only one before it trades it for the write lock: the lock
// lets a thread that holds only its own read locks write, so two threads trading nested sections, or
// one trading while another reader waits on it, would wait for each other for ever.
struct LockDepth {
  const void* lock;
  int reads;
  int writes;
};
LockDepth& DepthOf(const void* lock);

// Holds a back end's handler lock (none when null) around HandleEvent; the self-trace lines the back
// end keeps meanwhile are written once the last handler lock of the thread is released
// (WriteKeptTraces). Releases the lock also when HandleEvent throws.
class HandlerLock {
 public:
  explicit HandlerLock(Mutex* lock);
  ~HandlerLock();
  HandlerLock(const HandlerLock&) = delete;
  HandlerLock& operator=(const HandlerLock&) = delete;

 private:
  Mutex* lock_;
};
// Writes the self-trace lines kept by back ends on this thread, unless a handler lock is still held.
void WriteKeptTraces();

// The channel lock held for reading or writing for the section's lifetime, counted per thread.
template <bool Write>
class LoggingManager::Section {
 public:
  explicit Section(const LoggingManager& manager) : lock_(manager.lock_), depth_(DepthOf(&manager.lock_)) {
    if (Write) {
      lock_.LockForWriting();
      ++depth_.writes;
    } else {
      lock_.LockForReading();
      ++depth_.reads;
    }
  }
  ~Section() {
    if (Write) {
      --depth_.writes;
      lock_.UnlockAfterWriting();
    } else {
      --depth_.reads;
      lock_.UnlockAfterReading();
    }
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  Common::RWMutex& lock_;
  LockDepth& depth_;
};

}  // namespace Logging

#endif
