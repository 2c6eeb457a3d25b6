// Masking of floating-point exceptions around code that must not trap.
//
// The floating-point environment belongs to each thread: these act on the
// calling thread's environment while the counter is process-wide, so pairs
// must be made on one thread. The counter is not locked.
#pragma once

namespace steadify {

// Counts a request; the one that raises the count from 0 to 1 masks every
// floating-point exception and sets rounding to nearest.
void DisableFPUExceptions();
// Drops a request; the one that brings the count back to 0 restores the
// environment the process started with. Without a request it does nothing.
void RestoreFPUExceptions();
bool FPUExceptionsDisabled();

}  // namespace steadify
