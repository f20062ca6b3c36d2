#ifndef TESTS_SUPPORT_ERROR_CHAIN_H
#define TESTS_SUPPORT_ERROR_CHAIN_H

// An error and its reasons as one line of upper-case hexadecimal codes, "2F40006 > 2F4000F", so that
// a test compares a whole chain at once.

#include <cstdio>
#include <string>

#include "core/common/error.h"

namespace TestSupport {

inline std::string ErrorChain(const Common::Error& error) {
  std::string chain;
  for (Common::Error entry = error; entry.IsError(); entry = entry.GetReason()) {
    char code[16];
    std::snprintf(code, sizeof code, "%X", entry.GetCode());
    chain += (chain.empty() ? "" : " > ") + std::string(code);
  }
  return chain;
}

// The chain of the `Common::Error` that `action` throws; "none" when it throws nothing.
template <class Action>
std::string ThrownChain(Action action, Common::Error* thrown = nullptr) {
  try {
    action();
  } catch (const Common::Error& error) {
    if (thrown) *thrown = error;
    return ErrorChain(error);
  }
  return "none";
}

}  // namespace TestSupport

#endif
