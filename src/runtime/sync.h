// Events and locks shared by the runtime, the engine and the component.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace steadify {

// A manual-reset event: Set releases every waiter and the event stays
// signalled until Reset. Every member is thread-safe.
class Event {
 public:
  explicit Event(bool initially_set = false) : set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Blocks until the event is signalled.
  void Wait();
  // True when the event was signalled before the timeout ran out.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_;  // protected by mu_
};

// A lock the thread that holds it may take again (the code paths that hold
// one can call back into code that takes it).
using CriticalSection = std::recursive_mutex;
using CriticalSectionLock = std::lock_guard<std::recursive_mutex>;

}  // namespace steadify
