#ifndef LOGGING_MANAGER_SECTIONS_H
#define LOGGING_MANAGER_SECTIONS_H

// Inside the manager: channel-argument tests and the sections of the channel lock.

#include <cstring>

#include "logging/manager.h"

namespace Logging {

constexpr std::size_t SelectorMarkLength = 3;  // "re:", tested byte by byte by IsSelector

// Two names byte for byte, inline: on the path of every event most names differ in their first byte.
inline bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

inline bool IsSelf(const char* name) { return name == SelfChannel; }
inline bool IsSelector(const char* name) {
  return name && !IsSelf(name) && name[0] == 'r' && name[1] == 'e' && name[2] == ':';
}
inline bool IsLoggingTrace(const char* name) {
  return name && !IsSelf(name) && SameName(name, LoggingTrace);
}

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

// The channel lock held for reading or writing for the section's lifetime. The lock counts each
// thread's sections: a reader must know whether its section is the only one before it trades it for
// the write lock, since two threads trading nested sections, or one trading while another reader
// waits on it, would wait for each other for ever.
template <bool Write>
class LoggingManager::Section {
 public:
  explicit Section(const LoggingManager& manager) : manager_(manager), lock_(manager.lock_) {
    if (Write)
      lock_.LockForWriting();
    else
      holder_ = &lock_.LockForReading();
  }
  ~Section() {
    if (Write)
      lock_.UnlockAfterWriting();
    else
      lock_.UnlockAfterReading(*holder_);
    if (manager_.retiredCount_.load(std::memory_order_acquire) != 0) manager_.FreeRetired();
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  const LoggingManager& manager_;
  ChannelLock& lock_;
  ChannelLock::Holder* holder_ = nullptr;
};

}  // namespace Logging

#endif
