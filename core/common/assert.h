#ifndef CORE_COMMON_ASSERT_H
#define CORE_COMMON_ASSERT_H

#include "core/common/trace.h"

// The one report point of every consistency check. By default a failed assertion writes its text and
// a stack dump to standard error and the program goes on; "ORVELIN_SAFE_ASSERT" and
// "ORVELIN_SAFE_ASSERT_LOGFILE" change that at the first assertion of the process.

// Returns 0 when assertions are switched off, else 1.
int AssertionFailed(const char* expression, const char* file, int line);
// Reports a formatted assertion text (null: none) as the mode says; only the expression and the
// text are read.
int ProcessAssert(const char* expression, const char* file, unsigned line, const char* text);

// Receives the assertion text and the stack dump as events (level, two numbers, text).
using AssertLoggerFunction = void (*)(Common::EventLevel level, unsigned number1, unsigned number2, const char* text);
void AssertionSetLogger(AssertLoggerFunction logger);

#define COMMON_ASSERT(expression) \
  ((expression) ? static_cast<void>(0) : static_cast<void>(::AssertionFailed(#expression, __FILE__, __LINE__)))

#endif
