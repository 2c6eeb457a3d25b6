// The planner's part of a correction: the motion file of the analysis,
// checked against the video it is to correct, turned into a planned camera
// path, written as the transforms list the correction pass applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pathplan/path_planner.h"

extern "C" {
struct AVStream;
}

namespace steadify::cli {

// The frames of a video stream as its container tells them: counted, or
// estimated from its duration and frame rate.
struct FrameCount {
  std::int64_t frames = 0;
  bool exact = false;
};
// nullopt when the container tells neither.
std::optional<FrameCount> VideoFrameCount(const AVStream* st);

// Why an analysis file (`what`: "transforms file", "motion file") of
// `file_frames` frames was not made from a video of `video` frames (another
// video analysed under this name), or an empty string. An estimate may be
// off by a few frames.
std::string FrameCountProblem(const std::string& what, const std::string& file, std::int64_t file_frames,
                              const FrameCount& video);

// Reads the motion file `motion` (checked whole: a damaged or cut-off file
// is refused), refuses one measured on a picture of another size than
// width x height, plans the path with the crop ratio (and one hold per
// scene with tripod) and writes the transforms list to `list`. With
// `video`, first refuses a motion file of another video by its frame count.
// Throws std::runtime_error with the message for the user (a file that
// cannot be read, another video's file, nothing to plan, a list that cannot
// be written).
pathplan::PlanResult PlanCorrection(const std::string& motion, int width, int height, double crop_ratio, bool tripod,
                                    const std::string& list, const std::optional<FrameCount>& video);

// The zoom in percent the correction applies to a plan of this crop ratio
// (PlanResult::zoom_percent): what is left out of the picture on each side,
// in all.
double PlannedZoomPercent(double crop_ratio);

}  // namespace steadify::cli
