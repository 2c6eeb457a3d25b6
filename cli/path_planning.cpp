/*
 * Checks a motion file against the video it is meant for, plans the camera path from it and writes
 * the transforms list. PlanCorrection works strictly in that order, so a failed check throws
 * before the list is written. The video's frame count may be exact or estimated, and the tolerance
 * of the comparison depends on which. When the planner finds no motion to follow, a plan that
 * keeps the picture as filmed takes its place, and the list is still written.
 */
#include "path_planning.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "motion/motion_file.h"
#include "pathplan/motion_input.h"
#include "pathplan/transform_list.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace steadify::cli {

std::optional<FrameCount> VideoFrameCount(const AVStream* st) {
  if (st == nullptr) return std::nullopt;
  // FFmpeg leaves nb_frames at 0 when the count is not known.
  if (st->nb_frames > 0) return FrameCount{st->nb_frames, true};
  const AVRational rate =
      st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  // Rejects an unknown duration and zero denominators before the divisions below.
  if (st->duration <= 0 || rate.num <= 0 || rate.den <= 0 || st->time_base.den <= 0) return std::nullopt;
  // The duration counts time_base units: 900000 at 1/90000 is 10 seconds, which at 30000/1001
  // frames per second gives 299.7, rounded to 300.
  const double seconds = static_cast<double>(st->duration) * st->time_base.num / st->time_base.den;
  return FrameCount{std::llround(seconds * rate.num / rate.den), false};
}

std::string FrameCountProblem(const std::string& what, const std::string& file, std::int64_t file_frames,
                              const FrameCount& video) {
  // A container's count can still differ from the pictures decoded by a
  // frame or two (edit lists, a last picture without duration).
  const std::int64_t slack = std::max<std::int64_t>(2, video.frames / (video.exact ? 200 : 50));
  // For a video of 3000 frames the slack is 15 when counted (3000 / 200) and 60 when estimated
  // (3000 / 50); short videos still get 2.
  if (std::llabs(file_frames - video.frames) <= slack) return {};
  return "the " + what + " " + file + " describes " + std::to_string(file_frames) + " frames, but the video " +
         (video.exact ? "has " : "has about ") + std::to_string(video.frames) +
         ": it was analysed from another video; run \"steadify-cli analyse\" on this one";
}

namespace {

// The plan of a video whose camera cannot be followed: every frame as it
// was filmed, within the crop.
pathplan::PlanResult HeldAsFilmed(const motion::MotionFile& file, pathplan::FrameSize size, double crop_ratio) {
  pathplan::PlanResult plan;
  plan.size = size;
  plan.crop_ratio = crop_ratio;
  plan.zoom_percent = PlannedZoomPercent(crop_ratio);
  // One entry per frame of the motion file, so the list covers the same frames as a real plan
  // would.
  plan.warps.assign(file.frames.size(), pathplan::Similarity{});
  plan.raw_path.assign(file.frames.size(), pathplan::PathPoint{});
  // Equal raw and planned paths mean that there is nothing to correct.
  plan.planned_path = plan.raw_path;
  plan.segment_starts = {0};
  for (std::size_t i = 0; i < file.frames.size(); ++i) {
    // Frame 0 is never flagged, whatever its kind.
    if (file.frames[i].kind != motion::FrameKind::kMeasured && i > 0) plan.flagged_frames.push_back(static_cast<int>(i));
  }
  return plan;
}

}  // namespace

pathplan::PlanResult PlanCorrection(const std::string& motion, int width, int height, double crop_ratio, bool tripod,
                                    const std::string& list, const std::optional<FrameCount>& video) {
  motion::MotionFile file;
  try {
    file = motion::ReadMotionFile(motion);
  } catch (const motion::MotionFileError& e) {
    // Rethrown as std::runtime_error, the type the header promises, with the remedy added for the
    // user.
    throw std::runtime_error(std::string(e.what()) + "; run \"steadify-cli analyse\" again");
  }
  // HeldAsFilmed also relies on this: it starts a segment at frame 0, which has to exist.
  if (file.frames.empty()) throw std::runtime_error("the motion file " + motion + " holds no frame");
  if (file.width != width || file.height != height) {
    throw std::runtime_error("the motion file " + motion + " was measured on a " + std::to_string(file.width) + "x" +
                             std::to_string(file.height) + " picture, but the video's is " + std::to_string(width) +
                             "x" + std::to_string(height) +
                             ": it was analysed from another video; run \"steadify-cli analyse\" on this one");
  }
  // Without a frame count from the container, the picture size is the only check that the file
  // belongs to this video.
  if (video) {
    if (std::string problem =
            FrameCountProblem("motion file", motion, static_cast<std::int64_t>(file.frames.size()), *video);
        !problem.empty()) {
      throw std::runtime_error(problem);
    }
  }
  const pathplan::FrameSize size{width, height};
  pathplan::PlanOptions options;
  options.crop_ratio = crop_ratio;
  options.tripod = tripod;
  pathplan::PlanResult plan;
  try {
    plan = pathplan::PlanPath(pathplan::FrameMotionsFrom(file), size, options);
  } catch (const std::invalid_argument& e) {
    // Invalid input to the planner ends the run, unlike the PlanError below, which falls back to
    // an uncorrected plan.
    throw std::runtime_error(std::string("cannot plan the camera path: ") + e.what());
  } catch (const pathplan::PlanError& e) {
    // Nothing measurable (a flat or featureless picture, a single frame):
    // the picture is kept as filmed rather than refused.
    plan = HeldAsFilmed(file, size, crop_ratio);
    // Keeps the planner's reason in the returned plan, so the caller can tell this result from a
    // real correction.
    plan.relaxed_message = std::string("no camera motion could be measured (") + e.what() +
                           "): the picture is kept as filmed";
  }
  pathplan::WriteTransformListFile(plan, list);
  return plan;
}

// A crop ratio of 0.9 gives 10 percent, and 1 gives 0.
double PlannedZoomPercent(double crop_ratio) { return 100.0 * (1.0 - crop_ratio); }

}  // namespace steadify::cli
