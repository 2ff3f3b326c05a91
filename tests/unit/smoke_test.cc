/*
 * Checks that tar_timespec_cmp ignores nanoseconds under USTAR_FORMAT and compares them under
 * POSIX_FORMAT, as selected through current_format.
 */
#include <gtest/gtest.h>

#include "common.h"

TEST(CommonTest, TimespecCmpIgnoresNanosOutsidePosix) {
  current_format = USTAR_FORMAT;
  EXPECT_EQ(tar_timespec_cmp({1, 5}, {1, 7}), 0);
  current_format = POSIX_FORMAT;
  EXPECT_LT(tar_timespec_cmp({1, 5}, {1, 7}), 0);
  EXPECT_GT(tar_timespec_cmp({2, 0}, {1, 7}), 0);
  current_format = DEFAULT_FORMAT;
}
