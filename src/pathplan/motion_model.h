// Per-frame camera motion from the local motions of a transforms file.
//
// Geometry used throughout the planner: points are in pixels relative to
// the frame's centre c = (width / 2, height / 2) (integer halves, as the
// transform filter uses), x to the right, y down. A Similarity maps such a
// point q to M q + t with M = [[a, -b], [b, a]]: scale sqrt(a² + b²), angle
// atan2(b, a) (positive turns x towards y, i.e. clockwise on screen).
#pragma once

#include <string>
#include <vector>

#include "pathplan/trf_file.h"

namespace steadify::pathplan {

struct Vec2 {
  double x = 0;
  double y = 0;
};

struct FrameSize {
  int width = 0;
  int height = 0;
};

struct Similarity {
  double a = 1;
  double b = 0;
  double tx = 0;
  double ty = 0;

  Vec2 Apply(Vec2 q) const { return {a * q.x - b * q.y + tx, b * q.x + a * q.y + ty}; }
  double Scale() const;
  double Angle() const;
  // this ∘ inner: first inner, then this.
  Similarity After(const Similarity& inner) const;
  Similarity Inverse() const;
  static Similarity FromAngleScale(double angle, double scale, double tx, double ty);
};

enum class MotionKind {
  kMeasured,  // a similarity fitted to the frame's fields
  kFirst,     // the first frame: nothing before it
  kTooFew,    // fewer usable fields than a fit needs: identity, flagged
  kCut,       // no consistent motion or an implausible jump: a new segment starts here
};

struct FrameMotion {
  // Maps this frame's centred coordinates to the previous frame's: where
  // the content seen at q now was one frame earlier. Identity unless
  // kind == kMeasured.
  Similarity to_previous;
  MotionKind kind = MotionKind::kFirst;
  int fields = 0;    // fields in the file for this frame
  int usable = 0;    // fields left after dropping broken ones (NaN, outside the frame, absurd vectors)
  int inliers = 0;   // fields the fitted similarity explains
  // How far the estimate can be trusted, 0..1 (kMeasured only): 1 is the
  // estimator's usual precision, 0 nothing known. The planner corrects the
  // motion of a step in proportion and holds its correction across a step
  // it cannot trust (see path_planner.h).
  double confidence = 1;
};

struct MotionModelOptions {
  int min_fields = 3;            // fewer usable fields: kTooFew
  double inlier_px = 0;          // residual counting as an inlier; 0 = max(1.5, 0.4 % of the diagonal)
  double min_inlier_ratio = 0.4; // fewer inliers (with enough fields): kCut
  double max_jump = 0.35;        // a translation beyond this share of the frame's diagonal: kCut
  double max_turn = 0.35;        // rad; a larger rotation between two frames: kCut
  double max_zoom_step = 0.25;   // |log scale| beyond this between two frames: kCut
};

// Fits one frame: RANSAC over pairs of fields, then iteratively reweighted
// least squares on the inliers. Deterministic (fixed seed).
FrameMotion EstimateFrameMotion(const std::vector<LocalMotion>& fields, FrameSize size,
                                const MotionModelOptions& options = {});

// Every frame of the file, in file order; the first entry is kFirst.
// Throws std::invalid_argument for a frame size below 1×1, and
// std::runtime_error when the frames are not numbered 1, 2, 3... (the
// transform filter would place them elsewhere).
std::vector<FrameMotion> EstimateMotion(const TrfFile& trf, FrameSize size,
                                        const MotionModelOptions& options = {});

}  // namespace steadify::pathplan
