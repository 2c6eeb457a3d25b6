#include "pathplan/path_planner.h"

namespace steadify::pathplan {

PlanResult PlanPath(const std::vector<FrameMotion>& motions, FrameSize size, const PlanOptions& options) {
  PlanResult r;
  r.size = size;
  r.crop_ratio = options.crop_ratio;
  r.zoom_percent = 100 * (1 - options.crop_ratio);
  r.warps.assign(motions.size(), Similarity{});
  r.raw_path.assign(motions.size(), PathPoint{});
  r.planned_path = r.raw_path;
  r.segment_starts = {0};
  return r;
}

}  // namespace steadify::pathplan
