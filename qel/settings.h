#ifndef QEL_SETTINGS_H
#define QEL_SETTINGS_H

#include <cstdint>
#include <functional>
#include <string>

#include "qel/qel.h"

namespace Qel {

// How long and on which failures an operation is retried. A budget of 0 means the policy is unset.
struct RetryPolicy {
  // Asked only about failures the built-in rules do not retry; non-zero retries.
  using Decision = std::function<std::uint8_t(const qel_error_t* error, std::uint32_t elapsedMs, void* userData)>;

  std::int64_t budgetMs = 0;
  Decision decision;
  void* userData = nullptr;
};

using LogCallback = void (*)(const char* line, void* userData);

// The library's settings. The product never changes them after start-up, so threads read them without
// a lock.
struct Settings {
  std::string homePath;  // empty: "VOSSIK_HOME", else the built-in agent home
  std::string socketPath;
  std::string unitName;
  bool verifyPeer = true;
  LogCallback logCallback = nullptr;
  void* logUserData = nullptr;
  std::uint16_t poolCapacity = 32;
  RetryPolicy customRetryPolicy;
  RetryPolicy defaultRetryPolicy{15000, {}, nullptr};
  qel_log_level logLevel = QEL_LOG_ERR;
  std::int64_t requestTimeoutMs = 0;  // 0: no limit
  // Requests to the agent core: a connection not made within this time fails, and so does a transfer
  // that moves less than one byte per second for the low-speed time, so a hung agent core cannot hold a
  // caller for ever; there is no total time limit.
  std::int64_t agentCoreConnectTimeoutMs = 10000;
  std::int64_t agentCoreLowSpeedTimeS = 60;
};

extern Settings& GlobalSettings;

}  // namespace Qel

#endif
