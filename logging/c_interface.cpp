// The C entry points of the library, over the global manager.

#include <cstdlib>

#include "core/common/assert.h"
#include "logging/ext/include/logging/log.h"
#include "logging/hot_path.h"
#include "logging/manager.h"

extern "C" {

_log_tracer_t* Logging_GetTracer(void) { return Logging::Logger.GetTracer(); }

// Turns the C++ bool into exactly 1 or 0 for C callers.
int Logging_CheckLevel(const char* channel, int level) { return Logging::Logger.CheckLevel(channel, level) ? 1 : 0; }

LOGGING_HOT void Logging_LogWithTag(const char* channel, int level, const char* format, va_list args, _log_line_tag tag) {
  // Here rather than in the header's Log, so that C callers get the report too.
  if (!format) AssertionFailed("format", __FILE__, __LINE__);
  // The tag arrived by value, so this address points at a local copy that ends when the call
  // returns.
  Logging::Logger.Log(channel, level, &tag, format, args, false);
}

// The block is uninitialised, null when the allocation fails, and belongs to the malloc heap, so
// std::free gives it back.
void* Logging_Malloc(unsigned int size) { return std::malloc(size); }

// Stores the two pointers without copying the texts, which must therefore outlive the tag; string
// literals do.
_log_line_tag Logging_BuildLineTag(const char* file, const char* function, int line) {
  return _log_line_tag{file, function, line};
}

}  // extern "C"

namespace Logging {

// Counts nothing, because the tracer calls below work on the global manager and ignore the tracer
// they are given.
void LoggingManager::TracerAddRef(_log_tracer_t*) {}

// The constant 1 tells the caller that the object still lives, however many references were given
// back.
intptr_t LoggingManager::TracerRelease(_log_tracer_t*) { return 1; }

void LoggingManager::TracerTrace(_log_tracer_t*, const char* channel, int level, unsigned short module,
                                 unsigned short code, const char16_t* text) {
  Logger.Trace(channel, level, module, code, text);
}

void LoggingManager::TracerTraceWithFields(_log_tracer_t*, const char* channel, int level, unsigned short module,
                                           unsigned short code, const char16_t* text, const _log_event_field* fields,
                                           int count) {
  Logger.TraceWithFields(channel, level, module, code, text, fields, count);
}

void LoggingManager::TracerTraceError(_log_tracer_t*, const char* channel, int level, const _log_error_t* error) {
  Logger.TraceError(channel, level, error);
}

}  // namespace Logging
