// The camera-path planner: an L1-optimal smooth path (holds, constant-speed
// pans and eases between them) kept inside a crop budget.
//
// For every frame t the planner chooses a warp W_t (a Similarity, see
// motion_model.h) that maps a point q of the output picture, in the
// coordinates of the centred crop rectangle (the output frame scaled by
// crop_ratio), to the point of input frame t shown there. It minimises
//   w1·|D1 R|₁ + w2·|D2 R|₁ + w3·|D3 R|₁,   R_t = G_{t+1} W_{t+1} − W_t
// (G_{t+1} = FrameMotion::to_previous; R_t is the virtual camera's motion
// between two output frames, so D1..D3 are its velocity, acceleration and
// jerk), each parameter weighted so that one unit means one pixel at the
// crop's corner, subject to:
//   - the crop rectangle's four corners mapped by W_t lie inside frame t
//     (no border can show);
//   - the correction stays within the limits below, and its turn and zoom
//     use at most half of the room the crop leaves on each axis (they are
//     planned first; the shift then has the rest to absorb the jitter);
//   - the virtual camera's acceleration stays within max_acceleration (so a
//     violent jump cannot be passed on to the output as a jerk).
// Where these cannot all hold (a jump larger than the crop budget can
// absorb), the corner constraint of those frames is relaxed at a high cost
// and the frames are listed in PlanResult::relaxed_frames.
//
// Long videos are solved in overlapping windows; each window starts from the
// last frames the previous one kept, so the path is continuous at the seams
// and time and memory grow linearly with the length (about 1.4 ms of CPU a
// frame on a busy 2-core machine). A window that ends inside a pan is
// charged for the travel it leaves to the next one, so windowed paths stay
// within a few pixels of one solve over the whole video.
//
// Thread-safe: PlanPath keeps no state between calls.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pathplan/motion_model.h"

namespace steadify::pathplan {

struct PlanOptions {
  double crop_ratio = 0.95;  // the output shows this share of each side (0.5–1.0); zoom = 1/ratio
  bool tripod = false;       // one hold per segment: the virtual camera does not move
  double w1 = 10;            // weights of velocity, acceleration and jerk
  double w2 = 1;
  double w3 = 100;
  double max_rotation = 0.2;      // rad: |angle of W_t|
  // How far W_t may zoom beyond the crop (scale below 1; keeps the total
  // zoom within 1 − crop_ratio·(1 − max_extra_zoom)) and out of it (above 1).
  double max_extra_zoom = 0.01;
  double max_zoom_out = 0.1;
  // The virtual camera's largest acceleration, as a share of the crop's
  // half-diagonal per frame²; 0 = none.
  double max_acceleration = 0.1;
  int window = 200;   // frames per solve
  int overlap = 80;   // frames each window re-solves beyond what it keeps
};

// The camera's path accumulated from the frame motions, as a plot shows it:
// the position of the first frame's centre content (x, y in pixels), the
// rotation (rad) and the scale. Resets to 0 at each segment start.
struct PathPoint {
  double x = 0;
  double y = 0;
  double angle = 0;
  double scale = 1;
};

struct PlanResult {
  FrameSize size;
  double crop_ratio = 1;
  double zoom_percent = 0;  // 100·(1 − crop_ratio): the transform filter's zoom option
  std::vector<Similarity> warps;       // W_t, one per frame
  std::vector<PathPoint> raw_path;     // the camera as filmed
  std::vector<PathPoint> planned_path; // the virtual camera the output follows
  std::vector<int> segment_starts;     // 0-based first frames of the segments (always starts with 0)
  std::vector<int> relaxed_frames;     // 0-based frames whose crop constraint was relaxed
  std::vector<int> flagged_frames;     // 0-based frames without a usable motion (kTooFew)
  int measured_frames = 0;             // frames with a fitted motion
  double planning_seconds = 0;         // wall time of the solves
  // One line for the user when frames were relaxed, else empty, e.g.
  // "the camera moved too far for the crop at 3 frames (first 120): a border may show there".
  std::string relaxed_message;
};

// Throws PlanError with a message for the user when there is nothing that
// can be planned: no frames, or no frame with a usable motion (an empty
// transforms file, every frame a cut, a single frame). Throws
// std::invalid_argument for options outside their ranges or a frame size
// below 1×1.
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

PlanResult PlanPath(const std::vector<FrameMotion>& motions, FrameSize size, const PlanOptions& options = {});

}  // namespace steadify::pathplan
