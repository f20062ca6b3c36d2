#ifndef TESTS_CORE_COMMON_URI_THROWN_H
#define TESTS_CORE_COMMON_URI_THROWN_H

#include <gtest/gtest.h>

#include "core/common/error.h"

// Runs `action`, which must throw a Common::Error, and returns that error.
template <class Action>
Common::Error Thrown(Action action) {
  try {
    action();
  } catch (const Common::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return Common::Error();
}

#endif
