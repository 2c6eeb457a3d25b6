/*
 * Keeps a flag and a step count under one mutex; the opening calls signal the condition variable
 * that Pass waits on.
 */
#include "engine/control/run_gate.h"

namespace steadify {

void TRunGate::Set() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

void TRunGate::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = false;
}

bool TRunGate::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

bool TRunGate::Pass(const std::atomic<bool>& broken) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!open_ && !broken) cv_.wait_for(lock, kPollSlice);
  // Still false when `broken` ended the wait at a closed gate.
  return open_;
}

void TRunGate::GrantStep() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++steps_;
    open_ = true;
  }
  cv_.notify_all();
}

void TRunGate::ClearSteps() {
  std::lock_guard<std::mutex> lock(mu_);
  steps_ = 0;
}

bool TRunGate::FrameDone() {
  std::lock_guard<std::mutex> lock(mu_);
  // Two grants: the first frame leaves 1 and the gate open, the second closes it; at 0 it closes
  // too.
  if (steps_ > 0) --steps_;
  if (steps_ > 0) return false;
  open_ = false;
  return true;
}

}  // namespace steadify
