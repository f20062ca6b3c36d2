/*
 * Wraps POSIX threads, pipe ends, the clock and text conversion for the back ends. A thread's
 * handle is a heap block that CreateThread fills, Run reads on the new thread and
 * WaitForThreadTermination frees after the join, so each started thread needs exactly one wait.
 * The other helpers keep no state between calls.
 */
#include "logging/os_services.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/common/assert.h"
#include "core/common/posixex.h"

namespace Logging {

void* UnixThread::Run(void* handle) {
  auto* thread = static_cast<UnixThread*>(handle);
  (void)thread->function(thread->argument);  // the thread's result is not kept
  return nullptr;
}

void* CreateThread(unsigned int (*function)(void*), void* argument) {
  auto* handle = new (std::nothrow) UnixThread;
  if (!handle) return nullptr;
  std::memcpy(handle->tag, UnixThread::Tag, sizeof handle->tag);
  handle->function = function;
  handle->argument = argument;
  // The new thread may read the handle at once, so every field is set before this call.
  if (pthread_create(&handle->thread, nullptr, &UnixThread::Run, handle) != 0) {
    delete handle;
    return nullptr;
  }
  return handle;
}

int WaitForThreadTermination(void* handle) {
  auto* thread = static_cast<UnixThread*>(handle);
  if (!thread || std::memcmp(thread->tag, UnixThread::Tag, sizeof thread->tag) != 0) {
    AssertionFailed("CheckThreadHandle(thread)", __FILE__, __LINE__);
    return -1;
  }
  // Run reads the handle on the other thread, so it is freed only after the join.
  pthread_join(thread->thread, nullptr);
  std::memset(thread->tag, 0, sizeof thread->tag);
  delete thread;
  return 0;
}

// Needed before PipeLineClose on a pipe never opened, whose indeterminate descriptors would
// otherwise be closed.
void PipeLineReset(SimplePipe& pipe) { pipe.descriptors[0] = pipe.descriptors[1] = -1; }

void PipeLineClose(SimplePipe& pipe) {
  for (int& descriptor : pipe.descriptors) {
    if (descriptor != -1) (void)close(descriptor);  // a failed close has its own report
    descriptor = -1;
  }
}

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint64_t GetCurrentThreadId() { return Common::GetCurrentThreadId(); }

void Sleep(unsigned int milliseconds) { Common::Sleep(milliseconds); }

std::uint32_t GetTimeInMillisec() {
  struct timeval now = {};
  gettimeofday(&now, nullptr);
  // Widened before multiplying; the cut comes last: 4294968 s give 4294968000 ms, returned as 704.
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_usec) / 1000;
  return static_cast<std::uint32_t>(ms);
}

void Split(const std::string& text, char separator, std::vector<std::string>& pieces) {
  std::size_t start = 0;
  // "a,,b" gives "a" and "b": the empty piece at 2 is skipped, and start = 5 ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace Logging

namespace Common {

std::u16string ToString(const char* text) {
  std::u16string out;
  if (!text) return out;
  // Without the cast, a signed char 0xE9 would become 0xFFE9 instead of 0x00E9.
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace Common
