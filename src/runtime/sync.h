// Locks and events shared by the runtime, the engine and the component.
//
// The lock types wrap the standard ones with the annotations of
// thread_annotations.h, so that clang's -Wthread-safety checks every field
// marked GUARDED_BY against the locks taken around it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/thread_annotations.h"

namespace steadify {

// A standard lock type with the capability annotations. Waits on a
// condition go through std::condition_variable_any with a ScopedLock.
template <typename StdLock>
class CAPABILITY("mutex") AnnotatedLock {
 public:
  constexpr AnnotatedLock() = default;
  AnnotatedLock(const AnnotatedLock&) = delete;
  AnnotatedLock& operator=(const AnnotatedLock&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  StdLock mu_;
};

// Holds a lock for its scope. BasicLockable, so a condition_variable_any can
// release and retake it while waiting (the lock is held again when the wait
// returns).
template <typename Lock>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lock& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ScopedLock() RELEASE() { mu_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  Lock& mu_;
};

// A plain (non-recursive) lock.
using Mutex = AnnotatedLock<std::mutex>;
using MutexLock = ScopedLock<Mutex>;

// A lock the thread that holds it may take again (the code paths that hold
// one can call back into code that takes it).
using CriticalSection = AnnotatedLock<std::recursive_mutex>;
using CriticalSectionLock = ScopedLock<CriticalSection>;

// A manual-reset event: Set releases every waiter and the event stays
// signalled until Reset. Every member is thread-safe.
class Event {
 public:
  explicit Event(bool initially_set = false) : set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() EXCLUDES(mu_);
  void Reset() EXCLUDES(mu_);
  bool IsSet() const EXCLUDES(mu_);
  // Blocks until the event is signalled.
  void Wait() EXCLUDES(mu_);
  // True when the event was signalled before the timeout ran out.
  bool WaitFor(std::chrono::milliseconds timeout) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::condition_variable_any cv_;
  bool set_ GUARDED_BY(mu_);
};

}  // namespace steadify
