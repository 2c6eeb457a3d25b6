// What the motion estimator measures of one frame, and the picture it reads.
//
// Geometry: points are in pixels relative to the picture's centre
// c = (width / 2, height / 2) (integer halves), x to the right, y down, as
// the camera-path planner uses them. A Similarity maps a point q of this
// frame to M q + t in the previous frame, M = [[a, -b], [b, a]]: scale
// sqrt(a² + b²), angle atan2(b, a) (positive turns x towards y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace steadify::motion {

// A grey (8-bit luma) picture; not owned.
struct GreyView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
};

struct Similarity {
  double a = 1;
  double b = 0;
  double tx = 0;
  double ty = 0;
  friend bool operator==(const Similarity&, const Similarity&) = default;
};

enum class FrameKind {
  kFirst,       // the first frame of the video: nothing before it
  kMeasured,    // the motion was measured
  kUnreliable,  // too little to measure (flat, blurred, noise, tracking lost
                // without a change of content): identity, confidence 0
  kCut,         // the content changed: a new segment starts here; identity
};

// The motion of one band of sensor rows beyond the frame's similarity: the
// mean of (position in the previous frame − similarity(position here)) over
// the band's inlier tracks. Bands follow the sensor's scan order (top to
// bottom, or left to right for a picture turned upright from portrait).
struct BandMotion {
  double dx = 0;
  double dy = 0;
  int tracks = 0;  // inlier tracks in the band; 0: dx = dy = 0
  friend bool operator==(const BandMotion&, const BandMotion&) = default;
};

struct FrameEstimate {
  std::int64_t pts_us = 0;  // the frame's presentation time, microseconds
  FrameKind kind = FrameKind::kFirst;
  Similarity to_previous;  // identity unless kind == kMeasured
  // 0 (nothing known) .. 1: how well to_previous is known. For a measured
  // frame exp(−e / 0.95 px), e the expected error (px at the analysis size,
  // root mean square) that the tracks' scatter about the fit leaves at the
  // picture's farthest corner: the shift's standard error (residual σ over
  // √inliers) with the turn's and the scale's (σ over the inliers' spread)
  // carried out to the corner. e = 0.1 px gives 0.90, 0.3 px 0.73, 0.66 px
  // 0.50, 1 px 0.35, 2 px 0.12. 0 for the other kinds.
  double confidence = 0;
  int segment = 0;         // 0-based; grows by one at each kCut
  int tracks = 0;          // tracks followed from the previous frame into this one
                           // (that passed the forward–backward check)
  int inliers = 0;         // tracks the similarity explains (0 unless kMeasured)
  std::vector<BandMotion> bands;  // kMeasured: EstimatorOptions::bands of them;
                                  // the other kinds: empty
  friend bool operator==(const FrameEstimate&, const FrameEstimate&) = default;
};

}  // namespace steadify::motion
