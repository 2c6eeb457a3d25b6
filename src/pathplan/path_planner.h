// The camera-path planner: an L1-optimal smooth path (holds, constant-speed
// pans and eases between them) kept inside a crop budget, that never makes
// a video worse than it was filmed.
//
// For every frame t the planner chooses a warp W_t (a Similarity, see
// motion_model.h) that maps a point q of the output picture, in the
// coordinates of the centred crop rectangle (the output frame scaled by
// crop_ratio), to the point of input frame t shown there. W_t turns and
// shifts but never scales (scale exactly 1): the only zoom is the crop's,
// the same on every frame, so the output never breathes and no frame shows
// less than crop_ratio of each side. The planner minimises
//   w1·|R|₁ + w2·|D R|₁ + w3·|D² R|₁ + fidelity·|W − I|₁,
//   R_t = G_{t+1} W_{t+1} − W_t
// (G_{t+1} = FrameMotion::to_previous; R_t is the virtual camera's motion
// between two output frames, so the three terms are its velocity,
// acceleration and jerk; the last keeps a correction no larger than it
// needs to be), each parameter weighted so that one unit means one pixel at
// the crop's corner, subject to:
//   - the crop rectangle's four corners mapped by W_t lie inside frame t,
//     always: no border can show (W = I always fits, as the crop is no
//     larger than the frame);
//   - W_t = I on the first frame of each segment (the video's first frame
//     and every cut): the path starts on the filmed frame;
//   - |angle of W_t| ≤ max_rotation.
// Where the camera moves further than the crop can hold (a knock, a
// violent run) the corners force the path to follow it; smoothness alone
// never asks the virtual camera to accelerate beyond max_acceleration, so
// the frames where it does are the ones it follows the camera, listed in
// PlanResult::relaxed_frames. The segment is then planned again without
// the acceleration and jerk terms around those frames, so the path follows
// the camera there as directly as the corners allow (the jerk term would
// otherwise spread the jolt into swings before and after it the camera did
// not make) and keeps its smoothing everywhere else. A tripod's velocity is
// bounded by 0 at a high cost instead; the frames it moves are the relaxed
// ones.
//
// Steps the estimate is not sure of: a step's terms count in proportion to
// its FrameMotion::confidence. Across a step below one half a change of the
// correction costs (1 − confidence) times what a one-frame jolt of that
// size would, so the correction is held there (the output moves as the
// camera did, nothing added); a step of one half or more is smoothed like
// any other. A kTooFew frame is such a step with confidence 0. A step below
// one half does not hold a tripod still and marks no relaxed frame.
//
// Do no harm: for each segment and each part of the motion (rotation, x,
// y) the planner compares the jitter the plan leaves (the RMS deviation of
// R from its centred 9-frame mean; for a tripod, of R from 0) with the
// input's (the same of G), over the steps whose output the correction
// changes. The estimate's own error passes into every step it corrects,
// and is part of what the input's jitter seems to be, so a part stays
// corrected only where
//   jitter_out² + 2·noise² < jitter_in²,
// noise being rotation_noise_px or shift_noise_px over the segment's mean
// confidence. Otherwise that part is left as filmed in that segment (its
// correction is 0 on every frame, its output motion the camera's) and the
// segment is planned again without it. A steady clip therefore comes out
// as it went in, and no correction adds rotation jitter the estimate cannot
// tell from its noise.
//
// Long videos are solved in overlapping windows; each window starts from the
// last frames the previous one kept, so the path is continuous at the seams
// and time and memory grow linearly with the length (a segment is solved a
// few times over at most: again where the path follows the camera, again
// for each part left as filmed). A window that ends inside a pan is charged
// for the travel it leaves to the next one, so windowed paths stay within
// a few pixels of one solve over the whole video.
//
// Deterministic: the same motions and options give the same plan.
// Thread-safe: PlanPath keeps no state between calls.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pathplan/motion_model.h"

namespace steadify::pathplan {

struct PlanOptions {
  double crop_ratio = 0.95;  // the output shows this share of each side (0.5–1.0); zoom = 1/ratio
  bool tripod = false;       // one hold per segment, as far as the crop can hold the camera still
  double w1 = 10;            // weights of velocity, acceleration and jerk
  double w2 = 1;
  double w3 = 100;
  // Weight of the correction |W_t − I| per pixel and frame. Small: a
  // larger one bends the path back towards the filmed frame through the
  // cheap acceleration terms. A tripod's holds need the firmer pull (it
  // chooses among holds of equal cost the one nearest the filmed frame).
  double fidelity = 0.01;
  double tripod_fidelity = 0.1;
  double max_rotation = 0.2; // rad: |angle of W_t|
  // The virtual camera's acceleration beyond which it counts as following
  // the camera (a relaxed frame), as a share of the crop's half-diagonal
  // per frame²; 0 = never.
  double max_acceleration = 0.02;
  // The jitter (RMS, pixels; rotation at the crop's corner) that the motion
  // estimate's own errors give to a still camera at confidence 1: a part of
  // the motion is corrected only where its jitter stands out from this.
  double shift_noise_px = 0.05;
  double rotation_noise_px = 0.05;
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

// Which parts of the camera's motion a segment's path corrects.
struct CorrectedParts {
  bool rotation = true;
  bool x = true;
  bool y = true;
};

struct PlanResult {
  FrameSize size;
  double crop_ratio = 1;
  double zoom_percent = 0;  // 100·(1 − crop_ratio): the transform filter's zoom option
  std::vector<Similarity> warps;       // W_t, one per frame, each of scale 1
  std::vector<PathPoint> raw_path;     // the camera as filmed
  std::vector<PathPoint> planned_path; // the virtual camera the output follows
  std::vector<int> segment_starts;     // 0-based first frames of the segments (always starts with 0)
  std::vector<CorrectedParts> corrected;  // one per segment: the parts left as filmed are false
  std::vector<int> relaxed_frames;     // 0-based frames where the path had to follow the camera
  std::vector<int> flagged_frames;     // 0-based frames without a usable motion (kTooFew)
  int measured_frames = 0;             // frames with a fitted motion of some confidence
  double planning_seconds = 0;         // wall time of the solves
  // One line for the user when frames were relaxed, else empty, e.g. "the
  // camera moved further than the crop can hold at 3 frames (first at
  // frame 120): the picture follows the camera there".
  std::string relaxed_message;
};

// Throws PlanError with a message for the user when there is nothing that
// can be planned: no frames, or no frame with a usable motion (an empty
// transforms file, every frame a cut, a single frame, no confidence
// anywhere). Throws std::invalid_argument for options outside their ranges
// or a frame size below 1×1.
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

PlanResult PlanPath(const std::vector<FrameMotion>& motions, FrameSize size, const PlanOptions& options = {});

}  // namespace steadify::pathplan
