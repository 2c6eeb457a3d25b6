/*
 * Passes queued items to deliver_ one at a time on a worker thread that the first Push starts; mu_
 * guards the state both sides share.
 */
#include "component/terminate_delivery.h"

#include <utility>

#include "runtime/main_thread.h"

namespace steadify {

TerminateDelivery::TerminateDelivery(Deliver deliver) : deliver_(std::move(deliver)) {}

TerminateDelivery::~TerminateDelivery() {
  WaitIdle();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TerminateDelivery::Push(Item item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(item));
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
}

void TerminateDelivery::WaitIdle() {
  MainThread().ServeUntil([this] {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.empty() && !busy_;
  });
}

void TerminateDelivery::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping_ is set, so whatever was queued is delivered before the
    // thread ends.
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Keeps WaitIdle waiting while an item has left the queue but its delivery has not returned.
    busy_ = true;
    lock.unlock();
    deliver_(item);
    lock.lock();
    busy_ = false;
  }
}

}  // namespace steadify
