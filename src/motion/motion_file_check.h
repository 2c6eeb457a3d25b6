// Internal to steadify_motion: what a motion file may hold (motion_file.h),
// checked one frame at a time in file order, by the reader on each line and
// by the writer before it writes anything.
#pragma once

#include <cstdint>
#include <string>

#include "motion/motion_file.h"

namespace steadify::motion::internal {

inline constexpr int kMaxSide = 1 << 16;  // px: sizes beyond are not a picture
inline constexpr int kMaxBands = 4096;
// Translations (and band motions) beyond this many picture sizes, or a
// scale outside [kMinScale, kMaxScale] between two frames, are damage, not
// a camera.
inline constexpr double kMaxShiftPictures = 4;
inline constexpr double kMinScale = 0.5;
inline constexpr double kMaxScale = 2;

class FrameChecker {
 public:
  explicit FrameChecker(const MotionFile& file) : file_(file) {}
  // The next frame (number `frames checked so far`): empty when sound, else
  // what is wrong with it, in words for the user.
  std::string Check(const FrameEstimate& frame);

 private:
  const MotionFile& file_;
  std::int64_t checked_ = 0;
  std::int64_t last_pts_ = 0;
  int segment_ = 0;
};

// The header's values and every frame: empty when sound, else the first
// fault ("frame N: ...").
std::string CheckWhole(const MotionFile& file);

}  // namespace steadify::motion::internal
