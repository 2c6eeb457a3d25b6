// The run gate of a conversion: the step loop passes it before every step
// and the video encoder before every frame; closed means paused. It also
// counts the frames single-stepping still grants, under the same lock as the
// gate, so a Step can never be lost between a frame that closes the gate and
// the call that opens it. Every member is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace steadify {

class TRunGate {
 public:
  explicit TRunGate(bool open) : open_(open) {}
  TRunGate(const TRunGate&) = delete;
  TRunGate& operator=(const TRunGate&) = delete;

  // Opens the gate (wakes every waiter) / closes it.
  void Set();
  void Reset();
  bool IsSet() const;

  // Blocks until the gate is open or `broken` is set; true when open. A stop
  // stores `broken` and then calls Set, which cannot be missed; a bare store
  // of `broken` is still seen within one poll slice.
  bool Pass(const std::atomic<bool>& broken);

  // Single-stepping: one more frame granted and the gate opened.
  void GrantStep();
  // Drops the grants (resume, stop, pause); the gate is left as it is.
  void ClearSteps();
  // A stepped frame was encoded: one grant used; when none is left the gate
  // closes. Whether it closed.
  bool FrameDone();

 private:
  static constexpr std::chrono::milliseconds kPollSlice{50};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Protected by mu_:
  bool open_;
  int steps_ = 0;
};

}  // namespace steadify
