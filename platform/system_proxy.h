#ifndef PLATFORM_SYSTEM_PROXY_H
#define PLATFORM_SYSTEM_PROXY_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Platform {

// The plain-HTTP entries of the system's proxy settings. An entry is present only when the system
// gives it with the expected type: the switch as a 32-bit integer, the host as a text, the port as a
// number.
struct SystemHttpProxy {
  std::optional<std::int32_t> enable;
  std::optional<std::u16string> host;
  std::optional<std::int64_t> port;
};

// A copy of the system's proxy settings; nullopt when the system has none.
//
// Linux: the system keeps no proxy settings of its own (the environment decides), so there are none
// unless a source is installed.
std::optional<SystemHttpProxy> CopySystemHttpProxy();

// Makes `CopySystemHttpProxy` answer from `source` (an empty function: from the system again) and
// returns the source it replaces. For tests, which stand in for the system's settings.
using SystemHttpProxySource = std::function<std::optional<SystemHttpProxy>()>;
SystemHttpProxySource SetSystemHttpProxySource(SystemHttpProxySource source);

}  // namespace Platform

#endif
