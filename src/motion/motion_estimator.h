// The camera's motion from frame to frame, measured on grey pictures:
// features spread over a grid of the picture, tracked to sub-pixel
// precision (pyramidal Lucas–Kanade, checked forward and backward), and a
// similarity fitted robustly to the tracks. Tracks that agreed with the
// background's motion in earlier frames are preferred, so moving objects
// and a crowd do not take the model over; a collapse of the tracking
// together with a change of content starts a new segment (a cut), unless
// the tracking was already lost on the frame before (a whip pan within the
// scene); flat,
// blurred or noisy frames get a low confidence and no invented motion.
//
// Deterministic: the same frames give the same estimates, whatever the
// number of threads OpenCV uses.
//
// Thread use: one estimator is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "motion/motion_types.h"

namespace steadify::motion {

struct EstimatorOptions {
  int grid_columns = 8;     // features are sought in each cell of this grid
  int grid_rows = 6;
  int max_features = 800;   // at most this many tracks at once, for 960x540 or
                            // more; a smaller picture gets a share by its area
                            // (640x360: 356), but at least 300
  int bands = 8;            // row bands measured per frame (0: none)
  bool scan_columns = false;  // the sensor's rows are the picture's columns
};

class MotionEstimator {
 public:
  explicit MotionEstimator(const EstimatorOptions& options = {});
  ~MotionEstimator();
  MotionEstimator(const MotionEstimator&) = delete;
  MotionEstimator& operator=(const MotionEstimator&) = delete;

  // The next frame in presentation order, and its motion to the frame fed
  // before it (the first: kFirst). Every frame must have the first one's
  // size; throws std::invalid_argument otherwise, or for an empty picture.
  // The picture is read during the call only. A frame after one with nothing
  // to measure (flat, noise) is kUnreliable too, or kCut when its content
  // differs from the last measurable frame's (compared at the camera's
  // shift). A frame whose tracking is lost after one on which it was lost
  // too is kUnreliable whatever it shows; a picture under 32 pixels on
  // a side is never measured. pts_us is carried into the result unchecked.
  FrameEstimate Push(const GreyView& frame, std::int64_t pts_us);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets the threads OpenCV's own loops may use in this process (0: its
// default). The decoder runs beside the estimator, so callers usually leave
// it a core.
void SetEstimatorThreads(int threads);

}  // namespace steadify::motion
