#include "runtime/main_thread.h"

#include <utility>

namespace steadify {

namespace {

constexpr std::chrono::milliseconds kServeSlice{10};

}  // namespace

MainThreadUnavailable::MainThreadUnavailable()
    : std::runtime_error("The main thread no longer runs queued calls.") {}

// Lives on the stack of the SyncCall that waits for it.
struct MainThreadQueue::Request {
  const std::function<void()>* fn;
  ThreadId caller;
  std::exception_ptr error;
  bool done = false;
};

MainThreadQueue::MainThreadQueue() : main_id_(InitialThreadId()) {}

MainThreadQueue::~MainThreadQueue() { Shutdown(); }

void MainThreadQueue::RegisterMainThread() { main_id_.store(CurrentThreadId()); }

ThreadId MainThreadQueue::MainThreadId() const { return main_id_.load(); }

bool MainThreadQueue::IsMainThread() const { return CurrentThreadId() == main_id_.load(); }

void MainThreadQueue::SyncCall(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  Request request{&fn, CurrentThreadId(), nullptr, false};
  std::shared_ptr<const std::function<void()>> wake_up;
  {
    MutexLock lock(mu_);
    if (shut_down_) throw MainThreadUnavailable();
    pending_.push_back(&request);
    wake_up = wake_up_;
  }
  queued_cv_.notify_all();
  if (wake_up && *wake_up) {
    try {
      (*wake_up)();
    } catch (...) {
      // The host's hook broke its contract; the call stays queued for the
      // next Drain the host makes on its own.
    }
  }
  MutexLock lock(mu_);
  done_cv_.wait(lock, [&request] { return request.done; });
  if (request.error) std::rethrow_exception(request.error);
}

std::size_t MainThreadQueue::Drain() {
  if (!IsMainThread()) return 0;
  std::size_t budget;
  {
    MutexLock lock(mu_);
    budget = pending_.size();
  }
  // Only the calls queued before this drain: workers released by it may
  // queue again at once, and a drain must end.
  std::size_t ran = 0;
  for (; ran < budget; ++ran) {
    Request* request;
    {
      MutexLock lock(mu_);
      if (pending_.empty()) break;  // failed by a Shutdown meanwhile
      request = pending_.front();
      pending_.pop_front();
      serving_.push_back(request->caller);
    }
    std::exception_ptr error;
    try {
      (*request->fn)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      MutexLock lock(mu_);
      serving_.pop_back();
      request->error = std::move(error);
      request->done = true;  // from here on the caller may return and free it
    }
    done_cv_.notify_all();
  }
  return ran;
}

void MainThreadQueue::ServeUntil(const std::function<bool()>& done) {
  const bool main = IsMainThread();
  for (;;) {
    if (main) Drain();
    if (done()) return;
    const auto deadline = std::chrono::steady_clock::now() + kServeSlice;
    MutexLock lock(mu_);
    // The main thread wakes up for a queued call; others only for the slice.
    while (!(main && !pending_.empty())) {
      if (queued_cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
  }
}

bool MainThreadQueue::IsServing(ThreadId caller) const {
  if (!IsMainThread()) return false;
  MutexLock lock(mu_);
  for (ThreadId id : serving_) {
    if (id == caller) return true;
  }
  return false;
}

void MainThreadQueue::SetWakeUp(std::function<void()> wake_up) {
  auto hook = wake_up ? std::make_shared<const std::function<void()>>(std::move(wake_up)) : nullptr;
  MutexLock lock(mu_);
  wake_up_ = std::move(hook);
}

void MainThreadQueue::SetMessagePump(std::function<void()> pump) {
  auto hook = pump ? std::make_shared<const std::function<void()>>(std::move(pump)) : nullptr;
  MutexLock lock(mu_);
  pump_ = std::move(hook);
}

void MainThreadQueue::ProcessMessages() {
  if (!IsMainThread()) return;
  std::shared_ptr<const std::function<void()>> pump;
  {
    MutexLock lock(mu_);
    pump = pump_;
  }
  if (pump) (*pump)();
}

void MainThreadQueue::Shutdown() {
  {
    MutexLock lock(mu_);
    shut_down_ = true;
    for (Request* request : pending_) {
      request->error = std::make_exception_ptr(MainThreadUnavailable());
      request->done = true;
    }
    pending_.clear();
  }
  done_cv_.notify_all();
  queued_cv_.notify_all();
}

bool MainThreadQueue::IsShutDown() const {
  MutexLock lock(mu_);
  return shut_down_;
}

namespace {

struct ShutdownAtExit {
  explicit ShutdownAtExit(MainThreadQueue* queue) : queue_(queue) {}
  ~ShutdownAtExit() { queue_->Shutdown(); }
  MainThreadQueue* queue_;
};

}  // namespace

MainThreadQueue& MainThread() {
  // Never destroyed: code running late in the exit may still ask for it.
  static MainThreadQueue* const queue = new MainThreadQueue;
  static const ShutdownAtExit shutdown_at_exit(queue);
  return *queue;
}

void SyncCall(const std::function<void()>& fn) { MainThread().SyncCall(fn); }

void ProcessMessages() { MainThread().ProcessMessages(); }

}  // namespace steadify
