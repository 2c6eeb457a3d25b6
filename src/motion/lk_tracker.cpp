#include "motion/lk_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace steadify::motion::internal {
namespace {

// An 8×8 window on four levels: OpenCV's LK costs grow with the window's
// area, and with hundreds of tracks averaged by the fit a small window is
// as accurate as a large one (measured: 0.002 px at the corners on rendered
// clips for windows of 8 to 16). Even widths suit its vector loops.
const cv::Size kWindow(8, 8);
constexpr int kLevels = 3;  // levels above the picture
// Steps stop below 0.01 px.
const cv::TermCriteria kCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.01);
// The smaller eigenvalue of the window's gradient matrix over its area, in
// OpenCV's LK units (a gradient of g grey levels per pixel gives ~g²/1024):
// below ~1.2 levels per pixel in its weakest direction a window cannot be
// placed to a fraction of a pixel (a blurred or featureless spot). The
// forward run checks the previous frame, the backward run this one.
constexpr double kMinEigen = 1.5e-3;
// A track whose backward run lands further than this from where it began
// is lost (occlusion, a repeated pattern, the edge of a moving object).
// A blurred or heavily compressed picture misses by more on every track
// alike; there the bound rises to a few times the frame's median miss,
// still dropping the tracks far worse than the rest, up to the loose bound.
constexpr float kForwardBackwardPx = 0.3f;
constexpr float kLooseForwardBackwardPx = 1.0f;
constexpr float kMissesOverMedian = 3.0f;
// The shift is guessed on the level of about 120 columns; a correlation
// peak below this is no better than two unrelated pictures give.
constexpr int kCoarseColumns = 120;
constexpr double kMinResponse = 0.2;

}  // namespace

TrackerFrame PrepareFrame(const cv::Mat& grey) {
  TrackerFrame frame;
  // The pyramid copies the picture (tryReuseInputImage false): the
  // caller's buffer is only read during the call.
  frame.levels = cv::buildOpticalFlowPyramid(grey, frame.pyramid, kWindow, kLevels, true, cv::BORDER_REFLECT_101,
                                             cv::BORDER_CONSTANT, false);
  frame.coarse_level = 0;
  while (frame.coarse_level < frame.levels && frame.Image(frame.coarse_level).cols > kCoarseColumns) {
    ++frame.coarse_level;
  }
  frame.Image(frame.coarse_level).convertTo(frame.coarse, CV_32F);
  return frame;
}

bool GuessShift(const TrackerFrame& before, const TrackerFrame& after, cv::Point2f& shift) {
  if (before.coarse.size() != after.coarse.size() || before.coarse.cols < 8 || before.coarse.rows < 8) return false;
  cv::Mat window;
  cv::createHanningWindow(window, before.coarse.size(), CV_32F);
  double response = 0;
  const cv::Point2d found = cv::phaseCorrelate(before.coarse, after.coarse, window, &response);
  if (!(response >= kMinResponse)) return false;
  const float scale = static_cast<float>(1 << before.coarse_level);
  shift = cv::Point2f(static_cast<float>(found.x) * scale, static_cast<float>(found.y) * scale);
  return true;
}

Followed Follow(const TrackerFrame& before, const TrackerFrame& after, const std::vector<cv::Point2f>& from,
                cv::Point2f guess, int margin) {
  Followed result;
  if (from.empty()) return result;
  std::vector<cv::Point2f> to(from.size());
  for (size_t i = 0; i < from.size(); ++i) to[i] = from[i] + guess;
  std::vector<unsigned char> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(before.pyramid, after.pyramid, from, to, status, error, kWindow, kLevels, kCriteria,
                           cv::OPTFLOW_USE_INITIAL_FLOW, kMinEigen);
  // Backward only for what survived, from where it landed, with the same
  // guess reversed (not the answer it should find).
  std::vector<size_t> forward;
  std::vector<cv::Point2f> landed, back;
  for (size_t i = 0; i < from.size(); ++i) {
    if (!status[i]) continue;
    forward.push_back(i);
    landed.push_back(to[i]);
    back.push_back(to[i] - guess);
  }
  if (landed.empty()) return result;
  cv::calcOpticalFlowPyrLK(after.pyramid, before.pyramid, landed, back, status, error, kWindow, kLevels, kCriteria,
                           cv::OPTFLOW_USE_INITIAL_FLOW, kMinEigen);
  const cv::Mat& picture = after.Image(0);
  const float low = static_cast<float>(margin);
  const float right = static_cast<float>(picture.cols - 1 - margin), bottom = static_cast<float>(picture.rows - 1 - margin);
  std::vector<size_t> inside;
  std::vector<float> misses;
  for (size_t k = 0; k < forward.size(); ++k) {
    if (!status[k]) continue;
    const cv::Point2f q = landed[k];
    if (!(q.x >= low && q.y >= low && q.x <= right && q.y <= bottom)) continue;
    const cv::Point2f miss = back[k] - from[forward[k]];
    const float distance = std::sqrt(miss.dot(miss));
    if (!(distance <= kLooseForwardBackwardPx)) continue;
    inside.push_back(k);
    misses.push_back(distance);
  }
  if (inside.empty()) return result;
  std::vector<float> sorted = misses;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  const float bound = std::clamp(kMissesOverMedian * *middle, kForwardBackwardPx, kLooseForwardBackwardPx);
  result.median_miss = *middle;
  for (size_t j = 0; j < inside.size(); ++j) {
    if (misses[j] > bound) continue;
    result.index.push_back(forward[inside[j]]);
    result.landed.push_back(landed[inside[j]]);
  }
  return result;
}

}  // namespace steadify::motion::internal
