// The `main` of every test executable: set up as a program is, then the tests.

#include <gtest/gtest.h>

#include "core/common/program.h"

int main(int argc, char** argv) {
  Common::SetUpProgram();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
