// The planned warps in the plain transforms-list form that the transform
// filter (vidstabtransform) also reads: one line per frame,
//
//   # comment lines
//   <frame> <x> <y> <alpha> <zoom> <extra>
//
// The filter maps an output pixel p to the input pixel
//   p_s = (1 − zoom_total/100) · Rot(alpha) · (p − c) + c − (x, y)
// with c the integer centre and zoom_total = <zoom> + its zoom option; with
// relative=0:smoothing=0:optzoom=0 it applies the lines as they stand, one per
// frame in file order (the frame column is ignored). So the planner's warp
// W_t (crop coordinates → input) is written as x = −t_x, y = −t_y,
// alpha = angle(W_t), zoom = 100·ratio·(1 − scale(W_t)), and pass 2 runs
//   vidstabtransform=input=LIST:relative=0:smoothing=0:optzoom=0:zoom=Z
// with Z = PlanResult::zoom_percent.
#pragma once

#include <ostream>
#include <string>

#include "pathplan/path_planner.h"

namespace steadify::pathplan {

struct TransformLine {
  double x = 0;
  double y = 0;
  double alpha = 0;
  double zoom = 0;  // percent, on top of the zoom option
};

TransformLine ToTransformLine(const Similarity& warp, double crop_ratio);

// The zoom option string for pass 2, e.g. "5.000000" (always ≥ 0).
std::string ZoomOption(const PlanResult& plan);

void WriteTransformList(const PlanResult& plan, std::ostream& out);

// Writes the list to `path` through a temporary file in the same directory
// and a rename, so a failed write never leaves a half-written list behind.
// Throws std::runtime_error naming the file and the cause.
void WriteTransformListFile(const PlanResult& plan, const std::string& path);

}  // namespace steadify::pathplan
