// The delivery of an encoder's terminate events in thread mode: one worker
// thread takes them in the order they were queued, so a task's event always
// comes before the run's final one and a conversion thread never waits for
// the main thread at its end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "component/encoder_records.h"

namespace steadify {

class TerminateDelivery {
 public:
  struct Item {
    TTerminateInfo info;
    std::uint64_t serial = 0;  // the task's TFFmpeg::Serial (0 for the final event)
  };
  using Deliver = std::function<void(const Item&)>;

  // deliver runs on the worker thread, one item at a time; it must not throw.
  explicit TerminateDelivery(Deliver deliver);
  // Delivers what is queued, then ends the worker (see WaitIdle).
  ~TerminateDelivery();
  TerminateDelivery(const TerminateDelivery&) = delete;
  TerminateDelivery& operator=(const TerminateDelivery&) = delete;

  // Any thread; starts the worker on first use.
  void Push(Item item);
  // Until every queued item has been delivered. On the main thread it keeps
  // running queued main-thread calls meanwhile (the deliveries need them).
  // Must not be called from a delivery.
  void WaitIdle();

 private:
  void Run();

  const Deliver deliver_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Protected by mu_:
  std::deque<Item> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace steadify
