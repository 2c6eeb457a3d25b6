// Internal to steadify_motion: following points from one frame to the next
// with pyramidal Lucas–Kanade (OpenCV), checked forward and backward, and a
// first guess of the whole picture's shift by phase correlation of the
// pyramid's coarse level, so a fast pan starts each point near its goal.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace steadify::motion::internal {

// A frame as the tracker keeps it: its own copy of the picture.
struct TrackerFrame {
  std::vector<cv::Mat> pyramid;  // image and derivatives per level (buildOpticalFlowPyramid)
  int levels = 0;                // levels above the picture
  cv::Mat coarse;                // CV_32F copy of the level the shift is guessed on
  int coarse_level = 0;

  const cv::Mat& Image(int level) const { return pyramid[static_cast<size_t>(2 * level)]; }
};

TrackerFrame PrepareFrame(const cv::Mat& grey);

// The dominant shift of the content from `before` to `after` (px of the
// picture). False, leaving `shift` alone, when the correlation's peak is
// too weak to trust.
bool GuessShift(const TrackerFrame& before, const TrackerFrame& after, cv::Point2f& shift);

struct Followed {
  std::vector<size_t> index;         // into `from`
  std::vector<cv::Point2f> landed;   // where each landed in `after`
  float median_miss = 0;             // px: the forward–backward misses' median (0: none landed)
};

// Follows the points `from` of `before` into `after`, each starting at
// from + guess. A point is kept when Lucas–Kanade converges on texture
// strong enough in both frames, its backward run (from where it landed,
// started at landed − guess) returns near where it began (within 0.3 px,
// or three times the median of the frame's misses when that is more, never
// beyond 1 px), and it lands at least `margin` px inside the picture.
Followed Follow(const TrackerFrame& before, const TrackerFrame& after, const std::vector<cv::Point2f>& from,
                cv::Point2f guess, int margin);

}  // namespace steadify::motion::internal
