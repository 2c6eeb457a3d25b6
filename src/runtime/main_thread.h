// The main-thread call queue: how worker threads run code on the main thread
// and how a waiting main thread keeps queued calls and its host's messages
// flowing. It knows no toolkit: a host installs a wake-up hook (called when a
// call is queued, so the host can schedule a Drain on its main loop) and a
// message-pump hook (what ProcessMessages runs).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "runtime/sync.h"
#include "runtime/thread_util.h"

namespace steadify {

// Thrown to a SyncCall caller when the queue was shut down before the main
// thread ran its call, or at once when it is already shut down.
class MainThreadUnavailable : public std::runtime_error {
 public:
  MainThreadUnavailable();
};

class MainThreadQueue {
 public:
  // The main thread starts as the process's initial thread.
  MainThreadQueue();
  // Shuts the queue down (see Shutdown).
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // The calling thread becomes the main thread. Call it before workers start.
  void RegisterMainThread();
  ThreadId MainThreadId() const;
  bool IsMainThread() const;

  // On the main thread (or after Shutdown, on the main thread) runs fn at once.
  // On any other thread queues fn and blocks until the main thread has run it
  // in a Drain; calls run in the order they were queued. An exception thrown
  // by fn is rethrown here, on the caller's thread. Throws
  // MainThreadUnavailable when the queue is, or becomes, shut down before fn
  // ran. fn must stay valid until SyncCall returns (it does: it is waited for).
  void SyncCall(const std::function<void()>& fn);

  // Main thread only (does nothing elsewhere): runs the calls queued before
  // this Drain began, oldest first, and returns how many ran. Exceptions of
  // the calls go back to their callers, never out of Drain.
  std::size_t Drain();

  // Main thread: drains queued calls until done() returns true, waking at
  // once for new calls and at least every 10 ms to test done(). Other threads
  // only wait for done(). Does not run the message pump.
  void ServeUntil(const std::function<bool()>& done);

  // Main thread: whether a call queued by thread `caller` is running right
  // now (in this Drain or one it is nested in), so that caller is blocked
  // until the main thread returns from it. False on other threads.
  bool IsServing(ThreadId caller) const;

  // Installed by the host; an empty function removes it. The wake-up hook is
  // called on the queuing thread after each queued call and must not throw
  // nor wait for the main thread. The pump runs on the main thread.
  void SetWakeUp(std::function<void()> wake_up);
  void SetMessagePump(std::function<void()> pump);

  // Main thread: lets the host handle its pending messages (runs the pump
  // hook; nothing without one). Elsewhere does nothing.
  void ProcessMessages();

  // Pending calls and every later call from another thread fail with
  // MainThreadUnavailable instead of blocking. Permanent; any thread.
  void Shutdown();
  bool IsShutDown() const;

 private:
  struct Request;

  std::atomic<ThreadId> main_id_;
  mutable Mutex mu_;
  std::condition_variable_any done_cv_;    // a request was finished or failed
  std::condition_variable_any queued_cv_;  // a request was queued (ServeUntil)
  std::deque<Request*> pending_ GUARDED_BY(mu_);
  std::vector<ThreadId> serving_ GUARDED_BY(mu_);  // callers of the calls running now, innermost last
  bool shut_down_ GUARDED_BY(mu_) = false;
  std::shared_ptr<const std::function<void()>> wake_up_ GUARDED_BY(mu_);
  std::shared_ptr<const std::function<void()>> pump_ GUARDED_BY(mu_);
};

// The process-wide queue every component uses. It is shut down at process
// exit, after the logger has stopped its thread, and stays usable (shut down)
// for code that runs later in the exit.
MainThreadQueue& MainThread();

// MainThread().SyncCall / ProcessMessages.
void SyncCall(const std::function<void()>& fn);
void ProcessMessages();

}  // namespace steadify
