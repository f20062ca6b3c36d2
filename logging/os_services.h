#ifndef LOGGING_OS_SERVICES_H
#define LOGGING_OS_SERVICES_H

// Threads, pipes, time and text helpers of the back ends.

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Logging {

// The handle of a thread started by CreateThread.
struct UnixThread {
  static constexpr char Tag[8] = {'U', 'n', 'i', 'x', 'T', 'h', 'r', 'e'};

  char tag[8];
  unsigned int (*function)(void*);
  void* argument;
  pthread_t thread;

  // The start routine: calls function(argument) and ignores its result.
  static void* Run(void* handle);
};

// Starts a joinable thread that runs function(argument); null when it cannot be started.
void* CreateThread(unsigned int (*function)(void*), void* argument);
// Joins the thread and frees the handle; a null or foreign handle is reported and left alone (-1).
int WaitForThreadTermination(void* handle);

// A pipe pair; -1 is a closed end.
struct SimplePipe {
  int descriptors[2];
};
void PipeLineReset(SimplePipe& pipe);
void PipeLineClose(SimplePipe& pipe);

std::uint32_t GetCurrentProcessId();
std::uint64_t GetCurrentThreadId();
// Sleeps the whole time, also when signals interrupt it.
void Sleep(unsigned int milliseconds);
// Milliseconds since 1970 cut to 32 bits: wraps about every 49.7 days.
std::uint32_t GetTimeInMillisec();
// Appends the non-empty pieces between separators; `pieces` is not cleared.
void Split(const std::string& text, char separator, std::vector<std::string>& pieces);

}  // namespace Logging

namespace Common {

// One code unit per byte, each zero-extended (no UTF-8 decoding); null gives an empty text.
std::u16string ToString(const char* text);

}  // namespace Common

#endif
