// Internal to steadify_motion: what a frame's content allows, and whether
// the content changed between two frames (a cut), judged on the image
// pyramid the tracker builds anyway.
#pragma once

#include <opencv2/core.hpp>

namespace steadify::motion::internal {

enum class Content {
  kMeasurable,
  kFlat,   // almost no contrast: black, a single colour
  kNoise,  // contrast without coarse structure: snow, or a fine texture (tracked,
           // but no layout to tell a cut by)
};

struct FrameContent {
  Content content = Content::kFlat;
  double contrast = 0;   // standard deviation of the picture, grey levels
  double structure = 0;  // that of the picture reduced 4 times, over `contrast`
  cv::Mat thumbnail;     // CV_32F, 32 columns, the picture's aspect
};

// `full` is the picture, `reduced` the same reduced twice by pyrDown (or
// less for a tiny picture: whatever level is smallest).
FrameContent LookAt(const cv::Mat& full, const cv::Mat& reduced);

// A change of content between two measurable frames, from their
// thumbnails: the layout of light and dark differs, each thumbnail taken
// relative to its own brightness and contrast (a flash is no cut), and
// compared where they overlap at the best whole-column shift of up to a
// fifth of their size either way (the camera moving fast is no cut).
bool ContentChanged(const FrameContent& before, const FrameContent& after);

}  // namespace steadify::motion::internal
