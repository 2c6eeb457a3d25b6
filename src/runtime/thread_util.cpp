#include "runtime/thread_util.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/logger.h"

namespace steadify {

ThreadId CurrentThreadId() {
  thread_local const ThreadId id = static_cast<ThreadId>(gettid());
  return id;
}

ThreadId InitialThreadId() { return static_cast<ThreadId>(getpid()); }

namespace {

constexpr const char* kPriorityNames[] = {"idle", "lowest", "lower", "normal",
                                          "higher", "highest", "time critical"};
constexpr int kNiceValues[] = {19, 10, 5, 0, -5, -10, -15};

}  // namespace

bool SetCurrentThreadPriority(TThreadPriority priority) {
  const pid_t tid = static_cast<pid_t>(CurrentThreadId());
  const int index = priority <= tpTimeCritical ? priority : tpNormal;
  sched_param param{};
  // The idle class is a scheduling policy rather than a nice value; leaving
  // it needs the normal policy back before the nice value means anything.
  const int policy = priority == tpIdle ? SCHED_IDLE : SCHED_OTHER;
  int rc = sched_setscheduler(tid, policy, &param);
  if (rc == 0) rc = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceValues[index]);
  if (rc == 0) return true;
  const int err = errno;
  FFLogger().LogFmt(nullptr, llWarning, "Cannot set the %s priority of thread %u: %s",
                    kPriorityNames[index], static_cast<unsigned>(tid), std::strerror(err));
  return false;
}

}  // namespace steadify
