#ifndef TESTS_SUPPORT_FRESH_PROCESS_H
#define TESTS_SUPPORT_FRESH_PROCESS_H

// Checks that must run in a process of their own: one whose process-wide state (the working folder
// taken once, a system-call filter) starts fresh or must not outlive the test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs `check` (a function returning one line per thing that went wrong, nothing when all is well)
// in a new run of the test program; the test fails with those lines when there are any.
#define EXPECT_NOTHING_WRONG_IN_A_FRESH_PROCESS(check) \
  do {                                                 \
    GTEST_FLAG_SET(death_test_style, "threadsafe");    \
    EXPECT_EXIT(                                       \
        {                                              \
          const std::string wrong = (check)();         \
          std::fputs(wrong.c_str(), stderr);           \
          std::_Exit(wrong.empty() ? 0 : 1);           \
        },                                             \
        ::testing::ExitedWithCode(0), "^$");           \
  } while (0)

#endif
