/*
 * Runs a motion estimator on a worker thread behind a bounded queue. Feed copies a picture into a
 * recycled buffer and queues it; Work takes pictures in order and appends one estimate for each;
 * Finish closes the queue, joins the worker and hands the estimates over. One mutex guards the
 * queue, the results and the flags, and one condition variable signals both room and work.
 */
#include "motion/motion_recorder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace steadify::motion {

// A capacity of 0 would leave Feed waiting for room that never comes, so it is raised to 1.
MotionRecorder::MotionRecorder(const EstimatorOptions& options, std::size_t queue_frames)
    : capacity_(std::max<std::size_t>(1, queue_frames)), estimator_(options), worker_([this] { Work(); }) {}

MotionRecorder::~MotionRecorder() {
  Cancel();
  if (worker_.joinable()) worker_.join();
}

void MotionRecorder::Feed(const GreyView& frame, std::int64_t pts_us) {
  // After a picture at 1000, one stamped 1000 or 400 is recorded at 1001.
  if (any_fed_ && pts_us <= last_pts_) pts_us = last_pts_ + 1;
  Picture picture;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return queue_.size() < capacity_ || cancelled_ || failure_; });
    if (cancelled_ || failure_ || closing_) return;
    if (!spare_.empty()) {
      picture = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  any_fed_ = true;
  last_pts_ = pts_us;
  // Copied outside the lock: the worker goes on with the last picture.
  const int width = std::max(0, frame.width);
  const int height = std::max(0, frame.height);
  picture.width = width;
  picture.height = height;
  picture.pts_us = pts_us;
  picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Rows are copied singly because stride may differ from width; the copy is packed.
  for (int y = 0; y < height && frame.data != nullptr; ++y) {
    std::memcpy(picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                frame.data + y * frame.stride, static_cast<std::size_t>(width));
  }
  // The room found earlier is still there, as only the producer adds pictures.
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(picture));
  changed_.notify_all();
}

void MotionRecorder::Work() {
  for (;;) {
    Picture picture;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_ || cancelled_; });
      // Closing still drains the queue; cancelling leaves at once.
      if (cancelled_ || queue_.empty()) return;
      picture = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    try {
      const GreyView view{picture.pixels.data(), picture.width, picture.height, picture.width};
      FrameEstimate estimate = estimator_.Push(view, picture.pts_us);
      std::lock_guard lock(mu_);
      estimates_.push_back(std::move(estimate));
      spare_.push_back(std::move(picture));
    } catch (...) {
      std::lock_guard lock(mu_);
      // An exception leaving the thread function would end the process, so it is kept for Finish
      // to rethrow.
      failure_ = std::current_exception();
      queue_.clear();
      changed_.notify_all();
      return;
    }
  }
}

std::vector<FrameEstimate> MotionRecorder::Finish() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    changed_.notify_all();
  }
  // Joined without holding mu_, which the worker needs to drain the queue.
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mu_);
  if (failure_) std::rethrow_exception(failure_);
  return std::move(estimates_);
}

void MotionRecorder::Cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  queue_.clear();
  changed_.notify_all();
}

}  // namespace steadify::motion
