/*
 * Stands in for a tracer behind the C function table: each trace entry turns its arguments into
 * one line of text and passes it to Record, which stores it under the mutex and then calls onCall.
 * The table's functions receive only a table pointer, from which Of recovers the recorder. Tests
 * read the stored lines through Calls and Count, or follow them live through onCall, as Journal
 * does.
 */
#ifndef TESTS_LOGGING_HELPERS_RECORDING_TRACER_H
#define TESTS_LOGGING_HELPERS_RECORDING_TRACER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logging/ext/include/logging/log.h"

namespace LoggingTest {

// A custom tracer that records what reaches it as "trace CHANNEL LEVEL MODULE CODE [TEXT]",
// "fields CHANNEL LEVEL FIRST-NAME COUNT" or "error CHANNEL LEVEL ERROR"; safe for several threads.
// `onCall`, when set, runs after each record, outside the recorder's lock.
struct RecordingTracer {
  // Must stay the first member: Of casts the table's address straight to the recorder.
  _log_tracer_t table;
  // Counts only: reaching zero frees nothing, so whoever made the recorder must keep it alive
  // while a channel can still call the table.
  std::atomic<long> references{1};
  std::mutex mutex;
  std::vector<std::string> calls;
  // Read without the lock, so set it before events can arrive.
  std::function<void(const std::string&)> onCall;

  RecordingTracer() {
    table = {};
    // The lambdas capture nothing, as conversion to a plain function pointer requires.
    table.AddRef = [](_log_tracer_t* self) { ++Of(self).references; };
    table.Release = [](_log_tracer_t* self) -> intptr_t { return --Of(self).references; };
    table.Trace = [](_log_tracer_t* self, const char* channel, int level, unsigned short module, unsigned short code,
                     const char16_t* text) {
      std::string narrow;
      for (const char16_t* p = text; *p; ++p) narrow += *p < 0x100 ? static_cast<char>(*p) : '?';
      // TextOf in channels.h looks for a digit, a space and '[', so the code must stay directly
      // before the bracket.
      Of(self).Record("trace " + std::string(channel ? channel : "<null>") + " " + std::to_string(level) + " " +
                      std::to_string(module) + " " + std::to_string(code) + " [" + narrow + "]");
    };
    table.TraceWithFields = [](_log_tracer_t* self, const char* channel, int level, unsigned short, unsigned short,
                               const char16_t*, const _log_event_field* fields, int count) {
      // Reads the first field unconditionally, so count must be at least 1.
      Of(self).Record("fields " + std::string(channel) + " " + std::to_string(level) + " " + fields[0].name + " " +
                      std::to_string(count));
    };
    // The error pointer is read as zero-terminated text, so tests pass a string in its place.
    table.TraceError = [](_log_tracer_t* self, const char* channel, int level, const _log_error_t* error) {
      Of(self).Record("error " + std::string(channel) + " " + std::to_string(level) + " " +
                      reinterpret_cast<const char*>(error));
    };
  }
  static RecordingTracer& Of(_log_tracer_t* table) { return *reinterpret_cast<RecordingTracer*>(table); }
  void Record(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(call);
    }
    // With the lock released, the callback may itself use Calls, Count or Clear; with several
    // threads, callbacks can run in another order than the stored lines.
    if (onCall) onCall(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }
};

}  // namespace LoggingTest

#endif
