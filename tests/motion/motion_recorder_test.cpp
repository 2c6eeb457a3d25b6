// The estimator on a thread of its own: the same estimates as in the
// caller's thread, every picture counted, and a failure handed back.
#include "motion/motion_recorder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "motion/synthetic_clip.h"

namespace steadify::motion {
namespace {

TEST(MotionRecorderTest, EstimatesEveryPictureInOrderAsTheEstimatorDoes) {
  testing::ClipSpec spec;
  spec.camera = testing::ShakyPath(12, 4.0, 0.5, 0.005, 3);
  const testing::SyntheticClip clip(spec);
  // A stream whose times stall (a damaged or untimed file) still counts
  // every picture: the correction numbers them alike.
  const std::int64_t times[] = {0, 40000, 40000, 80000, 70000, 120000, 160000, 200000, 240000, 280000, 320000, 360000};
  MotionEstimator direct;
  std::vector<FrameEstimate> expected;
  MotionRecorder recorder({}, 2);
  for (int t = 0; t < clip.frames(); ++t) {
    const testing::GreyImage frame = clip.Frame(t);
    expected.push_back(direct.Push(frame.View(), times[t]));
    recorder.Feed(frame.View(), times[t]);
  }
  const std::vector<FrameEstimate> recorded = recorder.Finish();
  ASSERT_EQ(recorded.size(), expected.size());
  for (size_t t = 0; t < recorded.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(recorded[t].to_previous, expected[t].to_previous);
    EXPECT_EQ(recorded[t].kind, expected[t].kind);
    if (t > 0) {
      EXPECT_GT(recorded[t].pts_us, recorded[t - 1].pts_us);
    }
  }
}

TEST(MotionRecorderTest, APictureOfAnotherSizeFailsTheRecording) {
  MotionRecorder recorder;
  const testing::GreyImage small = testing::FlatImage(64, 48, 100);
  const testing::GreyImage large = testing::FlatImage(80, 48, 100);
  recorder.Feed(small.View(), 0);
  recorder.Feed(large.View(), 1);
  EXPECT_THROW(recorder.Finish(), std::invalid_argument);
}

}  // namespace
}  // namespace steadify::motion
