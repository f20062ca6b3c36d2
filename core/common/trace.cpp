/*
 * Hands trace events to the installed tracer; the narrow-text overload widens its text and goes
 * through the other.
 */
#include "core/common/trace.h"

#include <string>

namespace Common {

std::atomic<EventTracer*> EventTracers{nullptr};

void Event(EventLevel level, unsigned number1, unsigned number2, const char* text) {
  std::u16string wide;
  if (text) {
    // Read as unsigned, byte 0xE9 becomes U+00E9; a signed char would extend to U+FFE9.
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) wide.push_back(*p);
  }
  Event(nullptr, level, number1, number2, text ? wide.c_str() : nullptr);
}

void Event(const char* channel, EventLevel level, unsigned number1, unsigned number2, const char16_t* text) {
  if (EventTracer* tracer = EventTracers.load(std::memory_order_acquire))
    tracer->Event(channel, level, number1, number2, text);
}

}  // namespace Common
