/*
 * Tests a motion file's header values and frames against the format's limits and words the first
 * broken rule as a string; an empty string means no fault was found. The whole-file check tests
 * the sizes and the band count, then hands the frames in order to a single FrameChecker. That
 * checker carries the frame number, the last time and the last segment from one call to the next,
 * so frames must arrive in file order, once each. The whole-file check stops at the first fault,
 * when this state may be only partly advanced.
 */
#include "motion/motion_file_check.h"

#include <charconv>
#include <cmath>

namespace steadify::motion::internal {
namespace {

// std::to_chars without a format gives the shortest text that reads back as the same double,
// whatever the locale. It writes no terminating null, hence the string built from the range.
std::string Show(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

// Empty when `value` is finite and within ±limit.
std::string Bounded(const char* what, double value, double limit) {
  // Tested before the limit because a NaN compares false with everything and would pass as within
  // it.
  if (!std::isfinite(value)) return std::string(what) + " is not a finite number (" + Show(value) + ")";
  if (std::abs(value) > limit) {
    return std::string(what) + " " + Show(value) + " is beyond " + Show(limit) + " px (" +
           Show(kMaxShiftPictures) + " picture sizes)";
  }
  return {};
}

}  // namespace

std::string FrameChecker::Check(const FrameEstimate& f) {
  // Counts the frame even if it is refused below; index is the number of frames seen before it.
  const std::int64_t index = checked_++;
  // Frame 0 has no predecessor, so its time may be anything, even negative.
  if (index > 0 && f.pts_us <= last_pts_) {
    return "time " + std::to_string(f.pts_us) + " µs is not after the previous frame's " + std::to_string(last_pts_) +
           " µs";
  }
  last_pts_ = f.pts_us;
  if (index == 0 && f.kind != FrameKind::kFirst) return "frame 0 is not of the kind \"first\"";
  if (index > 0 && f.kind == FrameKind::kFirst) return "only frame 0 may be of the kind \"first\"";
  if (!std::isfinite(f.confidence)) return "the confidence is not a finite number (" + Show(f.confidence) + ")";
  if (f.confidence < 0 || f.confidence > 1) return "the confidence " + Show(f.confidence) + " is outside 0 to 1";

  // With segment_ at 2, a cut must say 3 and any other kind 2; frame 0 must say 0.
  const int expected_segment = index == 0 ? 0 : f.kind == FrameKind::kCut ? segment_ + 1 : segment_;
  if (f.segment != expected_segment) {
    return "segment " + std::to_string(f.segment) + " where " + std::to_string(expected_segment) +
           " follows (segments start at 0 and grow by one at each cut, and only there)";
  }
  segment_ = f.segment;

  const Similarity& s = f.to_previous;
  for (const auto& [name, value] : {std::pair{"a", s.a}, std::pair{"b", s.b}}) {
    if (!std::isfinite(value)) return std::string(name) + " is not a finite number (" + Show(value) + ")";
  }
  // a and b are known to be finite here; a NaN scale would slip through both comparisons.
  const double scale = std::hypot(s.a, s.b);
  if (scale < kMinScale || scale > kMaxScale) {
    return "the scale " + Show(scale) + " is outside " + Show(kMinScale) + " to " + Show(kMaxScale);
  }
  // For a picture 1920 px wide the limit is 4 * 1920 = 7680 px either way.
  if (std::string fault = Bounded("tx", s.tx, kMaxShiftPictures * file_.width); !fault.empty()) return fault;
  if (std::string fault = Bounded("ty", s.ty, kMaxShiftPictures * file_.height); !fault.empty()) return fault;
  // The comparison is exact, with no tolerance. A measured frame may hold the identity too.
  if (f.kind != FrameKind::kMeasured && !(s == Similarity{})) {
    const char* kind = f.kind == FrameKind::kFirst ? "first" : f.kind == FrameKind::kCut ? "cut" : "unreliable";
    return std::string("a frame of the kind \"") + kind +
           "\" carries a motion (only \"measured\" frames do; the others hold 1 0 0 0)";
  }
  if (f.tracks < 0 || f.inliers < 0) return "a negative track count";
  if (f.inliers > f.tracks) {
    return std::to_string(f.inliers) + " inliers among " + std::to_string(f.tracks) + " tracks";
  }

  // An empty list passes for every kind of frame, whatever band count the file declares.
  if (!f.bands.empty() && f.bands.size() != static_cast<size_t>(file_.bands)) {
    return std::to_string(f.bands.size()) + " bands; the file declares " + std::to_string(file_.bands);
  }
  for (const BandMotion& b : f.bands) {
    if (std::string fault = Bounded("a band's dx", b.dx, kMaxShiftPictures * file_.width); !fault.empty()) return fault;
    if (std::string fault = Bounded("a band's dy", b.dy, kMaxShiftPictures * file_.height); !fault.empty()) return fault;
    if (b.tracks < 0) return "a band's track count is negative";
    if (b.tracks == 0 && (b.dx != 0 || b.dy != 0)) return "a band without tracks carries a motion";
  }
  return {};
}

std::string CheckWhole(const MotionFile& file) {
  // The sides are tested before any frame because the shift limits are multiples of the picture's
  // width and height.
  const auto size_ok = [](int w, int h) { return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide; };
  if (!size_ok(file.width, file.height)) {
    return "picture size " + std::to_string(file.width) + "x" + std::to_string(file.height) + " out of range";
  }
  if (!size_ok(file.analysis_width, file.analysis_height)) {
    return "analysis size " + std::to_string(file.analysis_width) + "x" + std::to_string(file.analysis_height) +
           " out of range";
  }
  if (file.bands < 0 || file.bands > kMaxBands) return "band count " + std::to_string(file.bands) + " out of range";
  FrameChecker checker(file);
  for (size_t i = 0; i < file.frames.size(); ++i) {
    const std::string fault = checker.Check(file.frames[i]);
    if (!fault.empty()) return "frame " + std::to_string(i) + ": " + fault;
  }
  return {};
}

}  // namespace steadify::motion::internal
