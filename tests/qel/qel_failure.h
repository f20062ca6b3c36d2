#ifndef TESTS_QEL_QEL_FAILURE_H
#define TESTS_QEL_QEL_FAILURE_H

#include <gtest/gtest.h>

#include <functional>

#include "qel/error.h"

// The library exception the call throws; a test failure (and code 0) when it returns. Other exceptions
// pass on to the test.
inline Qel::QelErrorException QelFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Qel::QelErrorException& e) {
    return e;
  }
  ADD_FAILURE() << "no QelErrorException was thrown";
  return Qel::QelErrorException(0, "nothing thrown");
}

#endif
