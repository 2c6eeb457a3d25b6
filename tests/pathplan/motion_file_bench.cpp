// What the planner makes of a motion file of our estimator (not a test): the
// residual motion per part of the input and of the planned output, the
// warps' scale and the crop's corners (see plan_figures.h), and the parts
// each segment corrects.
//
// Usage: motion_file_bench MOTION_FILE [SHIFT_NOISE_PX ROTATION_NOISE_PX]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "motion/motion_file.h"
#include "pathplan/motion_input.h"
#include "pathplan/path_planner.h"
#include "plan_figures.h"

using namespace steadify;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s MOTION_FILE [SHIFT_NOISE_PX ROTATION_NOISE_PX]\n", argv[0]);
    return 2;
  }
  try {
    const motion::MotionFile file = motion::ReadMotionFile(argv[1]);
    const std::vector<pathplan::FrameMotion> motions = pathplan::FrameMotionsFrom(file);
    const pathplan::FrameSize size{file.width, file.height};
    pathplan::PlanOptions options;
    if (argc == 4) {
      options.shift_noise_px = std::atof(argv[2]);
      options.rotation_noise_px = std::atof(argv[3]);
    }
    const pathplan::PlanResult plan = pathplan::PlanPath(motions, size, options);
    pathplan::bench::PrintFigures("input", pathplan::bench::MeasurePlan(motions, size, options.crop_ratio, {}));
    pathplan::bench::PrintFigures("planned",
                                  pathplan::bench::MeasurePlan(motions, size, options.crop_ratio, plan.warps));
    for (size_t s = 0; s < plan.corrected.size(); ++s) {
      const pathplan::CorrectedParts& c = plan.corrected[s];
      std::printf("segment %zu from frame %d corrects:%s%s%s\n", s, plan.segment_starts[s], c.rotation ? " rotation" : "",
                  c.x ? " x" : "", c.y ? " y" : "");
    }
    std::printf("relaxed frames %zu, plan %.3f s\n", plan.relaxed_frames.size(), plan.planning_seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
