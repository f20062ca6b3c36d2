#ifndef CORE_COMMON_TRACE_H
#define CORE_COMMON_TRACE_H

#include <atomic>

namespace Common {

enum EventLevel : int {
  EventLevelDebug = 1,
  EventLevelInformation = 2,
  EventLevelWarning = 3,
  EventLevelError = 4,
  EventLevelCriticalError = 5,
};

// Receives trace events; at most one is installed per process.
class EventTracer {
 public:
  virtual void Event(const char* channel, EventLevel level, unsigned number1, unsigned number2,
                     const char16_t* text) = 0;

 protected:
  ~EventTracer() = default;
};

// The installed tracer, or null: events are then dropped.
extern std::atomic<EventTracer*> EventTracers;

// Widens the text byte by byte (no UTF-8 decoding) and sends it without a channel. Its signature is
// that of the assertion logger, as which the set-up of a program declared with TRACE installs it.
void Event(EventLevel level, unsigned number1, unsigned number2, const char* text);
void Event(const char* channel, EventLevel level, unsigned number1, unsigned number2, const char16_t* text);

}  // namespace Common

#endif
