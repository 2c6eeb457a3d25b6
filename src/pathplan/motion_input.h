// The planner's input from a motion file of our own estimator.
#pragma once

#include <vector>

#include "motion/motion_file.h"
#include "pathplan/motion_model.h"

namespace steadify::pathplan {

// One FrameMotion per frame of the file, in its order: measured frames with
// their similarity and confidence, the first frame kFirst, cuts kCut and
// frames the estimator could not measure kTooFew (identity, confidence 0).
std::vector<FrameMotion> FrameMotionsFrom(const motion::MotionFile& file);

}  // namespace steadify::pathplan
