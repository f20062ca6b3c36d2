#ifndef ENTERPRISE_COMMON_HTTP_CURL_LOG_H
#define ENTERPRISE_COMMON_HTTP_CURL_LOG_H

// Lines of the transport go to the logging library's channel "curl". Nothing configures that channel
// in the installer, so they are counted and dropped.

#include "logging/ext/include/logging/log.h"

namespace Http {
namespace Curl {
constexpr const char LogChannel[] = "curl";
}  // namespace Curl
}  // namespace Http

#define HTTP_CURL_LOG(level, channel, ...) \
  Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), (level), (channel), __VA_ARGS__)

#endif
