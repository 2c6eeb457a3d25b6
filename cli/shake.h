// Camera shake measured from a transforms file.
//
// The estimator: the camera's translation d between a frame and the one
// before is the component-wise median of the frame's local motions (robust
// against fields that track something moving in the scene). A frame without
// local motions has no measurement. The jitter of a measured frame is
// |d - m|, the Euclidean distance between d and m, the mean of the measured
// d within the 9 frames centred on it (fewer at the ends of the clip); the
// shake of a clip is the mean jitter over its measured frames, in pixels.
// A steady pan or zoom-free drift therefore counts as no shake; only the
// part of the motion that changes from frame to frame does.
//
// The sway is the same measure taken on the camera's path (the running sum
// of d) instead of its motion: the mean distance of each position from the
// mean of the 9 positions centred on it (near the ends of the clip, of the
// fewer positions the frame is the middle of, so a steady pan has no sway
// anywhere). It is the slow wobble a viewer
// sees as the picture drifting to and fro, which a small shake figure
// alone does not rule out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "motion/motion_file.h"
#include "pathplan/motion_model.h"
#include "trf_reader.h"

namespace steadify::cli {

using pathplan::Vec2;

// d for every frame of the file, in file order.
std::vector<std::optional<Vec2>> CameraMotion(const TrfFile& trf);
// The same from a motion file: d is where the picture's centre was in the
// previous frame, relative to where it is now (the similarity's shift), for
// measured frames; the others have no measurement.
std::vector<std::optional<Vec2>> CameraMotion(const motion::MotionFile& file);

// What the estimator could tell of one segment of the video (the frames
// between two cuts).
struct SegmentConfidence {
  int first_frame = 0;  // 0-based
  int frames = 0;
  double confidence = 0;  // the mean over its frames after the first (0 for one frame)
};
struct MotionQuality {
  std::vector<SegmentConfidence> segments;
  std::vector<int> unmeasured_frames;  // 0-based: flat, blurred or lost frames
};
MotionQuality MeasureMotionQuality(const motion::MotionFile& file);
// "motion: 2 segments, confidence 0.93, 0.88; 5 frames could not be measured
// (first 120)"; the last part only when there are such frames.
std::string MotionQualityLine(const MotionQuality& quality);

struct Shake {
  double mean_px = 0;      // the mean jitter; 0 when nothing was measured
  int measured_frames = 0;
  int frames = 0;
  double sway_px = 0;      // the mean sway; 0 when nothing was measured
};

// window: the frames of the centred moving average (odd, at least 1).
Shake MeasureShake(const std::vector<std::optional<Vec2>>& motion, int window = 9);

// The camera's position over time: the running sum of d, starting at 0; a
// frame without a measurement keeps the previous position.
std::vector<Vec2> CameraPath(const std::vector<std::optional<Vec2>>& motion);

// "shake: 4.03 px → 0.23 px (−94%)"; the change is left out when the
// input measured no shake at all.
std::string ShakeLine(const Shake& before, const Shake& after);

// "sway: 6.10 px → 0.52 px (−91%)", the same way.
std::string SwayLine(const Shake& before, const Shake& after);

// Percentage change from before to after, rounded to one decimal; nullopt
// when before is 0.
std::optional<double> ShakeChangePercent(const Shake& before, const Shake& after);
std::optional<double> SwayChangePercent(const Shake& before, const Shake& after);

}  // namespace steadify::cli
