/* The public records as a C compiler lays them out, for the tests to compare with C++. */
#include <stddef.h>

#include "logging/log.h"
#include "tests/logging/helpers/record_layout.h"

#define RECORD_SIZE(record) sizeof(record),
#define FIELD_OFFSET(record, field) offsetof(record, field),
const size_t LoggingCLayout[] = {LOGGING_RECORD_LAYOUT(RECORD_SIZE, FIELD_OFFSET)};
const size_t LoggingCLayoutCount = sizeof LoggingCLayout / sizeof *LoggingCLayout;

/* A line written from C through the public header's Log. */
void LoggingCallLogFromC(const char* channel, int number) {
  Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 2, channel, "from C %d", number);
}

/* A line written from C with a format that may be null. */
void LoggingCallLogFromCWithFormat(const char* channel, const char* format) {
  /* Any format, a null one included, is the case under test. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 2, channel, format);
#pragma GCC diagnostic pop
}
