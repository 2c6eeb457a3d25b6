// Masking of floating-point exceptions around code that must not trap.
//
// The floating-point environment belongs to each thread, and so does the
// masking: each thread keeps its own count of requests, and nothing here
// touches another thread's environment. No lock is needed.
#pragma once

namespace steadify {

// Counts a request of the calling thread; the one that raises its count from
// 0 to 1 masks every floating-point exception and sets rounding to nearest
// on that thread.
void DisableFPUExceptions();
// Drops a request of the calling thread; the one that brings its count back
// to 0 restores, on that thread, the environment the process started with.
// Without a request of this thread it does nothing.
void RestoreFPUExceptions();
// Whether the calling thread has a request.
bool FPUExceptionsDisabled();

// One request for the lifetime of the guard, on the thread that made it
// (guards nest; make and destroy one on the same thread).
class FPUExceptionGuard {
 public:
  FPUExceptionGuard() { DisableFPUExceptions(); }
  ~FPUExceptionGuard() { RestoreFPUExceptions(); }
  FPUExceptionGuard(const FPUExceptionGuard&) = delete;
  FPUExceptionGuard& operator=(const FPUExceptionGuard&) = delete;
};

}  // namespace steadify
