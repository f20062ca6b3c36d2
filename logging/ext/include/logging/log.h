/* Public records of the logging library: what a log call hands over, the tracer table, and the C form
 * of a channel configuration. Plain C, so that C callers can use it too. */
#ifndef LOGGING_EXT_INCLUDE_LOGGING_LOG_H
#define LOGGING_EXT_INCLUDE_LOGGING_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Where a log call stands: the source file as the compiler spells it, the full signature of the
 * calling function, and the line. The library never frees the strings. */
typedef struct _log_line_tag {
  const char* file;
  const char* function;
  int line;
} _log_line_tag;

/* An error record of the caller. The library never looks inside it: it only passes the pointer on to
 * the errors formatter hook and to custom tracers. */
typedef struct _log_error_t _log_error_t;

/* One field of a structured event, passed on unread to the fields formatter hook and custom tracers. */
typedef struct _log_event_field {
  const char* name;
  const char16_t* value;
} _log_event_field;

/* A receiver of events. Every entry takes the table itself first. Release answers the references
 * left. */
typedef struct _log_tracer_t _log_tracer_t;
struct _log_tracer_t {
  void (*AddRef)(_log_tracer_t* self);
  intptr_t (*Release)(_log_tracer_t* self);
  void (*Trace)(_log_tracer_t* self, const char* channel, int level, unsigned short module, unsigned short code,
                const char16_t* text);
  void (*TraceWithFields)(_log_tracer_t* self, const char* channel, int level, unsigned short module,
                          unsigned short code, const char16_t* text, const _log_event_field* fields, int count);
  void (*TraceError)(_log_tracer_t* self, const char* channel, int level, const _log_error_t* error);
};

/* Output flags of a channel: which fields a line has and how it ends. */
enum _log_output_flags {
  OF_NATIVE_EOL = 0x4,
  OF_DEBUG = 0x8,
  OF_TIMESTAMP = 0x10,
  OF_TID = 0x20,
  OF_SIGNATURE = 0x40,
  OF_DUMPERROR = 0x80,
  OF_NOLF = 0x100,
  OF_DUMPLINE = 0x200,
  OF_DUMPFUNCTION = 0x400,
  OF_HIGHLIGHT = 0x800,
  OF_PID = 0x1000,
  OF_PNAME = 0x2000,
  OF_TZD = 0x100000,
  OF_NOSTDERR = 0x200000
};

/* Result codes of the management operations. */
enum _log_result_code {
  LOGGING_RC_NOERROR = 0,
  LOGGING_RC_INTERNAL = 1,
  LOGGING_RC_INVALID_PARAM = 2,
  LOGGING_RC_REMOVE_CONSOLIDATED = 3,
  LOGGING_RC_ENDLESS_LOOP = 4,
  LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS = 5,
  LOGGING_RC_CHANNEL_DOES_NOT_EXIST = 6,
  LOGGING_RC_UNSUPPORTED_BACKEND_TYPE = 7,
  LOGGING_RC_NO_SUCH_PROPERTY = 8,
  LOGGING_RC_PROPERTY_TYPE_MISMATCH = 9,
  LOGGING_RC_NO_ACCESS = 10,
  LOGGING_RC_READ_ONLY = 11,
  /* Results of the back ends that the command replies show as numbers. */
  LOGGING_RC_NO_LOG = 12,   /* the back end keeps no log to read */
  LOGGING_RC_NO_WRITER = 13 /* a LogScope channel without a writer has no log files */
};

/* What a back end reports to its event callback. */
typedef int _log_channel_event;

/* The C form of a channel configuration: allocated with malloc, freed by the caller with free. Its
 * texts point into the configuration it was made from. Every record starts with this head. */
typedef struct _log_channel_config {
  uint32_t size; /* of the whole record */
  uint32_t type;
  uint8_t enabled;
  int32_t level;
  uint32_t flags;
  const char* msgprefix;
} _log_channel_config;

typedef struct _log_null_channel_config {
  _log_channel_config common;
} _log_null_channel_config;

typedef struct _log_debugger_channel_config {
  _log_channel_config common;
} _log_debugger_channel_config;

typedef struct _log_console_channel_config {
  _log_channel_config common;
} _log_console_channel_config;

typedef struct _log_file_channel_config {
  _log_channel_config common;
  uint8_t append;
  uint8_t oneday;
  uint32_t maxSize;
  const char* file;
} _log_file_channel_config;

typedef struct _log_shared_file_channel_config {
  _log_channel_config common;
  uint32_t maxSize;
  uint32_t timeout;
  const char* file;
  uint8_t oneday;
} _log_shared_file_channel_config;

typedef struct _log_file_folder_channel_config {
  _log_channel_config common;
  uint32_t maxSize;
  uint32_t maxFiles;
  uint32_t maxAge;
  uint32_t scanPeriod;
  const char* folder;
  const char* file;
  const char* prefix;
  const char* extension;
} _log_file_folder_channel_config;

typedef struct _log_custom_channel_config {
  _log_channel_config common;
  _log_tracer_t* tracer; /* no reference taken */
} _log_custom_channel_config;

typedef struct _log_logscope_config {
  _log_channel_config common;
  const char* folder;
  const char* prefix;
  const char* extension;
  uint32_t maxSize;
  uint32_t maxFiles;
  uint32_t compress;
  uint8_t oneday;
} _log_logscope_config;

typedef struct _log_gate_channel_config {
  _log_channel_config common;
  const char* server;
  uint32_t port;
  uint8_t filter;
} _log_gate_channel_config;

/* The entry points of the library. Each works on the process's one logging manager and may be called
 * from any thread. Levels: 1 debug, 2 information, 3 warning, 4 error, 5 critical, 6 blocked. A null or
 * empty channel name means the default channel. */

/* The manager's tracer table, alive for the whole process; AddRef and Release change nothing. */
_log_tracer_t* Logging_GetTracer(void);
/* 1 when the channel exists (a missing predefined one is made), is enabled, and level is 0 or at least
 * the channel's level; else 0. */
int Logging_CheckLevel(const char* channel, int level);
/* A printf-style event, delivered before the call returns. The argument list is copied, not consumed.
 * An event for a channel that does not exist is counted and dropped. A null format is reported to the
 * assertion service and gives an empty text. */
void Logging_LogWithTag(const char* channel, int level, const char* format, va_list args, _log_line_tag tag);
/* malloc, for memory that the library later releases with free. */
void* Logging_Malloc(unsigned int size);
_log_line_tag Logging_BuildLineTag(const char* file, const char* function, int line);

#ifdef __cplusplus
}
#endif

static inline void Log(_log_line_tag tag, int level, const char* channel, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
/* Writes one printf-style line to a channel. A null format is reported (by Logging_LogWithTag, for C
 * and C++ callers alike) and gives an empty line. */
static inline void Log(_log_line_tag tag, int level, const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logging_LogWithTag(channel, level, format, args, tag);
  va_end(args);
}

#endif
