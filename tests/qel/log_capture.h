/*
 * A callback placed in Qel::GlobalSettings appends each log line, under a mutex, to the object it
 * gets back as user data; the destructor then restores the whole settings copy taken at
 * construction.
 */
#ifndef TESTS_QEL_LOG_CAPTURE_H
#define TESTS_QEL_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "qel/settings.h"

// Collects the library's log lines at a chosen level for one scope, then restores the settings.
struct LogCapture {
  explicit LogCapture(qel_log_level level) : saved(Qel::GlobalSettings) {
    Qel::GlobalSettings.logLevel = level;
    Qel::GlobalSettings.logCallback = [](const char* line, void* self) {
      auto* capture = static_cast<LogCapture*>(self);
      std::lock_guard<std::mutex> lock(capture->mutex);
      capture->lines.push_back(line);
    };
    Qel::GlobalSettings.logUserData = this;
  }
  // Restores the whole copy, so nested captures must end in reverse order.
  ~LogCapture() { Qel::GlobalSettings = saved; }
  // The settings hold this object's address, so it must stay in place.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

  Qel::Settings saved;
  std::mutex mutex;
  std::vector<std::string> lines;
};

#endif
