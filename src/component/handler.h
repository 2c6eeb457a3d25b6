// An event handler slot that one thread may set while others fire it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace steadify {

// Firing takes a reference to the handler assigned at that moment, so a
// handler replaced or removed meanwhile still completes its call.
template <class F>
class THandler {
 public:
  void Set(F fn) {
    auto next = fn ? std::make_shared<const F>(std::move(fn)) : nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = std::move(next);
  }
  std::shared_ptr<const F> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fn_;
  }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const F> fn_;  // protected by mu_
};

}  // namespace steadify
