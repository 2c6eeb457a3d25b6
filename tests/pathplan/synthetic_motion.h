// Synthetic camera paths for the planner's tests: a path of similarities
// (frame t's centred coordinates → the first frame's), turned into the
// frame motions the model would report; hand jitter and a seeded random
// shake; the frame-to-frame motion a viewer sees in the input and in the
// output, and its jitter; whether the crop stays inside every frame.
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

// Deterministic random jitter in [−amp, amp], the same on every platform.
class RandomJitter {
 public:
  explicit RandomJitter(unsigned seed) : state_(seed) {}
  double operator()(double amp) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return amp * (static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2 - 1);
  }

 private:
  unsigned long long state_;
};

// One step's motion (frame t − 1 → t) as a viewer sees it: rotation (rad)
// and shift (pixels). The input's is the camera's own G_t; the output's
// is G_t ∘ W_t against W_{t−1}.
struct Step {
  double angle = 0;
  double x = 0;
  double y = 0;
};

inline Step OutputStep(const Similarity& g, const Similarity& next, const Similarity& current) {
  const Similarity moved = g.After(next);
  return {moved.Angle() - current.Angle(), moved.tx - current.tx, moved.ty - current.ty};
}

// The steps of frames [1, n) of the camera (warps empty) or of the output
// the warps make of it. `camera` holds the true motions, whatever the
// planner was given.
inline std::vector<Step> Steps(const std::vector<FrameMotion>& camera, const std::vector<Similarity>& warps = {}) {
  std::vector<Step> steps;
  for (size_t t = 1; t < camera.size(); ++t) {
    steps.push_back(warps.empty() ? OutputStep(camera[t].to_previous, {}, {})
                                  : OutputStep(camera[t].to_previous, warps[t], warps[t - 1]));
  }
  return steps;
}

// RMS deviation of one part of the steps from its centred 9-step mean
// over steps [from, to): the shake a viewer sees.
inline double StepJitter(const std::vector<Step>& steps, double Step::*part, size_t from = 0, size_t to = 0) {
  if (to == 0) to = steps.size();
  double sum = 0;
  int count = 0;
  for (size_t j = std::max<size_t>(from, 4); j + 4 < to; ++j) {
    double mean = 0;
    for (size_t i = j - 4; i <= j + 4; ++i) mean += steps[i].*part / 9;
    sum += (steps[j].*part - mean) * (steps[j].*part - mean);
    ++count;
  }
  return count > 0 ? std::sqrt(sum / count) : 0;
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
