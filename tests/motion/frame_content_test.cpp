// The change of content that tells a cut, on rendered frames: the camera
// moving fast within one scene is no change, another scene is.
#include "motion/frame_content.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "motion/synthetic_clip.h"

namespace steadify::motion {
namespace {

using testing::ClipSpec;
using testing::GreyImage;
using testing::SyntheticClip;

internal::FrameContent Look(const GreyImage& image) {
  const cv::Mat full(image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.pixels.data()));
  cv::Mat half, quarter;
  cv::pyrDown(full, half);
  cv::pyrDown(half, quarter);
  return internal::LookAt(full, quarter);
}

TEST(ContentChanged, AtTheCamerasShiftOnlyAnotherSceneIsAChange) {
  constexpr int kWidth = 320, kHeight = 240;
  const struct {
    const char* name;
    double dx;  // px of the camera's move between the frames
    double dy;
    std::uint32_t other_seed;  // 0: the same scene
    bool changed;
  } kCases[] = {
      {"still", 0, 0, 0, false},
      {"a 30 px pan", 30, 0, 0, false},
      {"a 45 px swing down and across", -25, 38, 0, false},
      {"another scene", 0, 0, 41, true},
      {"another scene, panned", 30, 10, 41, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.scene_seed = 40;
    spec.camera = {Similarity{}, Similarity{1, 0, c.dx, c.dy}};
    const SyntheticClip clip(spec);
    ClipSpec other_spec = spec;
    other_spec.scene_seed = c.other_seed;
    const GreyImage after = c.other_seed == 0 ? clip.Frame(1) : SyntheticClip(other_spec).Frame(1);
    const internal::FrameContent before_look = Look(clip.Frame(0)), after_look = Look(after);
    ASSERT_EQ(before_look.content, internal::Content::kMeasurable);
    ASSERT_EQ(after_look.content, internal::Content::kMeasurable);
    EXPECT_EQ(internal::ContentChanged(before_look, after_look), c.changed);
  }
}

}  // namespace
}  // namespace steadify::motion
