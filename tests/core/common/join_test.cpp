/*
 * Checks that joining a range puts the separator between neighbouring elements and nowhere else,
 * for vectors, part of a vector and a list of C strings.
 */
#include "core/common/join.h"

#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Join, StringsWithTheSeparatorBetween) {
  const std::vector<std::string> none, one{"a"}, many{"/usr/sbin/installer", "", "-package", "a b"};
  EXPECT_EQ(Common::Join(none.begin(), none.end(), ' '), "");
  EXPECT_EQ(Common::Join(one.begin(), one.end(), ' '), "a");
  // The empty second element keeps both its separators, hence the two blanks.
  EXPECT_EQ(Common::Join(many.begin(), many.end(), ' '), "/usr/sbin/installer  -package a b");
  const std::list<const char*> texts{"x", "y"};
  EXPECT_EQ(Common::Join(texts.begin(), texts.end(), ','), "x,y");
  EXPECT_EQ(Common::Join(many.begin() + 2, many.end(), '|'), "-package|a b");
}

}  // namespace
