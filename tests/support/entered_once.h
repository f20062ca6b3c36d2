#ifndef TESTS_SUPPORT_ENTERED_ONCE_H
#define TESTS_SUPPORT_ENTERED_ONCE_H

// A namespace the test process enters once, at the first test that asks, and keeps: `SetUp::Enter()`
// enters it and answers empty text, or why it cannot. Tests that need it skip themselves and say why
// (ENTERED_ONCE_REQUIRE).

#include <string>

namespace TestSupport {

template <class SetUp>
class EnteredOnce {
 public:
  // Empty once the process is in, else why it cannot be.
  static const std::string& Unavailable() {
    static const std::string why = SetUp::Enter();
    return why;
  }
};

}  // namespace TestSupport

#define ENTERED_ONCE_REQUIRE(SetUp)                                          \
  do {                                                                       \
    if (!SetUp::Unavailable().empty()) GTEST_SKIP() << SetUp::Unavailable(); \
  } while (0)

#endif
