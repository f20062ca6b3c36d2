#ifndef TESTS_ENTERPRISE_COMMON_HTTP_HELPERS_CURL_LOG_H
#define TESTS_ENTERPRISE_COMMON_HTTP_HELPERS_CURL_LOG_H

// What the transport writes to channel "curl" while an object of this class lives: the channel is a
// custom back end at the debug level, so libcurl's transfer trace is written too. Text lines are kept
// as they are; an error event as "error 0x<code>" (the transport hands over a `Common::Error`).

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "logging/channel_config.h"
#include "logging/manager.h"

namespace HttpTest {

class CurlLogCapture {
 public:
  CurlLogCapture() {
    table_.AddRef = [](_log_tracer_t*) {};
    table_.Release = [](_log_tracer_t*) -> intptr_t { return 1; };
    table_.Trace = [](_log_tracer_t* self, const char*, int, unsigned short, unsigned short, const char16_t* text) {
      std::string narrow;
      for (const char16_t* p = text; *p; ++p) narrow += static_cast<char>(*p);  // bytes, one per unit
      Of(self).Add(narrow);
    };
    table_.TraceWithFields = [](_log_tracer_t* self, const char*, int, unsigned short, unsigned short,
                                const char16_t*, const _log_event_field*, int) { Of(self).Add("fields"); };
    table_.TraceError = [](_log_tracer_t* self, const char*, int, const _log_error_t* error) {
      char text[32];
      std::snprintf(text, sizeof text, "error 0x%x", reinterpret_cast<const Common::Error*>(error)->GetCode());
      Of(self).Add(text);
    };
    Logging::CustomConfig config;
    config.flags = 0;
    config.level = 1;
    config.SetTracer(&table_);
    (void)Logging::Logger.TuneChannel("curl", config);  // a failure shows as missing lines
  }
  ~CurlLogCapture() { (void)Logging::Logger.RemoveChannel("curl"); }  // gone either way
  CurlLogCapture(const CurlLogCapture&) = delete;
  CurlLogCapture& operator=(const CurlLogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : Lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  std::string All() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  static CurlLogCapture& Of(_log_tracer_t* table) { return *reinterpret_cast<CurlLogCapture*>(table); }
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }

  _log_tracer_t table_{};  // first: the tracer table is the object's address
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace HttpTest

#endif
