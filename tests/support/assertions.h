#ifndef TESTS_SUPPORT_ASSERTIONS_H
#define TESTS_SUPPORT_ASSERTIONS_H

// The assertions an action reports through the assertion handler.

#include <string>

#include "core/common/assert.h"

namespace TestSupport {

namespace Detail {
inline std::string* assertionTexts = nullptr;

inline void CollectAssertion(Common::EventLevel, unsigned, unsigned, const char* text) {
  if (assertionTexts && std::string(text).rfind("Assertion failed: ", 0) == 0)
    *assertionTexts += text + std::string("\n");
}
}  // namespace Detail

// The expressions of the assertions that the action reported, in order, each followed by ';'.
template <class Action>
std::string Assertions(Action action) {
  std::string texts;
  Detail::assertionTexts = &texts;
  AssertionSetLogger(Detail::CollectAssertion);
  action();
  AssertionSetLogger(nullptr);
  Detail::assertionTexts = nullptr;
  std::string expressions;
  for (std::size_t at = 0; (at = texts.find("Assertion failed: ", at)) != std::string::npos;) {
    at += 18;
    expressions += texts.substr(at, texts.find(", file ", at) - at) + ";";
  }
  return expressions;
}

}  // namespace TestSupport

#endif
