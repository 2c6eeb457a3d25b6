// Figures of a plan on measured motions, for the planner's benches: the
// residual motion a viewer sees per part (rotation as pixels at the crop's
// corner, x, y), as jitter (the RMS deviation of each step from its centred
// 9-step mean) and as sway (the same on the accumulated path), with the
// warps' scale and where the crop's corners land. The motions are taken as
// the truth: the figures say what the plan does to the camera it was given.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "pathplan/motion_model.h"

namespace steadify::pathplan::bench {

struct PartFigures {
  double jitter = 0;
  double sway = 0;
};

struct PlanFigures {
  std::array<PartFigures, 3> parts;  // rotation at the crop's corner, x, y (pixels)
  double scale_min = 1;              // of the warps
  double scale_max = 1;
  double crop_mean = 0;  // share of each side the output shows: crop ratio × warp scale
  double crop_min = 1;
  double worst_outside = 0;  // pixels a crop corner lands outside its frame (0: all inside)
  int identity_starts = 0;   // segments whose first warp is the identity
  int segments = 0;
};

namespace detail {

// RMS deviation from the centred (2·4 + 1)-sample mean, over the samples
// with a full neighbourhood; `series` restarts at every segment.
inline double CentredDeviation(const std::vector<std::vector<double>>& series) {
  constexpr size_t kReach = 4;
  double sum = 0;
  int count = 0;
  for (const std::vector<double>& s : series) {
    for (size_t j = kReach; j + kReach < s.size(); ++j) {
      double mean = 0;
      for (size_t i = j - kReach; i <= j + kReach; ++i) mean += s[i] / (2 * kReach + 1);
      sum += (s[j] - mean) * (s[j] - mean);
      ++count;
    }
  }
  return count > 0 ? std::sqrt(sum / count) : 0;
}

}  // namespace detail

// `warps` empty: the input as filmed.
inline PlanFigures MeasurePlan(const std::vector<FrameMotion>& motions, FrameSize size, double crop_ratio,
                               const std::vector<Similarity>& warps) {
  const double cx = size.width / 2, cy = size.height / 2;
  const double left = -cx, right = size.width - 1 - cx, top = -cy, bottom = size.height - 1 - cy;
  const double r = std::hypot(crop_ratio * (right - left) / 2, crop_ratio * (bottom - top) / 2);
  const auto warp = [&warps](size_t t) { return warps.empty() ? Similarity{} : warps[t]; };
  PlanFigures f;
  std::array<std::vector<std::vector<double>>, 3> steps, paths;
  double crop_sum = 0;
  for (size_t t = 0; t < motions.size(); ++t) {
    const Similarity w = warp(t);
    f.scale_min = std::min(f.scale_min, w.Scale());
    f.scale_max = std::max(f.scale_max, w.Scale());
    crop_sum += crop_ratio * w.Scale();
    f.crop_min = std::min(f.crop_min, crop_ratio * w.Scale());
    for (const Vec2 q : {Vec2{crop_ratio * left, crop_ratio * top}, Vec2{crop_ratio * right, crop_ratio * top},
                         Vec2{crop_ratio * left, crop_ratio * bottom}, Vec2{crop_ratio * right, crop_ratio * bottom}}) {
      const Vec2 p = w.Apply(q);
      f.worst_outside = std::max({f.worst_outside, left - p.x, p.x - right, top - p.y, p.y - bottom});
    }
    const bool start = t == 0 || motions[t].kind == MotionKind::kCut;
    if (start) {
      ++f.segments;
      if (w.a == 1 && w.b == 0 && w.tx == 0 && w.ty == 0) ++f.identity_starts;
      for (int k = 0; k < 3; ++k) {
        steps[k].emplace_back();
        paths[k].push_back({0.0});
      }
      continue;
    }
    // What the viewer sees move: output frame t's crop coordinates to output frame t − 1's.
    const Similarity seen = warp(t - 1).Inverse().After(motions[t].to_previous.After(w));
    const std::array<double, 3> step = {seen.Angle() * r, seen.tx, seen.ty};
    for (int k = 0; k < 3; ++k) {
      steps[k].back().push_back(step[k]);
      paths[k].back().push_back(paths[k].back().back() + step[k]);
    }
  }
  f.crop_mean = motions.empty() ? 0 : crop_sum / static_cast<double>(motions.size());
  for (int k = 0; k < 3; ++k) f.parts[k] = {detail::CentredDeviation(steps[k]), detail::CentredDeviation(paths[k])};
  return f;
}

inline void PrintFigures(const char* name, const PlanFigures& f) {
  std::printf("%-10s jitter rot %.4f x %.4f y %.4f | sway rot %.4f x %.4f y %.4f | scale %.5f..%.5f | crop %.4f "
              "(min %.4f) | outside %.3f | identity starts %d/%d\n",
              name, f.parts[0].jitter, f.parts[1].jitter, f.parts[2].jitter, f.parts[0].sway, f.parts[1].sway,
              f.parts[2].sway, f.scale_min, f.scale_max, f.crop_mean, f.crop_min, f.worst_outside,
              f.identity_starts, f.segments);
}

}  // namespace steadify::pathplan::bench
