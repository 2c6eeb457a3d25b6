// Synthetic camera paths for the planner's tests: a path of similarities
// (frame t's centred coordinates → the first frame's), turned into the
// frame motions the model would report, and local motions a detector would
// write for a given frame-to-frame similarity.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "pathplan/motion_model.h"
#include "pathplan/path_planner.h"

namespace steadify::pathplan::testing {

// Deterministic hand jitter: a few incommensurate sines, amplitude ~amp.
inline double Jitter(int t, double amp, double phase = 0) {
  return amp * (0.6 * std::sin(1.7 * t + phase) + 0.3 * std::sin(4.1 * t + 2 * phase) + 0.1 * std::sin(7.3 * t));
}

// G_t = C_{t−1}⁻¹ ∘ C_t for every frame; frame 0 is kFirst.
inline std::vector<FrameMotion> MotionsFromPath(const std::vector<Similarity>& camera) {
  std::vector<FrameMotion> motions(camera.size());
  for (size_t t = 1; t < camera.size(); ++t) {
    motions[t].kind = MotionKind::kMeasured;
    motions[t].to_previous = camera[t - 1].Inverse().After(camera[t]);
  }
  return motions;
}

// The crop's corners mapped by each warp stay inside the frame (pixel
// centres from 0 to size − 1, the filter's integer centre).
inline double WorstCornerOutside(const PlanResult& plan) {
  const double cx = plan.size.width / 2, cy = plan.size.height / 2;
  const double left = -cx, right = plan.size.width - 1 - cx, top = -cy, bottom = plan.size.height - 1 - cy;
  const double k = plan.crop_ratio;
  double worst = 0;
  for (const Similarity& w : plan.warps) {
    for (const Vec2 q : {Vec2{k * left, k * top}, Vec2{k * right, k * top}, Vec2{k * left, k * bottom},
                         Vec2{k * right, k * bottom}}) {
      const Vec2 p = w.Apply(q);
      worst = std::max({worst, left - p.x, p.x - right, top - p.y, p.y - bottom});
    }
  }
  return worst;
}

}  // namespace steadify::pathplan::testing
