#ifndef TESTS_LOGGING_HELPERS_CHANNELS_H
#define TESTS_LOGGING_HELPERS_CHANNELS_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/manager.h"
#include "tests/logging/helpers/recording_tracer.h"
#include "tests/support/watchdog.h"

namespace LoggingTest {

// Sends one printf-style event through a manager, as the C interface does.
inline void Send(Logging::LoggingManager& manager, const char* channel, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
inline void Send(Logging::LoggingManager& manager, const char* channel, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  manager.Log(channel, level, nullptr, format, args, false);
  va_end(args);
}

// The text of a recorded "trace" call: what stands between the brackets after the code.
inline std::string TextOf(const std::string& call) {
  for (std::size_t i = 2; i < call.size(); ++i) {
    if (call[i] == '[' && call[i - 1] == ' ' && call[i - 2] >= '0' && call[i - 2] <= '9')
      return call.substr(i + 1, call.size() - i - 2);
  }
  return std::string();
}

// Custom channels whose back ends record into a journal of "CHANNEL:TEXT" lines, in the order the back
// ends handled them. Declared before the manager it serves, so that its tracers outlive the channels.
class Journal {
 public:
  // Tunes `name` to a custom back end at `level` with no output flags, so the text is the message.
  unsigned int Add(Logging::LoggingManager& manager, const std::string& name, int level = 1) {
    auto& tracer = tracers_[name];
    if (!tracer) {
      tracer = std::make_unique<RecordingTracer>();
      tracer->onCall = [this, name](const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(name + ":" + TextOf(call));
      };
    }
    Logging::CustomConfig config;
    config.flags = 0;
    config.level = level;
    config.SetTracer(&tracer->table);
    return manager.TuneChannel(name.c_str(), config);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }
  // Takes every line; the texts of those of `channel`.
  std::vector<std::string> TakeTextsOf(const std::string& channel) {
    std::vector<std::string> texts;
    const std::string prefix = channel + ":";
    for (const std::string& line : Take()) {
      if (line.compare(0, prefix.size(), prefix) == 0) texts.push_back(line.substr(prefix.size()));
    }
    return texts;
  }
  RecordingTracer& Tracer(const std::string& name) { return *tracers_.at(name); }

 private:
  std::map<std::string, std::unique_ptr<RecordingTracer>> tracers_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

// Collects asynchronous events (the redirector's: panic reports, the asynchronous self-trace) as
// "CHANNEL|LEVEL|TEXT", with "|sync" for a synchronous one; may run `onEvent` for each. With `guard`,
// the lines are added under it (events from other threads).
class Collector : public Logging::BaseBackend<Logging::NullConfig, 0> {
 public:
  explicit Collector(Lines* seen, std::function<void()> onEvent = nullptr, std::mutex* guard = nullptr)
      : seen_(seen), onEvent_(std::move(onEvent)), guard_(guard) {}
  void HandleEvent(Logging::LogEvent& event) override {
    bool changed = false;
    std::string line = std::string(event.GetCommonData().channel) + "|" + std::to_string(event.GetLevel()) + "|" +
                       event.FormatMessageText(0, changed) + (event.IsAsync() ? "" : "|sync");
    if (guard_) {
      std::lock_guard<std::mutex> lock(*guard_);
      seen_->push_back(std::move(line));
    } else {
      seen_->push_back(std::move(line));
    }
    if (onEvent_) onEvent_();
  }
  void BuildPropertyArray() override { ClearProperties(); }

 private:
  Lines* seen_;
  std::function<void()> onEvent_;
  std::mutex* guard_;
};

// Brings the process's manager back to its state after start: no channel, "debugger" the default
// channel, no mirror. (Its access statistics stay.)
inline void ResetLogger() {
  (void)Logging::Logger.SetDefaultChannel(Logging::STDDBGR_CHANNEL);  // made here, removed below
  Logging::Logger.SetMirrorChannel("");
  Logging::Logger.RemoveAllChannels();
}

using TestSupport::RunWithWatchdog;

}  // namespace LoggingTest

#endif
