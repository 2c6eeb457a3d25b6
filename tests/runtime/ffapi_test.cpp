/*
 * Confirms that three sampled pointers in the ff table are null before anything binds them.
 */
#include <gtest/gtest.h>

#include "runtime/ffapi.h"

namespace steadify {
namespace {

TEST(BoundTable, PointersStartUnbound) {
  EXPECT_EQ(ff::avutil_version, nullptr);
  EXPECT_EQ(ff::avcodec_open2, nullptr);
  EXPECT_EQ(ff::strchr, nullptr);
}

}  // namespace
}  // namespace steadify
