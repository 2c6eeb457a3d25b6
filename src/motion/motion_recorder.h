// A MotionEstimator on a thread of its own, so that measuring the motion
// runs beside decoding instead of after it: the pass's frame hook copies
// each picture in (on the conversion thread), the recorder's thread
// estimates them in order.
//
// Threads: Feed from one thread (the producer); Finish and Cancel from one
// thread, after the producer's last Feed has returned or concurrently with
// it (Cancel wakes a Feed that waits for room).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "motion/motion_estimator.h"

namespace steadify::motion {

class MotionRecorder {
 public:
  // queue_frames: pictures waiting at most (at least 1); Feed blocks beyond.
  explicit MotionRecorder(const EstimatorOptions& options = {}, std::size_t queue_frames = 4);
  ~MotionRecorder();  // cancels and joins
  MotionRecorder(const MotionRecorder&) = delete;
  MotionRecorder& operator=(const MotionRecorder&) = delete;

  // Copies the picture and queues it. Every picture counts (the correction
  // pass numbers the same pictures): one whose time is not after the last
  // one fed (a damaged or untimed stream) is recorded a microsecond after
  // it. After Cancel, or once the estimator failed, it returns at once.
  void Feed(const GreyView& frame, std::int64_t pts_us);
  // Waits until every queued picture is estimated and ends the thread: the
  // estimates in order. Throws what the estimator threw (a picture of
  // another size, an empty picture). Once only.
  std::vector<FrameEstimate> Finish();
  // Drops what is queued and ends the thread without waiting for it.
  void Cancel();

 private:
  struct Picture {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    std::int64_t pts_us = 0;
  };
  void Work();

  const std::size_t capacity_;
  MotionEstimator estimator_;  // the worker's only
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Picture> queue_;      // guarded by mu_
  std::vector<Picture> spare_;     // buffers to reuse; guarded by mu_
  std::vector<FrameEstimate> estimates_;  // guarded by mu_
  std::exception_ptr failure_;     // guarded by mu_
  bool closing_ = false;           // no more pictures; guarded by mu_
  bool cancelled_ = false;         // guarded by mu_
  bool any_fed_ = false;           // producer's
  std::int64_t last_pts_ = 0;      // producer's
  std::thread worker_;             // last: starts once the rest is built
};

}  // namespace steadify::motion
