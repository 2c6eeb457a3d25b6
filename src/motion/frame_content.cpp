#include "motion/frame_content.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace steadify::motion::internal {
namespace {

// Below this standard deviation (grey levels) a picture is flat: nothing to
// track, and 8-bit rounding alone makes most of what there is.
constexpr double kFlatContrast = 3.0;
// Reduced twice by pyrDown, white noise keeps ~15 % of its standard
// deviation, a camera's picture (its energy mostly in the coarse scales)
// 70–95 %, still ~45 % when noise is as strong as the scene's contrast.
constexpr double kMinStructure = 0.35;
// Thumbnails of two views of one scene, each in units of its contrast,
// differ by a fraction of it; two unrelated scenes by about 1.1 (the mean
// absolute difference of two independent unit variables).
constexpr double kChangedLayout = 0.55;
constexpr int kThumbnailColumns = 32;
// The camera may move this share of the picture between the two frames (a
// whip pan at a low frame rate) and the layout still be compared in place.
constexpr double kMaxShiftShare = 0.2;

double Deviation(const cv::Mat& image) {
  cv::Scalar mean, deviation;
  cv::meanStdDev(image, mean, deviation);
  return deviation[0];
}

// The mean absolute difference of a and b where they overlap, b moved by
// (dx, dy) thumbnail pixels.
double DifferenceAt(const cv::Mat& a, const cv::Mat& b, int dx, int dy) {
  const cv::Rect in_a(std::max(0, -dx), std::max(0, -dy), a.cols - std::abs(dx), a.rows - std::abs(dy));
  return cv::mean(cv::abs(a(in_a) - b(in_a + cv::Point(dx, dy))))[0];
}

}  // namespace

FrameContent LookAt(const cv::Mat& full, const cv::Mat& reduced) {
  FrameContent look;
  look.contrast = Deviation(full);
  look.structure = look.contrast > 0 ? Deviation(reduced) / look.contrast : 0;
  if (look.contrast < kFlatContrast) {
    look.content = Content::kFlat;
  } else if (look.structure < kMinStructure) {
    look.content = Content::kNoise;
  } else {
    look.content = Content::kMeasurable;
  }
  const int rows = std::max(1, static_cast<int>(std::lround(kThumbnailColumns * static_cast<double>(full.rows) / full.cols)));
  cv::Mat small;
  cv::resize(reduced, small, cv::Size(kThumbnailColumns, rows), 0, 0, cv::INTER_AREA);
  small.convertTo(look.thumbnail, CV_32F);
  return look;
}

bool ContentChanged(const FrameContent& before, const FrameContent& after) {
  if (before.thumbnail.empty() || after.thumbnail.size() != before.thumbnail.size()) return true;
  // Each thumbnail to zero mean and unit contrast first: a flash, a fade or
  // the exposure settling changes the light, not what is in the picture.
  cv::Scalar mean_before, deviation_before, mean_after, deviation_after;
  cv::meanStdDev(before.thumbnail, mean_before, deviation_before);
  cv::meanStdDev(after.thumbnail, mean_after, deviation_after);
  const cv::Mat a = (before.thumbnail - mean_before[0]) / std::max(deviation_before[0], kFlatContrast);
  const cv::Mat b = (after.thumbnail - mean_after[0]) / std::max(deviation_after[0], kFlatContrast);
  // Compared at the camera's shift (the best of the whole-column shifts),
  // so a fast pan within the scene is no change of layout.
  const int columns = static_cast<int>(kMaxShiftShare * a.cols), rows = static_cast<int>(kMaxShiftShare * a.rows);
  double least = DifferenceAt(a, b, 0, 0);
  for (int dy = -rows; dy <= rows; ++dy) {
    for (int dx = -columns; dx <= columns; ++dx) least = std::min(least, DifferenceAt(a, b, dx, dy));
  }
  return least > kChangedLayout;
}

}  // namespace steadify::motion::internal
