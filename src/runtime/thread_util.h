// Thread identity and per-thread scheduling priority.
#pragma once

#include <cstdint>

namespace steadify {

// Kernel thread id (gettid), the id log lines show. Any thread.
using ThreadId = std::uint32_t;
ThreadId CurrentThreadId();

// The id of the process's initial thread (equal to the process id).
ThreadId InitialThreadId();

enum TThreadPriority : std::uint8_t {
  tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical
};

// Sets the calling thread's priority: tpIdle is the idle scheduling class,
// the others nice values from 10 (tpLowest) to -15 (tpTimeCritical).
// Raising the priority above normal usually needs privileges: when the system
// refuses, a warning is logged and false returned; the thread carries on.
bool SetCurrentThreadPriority(TThreadPriority priority);

}  // namespace steadify
