/* The public records as a C compiler lays them out, for the tests to compare with C++. */
#include <stddef.h>

#include "logging/log.h"

const size_t LoggingCLayout[] = {
    sizeof(_log_line_tag),
    offsetof(_log_line_tag, line),
    sizeof(_log_event_field),
    sizeof(_log_tracer_t),
    offsetof(_log_tracer_t, TraceError),
    sizeof(_log_channel_config),
    offsetof(_log_channel_config, enabled),
    offsetof(_log_channel_config, level),
    offsetof(_log_channel_config, msgprefix),
    sizeof(_log_null_channel_config),
    sizeof(_log_debugger_channel_config),
    sizeof(_log_console_channel_config),
    sizeof(_log_file_channel_config),
    offsetof(_log_file_channel_config, append),
    offsetof(_log_file_channel_config, oneday),
    offsetof(_log_file_channel_config, maxSize),
    offsetof(_log_file_channel_config, file),
    sizeof(_log_shared_file_channel_config),
    offsetof(_log_shared_file_channel_config, file),
    offsetof(_log_shared_file_channel_config, oneday),
    sizeof(_log_file_folder_channel_config),
    offsetof(_log_file_folder_channel_config, scanPeriod),
    offsetof(_log_file_folder_channel_config, extension),
    sizeof(_log_custom_channel_config),
    offsetof(_log_custom_channel_config, tracer),
    sizeof(_log_logscope_config),
    offsetof(_log_logscope_config, maxSize),
    offsetof(_log_logscope_config, oneday),
    sizeof(_log_gate_channel_config),
    offsetof(_log_gate_channel_config, port),
    offsetof(_log_gate_channel_config, filter),
};
const size_t LoggingCLayoutCount = sizeof LoggingCLayout / sizeof *LoggingCLayout;
