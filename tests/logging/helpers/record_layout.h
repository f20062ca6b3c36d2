/* Sizes and offsets of the public records, listed once for a C and a C++ translation unit to expand
 * alike: SIZE(record) and OFFSET(record, field). */
#ifndef TESTS_LOGGING_HELPERS_RECORD_LAYOUT_H
#define TESTS_LOGGING_HELPERS_RECORD_LAYOUT_H

/* Expands to one SIZE or OFFSET call per entry with nothing between them, so the macros passed in
   must bring their own separator: c_records.c ends each with a comma, which turns the list into an
   array initializer. Values are known by position alone: index 0 is the size of _log_line_tag, 1
   the offset of its line, 2 the size of _log_event_field. Both languages must therefore expand
   this same list, and an entry added, removed or moved here shifts both sides together. Records
   are named without "struct", so C needs them as typedef names, declared before the expansion. A
   record listed with SIZE alone has no field offsets compared. */
#define LOGGING_RECORD_LAYOUT(SIZE, OFFSET)                                                          \
  SIZE(_log_line_tag)                                                                                \
  OFFSET(_log_line_tag, line)                                                                        \
  SIZE(_log_event_field)                                                                             \
  SIZE(_log_tracer_t)                                                                                \
  OFFSET(_log_tracer_t, TraceError)                                                                  \
  SIZE(_log_channel_config)                                                                          \
  OFFSET(_log_channel_config, enabled)                                                               \
  OFFSET(_log_channel_config, level)                                                                 \
  OFFSET(_log_channel_config, msgprefix)                                                             \
  SIZE(_log_null_channel_config)                                                                     \
  SIZE(_log_debugger_channel_config)                                                                 \
  SIZE(_log_console_channel_config)                                                                  \
  SIZE(_log_file_channel_config)                                                                     \
  OFFSET(_log_file_channel_config, append)                                                           \
  OFFSET(_log_file_channel_config, oneday)                                                           \
  OFFSET(_log_file_channel_config, maxSize)                                                          \
  OFFSET(_log_file_channel_config, file)                                                             \
  SIZE(_log_shared_file_channel_config)                                                              \
  OFFSET(_log_shared_file_channel_config, file)                                                      \
  OFFSET(_log_shared_file_channel_config, oneday)                                                    \
  SIZE(_log_file_folder_channel_config)                                                              \
  OFFSET(_log_file_folder_channel_config, scanPeriod)                                                \
  OFFSET(_log_file_folder_channel_config, extension)                                                 \
  SIZE(_log_custom_channel_config)                                                                   \
  OFFSET(_log_custom_channel_config, tracer)                                                         \
  SIZE(_log_logscope_config)                                                                         \
  OFFSET(_log_logscope_config, maxSize)                                                              \
  OFFSET(_log_logscope_config, oneday)                                                               \
  SIZE(_log_gate_channel_config)                                                                     \
  OFFSET(_log_gate_channel_config, port)                                                             \
  OFFSET(_log_gate_channel_config, filter)

#endif
