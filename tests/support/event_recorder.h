#ifndef TESTS_SUPPORT_EVENT_RECORDER_H
#define TESTS_SUPPORT_EVENT_RECORDER_H

// Collects the trace events (assertion reports included) sent while it is installed.

#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/common/trace.h"

namespace TestSupport {

class EventRecorder : public Common::EventTracer {
 public:
  EventRecorder() { Common::EventTracers = this; }
  ~EventRecorder() { Common::EventTracers = nullptr; }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  void Event(const char*, Common::EventLevel level, unsigned, unsigned, const char16_t* text) override {
    levels.push_back(level);
    texts.push_back(text ? Common::ToUtf8(text) : std::string());
  }

  // Whether some event's text contains `part`.
  bool Contains(const std::string& part) const {
    for (const std::string& text : texts) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<Common::EventLevel> levels;
  std::vector<std::string> texts;
};

}  // namespace TestSupport

#endif
