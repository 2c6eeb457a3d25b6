#include "runtime/sync.h"

namespace steadify {

void Event::Set() {
  {
    MutexLock lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::Reset() {
  MutexLock lock(mu_);
  set_ = false;
}

bool Event::IsSet() const {
  MutexLock lock(mu_);
  return set_;
}

// The waits test set_ in the loop rather than in a predicate, where the
// analysis could not see that the lock is held.
void Event::Wait() {
  MutexLock lock(mu_);
  while (!set_) cv_.wait(lock);
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  while (!set_) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return set_;
  }
  return true;
}

}  // namespace steadify
