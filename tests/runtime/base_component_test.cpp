/*
 * Checks three things a component relies on: timeout setters that a subclass can extend, the
 * masking of floating-point traps, and thread priorities. Masking is a count kept per thread: the
 * first request masks traps and sets rounding to nearest, nested ones only add to the count, and
 * the last restore brings back the starting environment. The tests change real thread state, so
 * they compare with values read at their start and do the priority changes on a short-lived
 * thread.
 */
#include "runtime/base_component.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "runtime/fpu.h"
#include "runtime/thread_util.h"

namespace steadify {
namespace {

// Each override calls the base setter first, so the base getter still reports the value, then
// records it to show that the override ran.
class RecordingComponent : public TFFBaseComponent {
 public:
  void SetReadTimeout(int value) override {
    TFFBaseComponent::SetReadTimeout(value);
    pushed_read = value;
  }
  void SetWriteTimeout(int value) override {
    TFFBaseComponent::SetWriteTimeout(value);
    pushed_write = value;
  }
  int pushed_read = 0;
  int pushed_write = 0;
};

TEST(BaseComponent, DefaultsAndOverridableTimeoutSetters) {
  RecordingComponent component;
  // The calls go through a base reference, so the recorded values below appear only if the setters
  // are virtual.
  TFFBaseComponent& base = component;
  EXPECT_EQ(base.Version(), "7.7");
  EXPECT_EQ(base.ReadTimeout(), 30000);
  EXPECT_EQ(base.WriteTimeout(), 30000);
  base.SetReadTimeout(1500);
  base.SetWriteTimeout(0);
  EXPECT_EQ(base.ReadTimeout(), 1500);
  // Zero is stored as given and does not fall back to the default of 30000.
  EXPECT_EQ(base.WriteTimeout(), 0);
  EXPECT_EQ(component.pushed_read, 1500);
  EXPECT_EQ(component.pushed_write, 0);
  base.SetName("FFEncoder1");
  ASSERT_NE(base.ComponentName(), nullptr);
  EXPECT_EQ(*base.ComponentName(), "FFEncoder1");
}

TEST(FPUMasking, NestedRequestsMaskUntilTheLastRestore) {
  const int start_round = fegetround();
  const int start_traps = fegetexcept();
  // A request left over from earlier would make the first one below a nested one, and the checks
  // after it would mean nothing, so the test stops here.
  ASSERT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());

  // What a library might leave behind: traps on and another rounding mode.
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  fesetround(FE_UPWARD);

  TFFBaseComponent::DisableFPUExceptions();
  EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
  EXPECT_EQ(fegetexcept(), 0);
  EXPECT_EQ(fegetround(), FE_TONEAREST);
  // Volatile keeps the compiler from working out the division in advance, so it really runs under
  // the masked environment and yields infinity.
  volatile double zero = 0.0;
  volatile double quotient = 1.0 / zero;  // would raise SIGFPE with the trap on
  EXPECT_TRUE(quotient > 1e300);

  TFFBaseComponent::DisableFPUExceptions();
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
  EXPECT_EQ(fegetexcept(), 0);

  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
  // The traps and upward rounding set before the first request do not come back: the last restore
  // returns to the environment of the start, not to the one the request found.
  EXPECT_EQ(fegetexcept(), start_traps);
  EXPECT_EQ(fegetround(), start_round);

  // An unmatched restore neither counts below zero nor touches the state.
  fesetround(FE_DOWNWARD);
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_EQ(fegetround(), FE_DOWNWARD);
  // If the unmatched restore had taken the count to -1, this request would only bring it back to 0
  // and the next check would fail.
  TFFBaseComponent::DisableFPUExceptions();
  EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
  TFFBaseComponent::RestoreFPUExceptions();
  EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
  EXPECT_EQ(fegetround(), start_round);
}

// Each thread masks its own environment and keeps its own count: a guard on
// one thread neither stands in for nor undoes the masking of another.
TEST(FPUMasking, GuardsArePerThread) {
  const int start_traps = fegetexcept();
  {
    FPUExceptionGuard outer;
    ASSERT_TRUE(FPUExceptionsDisabled());
    std::thread other([start_traps] {
      EXPECT_FALSE(FPUExceptionsDisabled()) << "the other thread's request does not count here";
      // A new thread inherits its creator's floating-point environment, here already masked.
      // Turning a trap on first makes the check for zero traps depend on this thread's own guard.
      feenableexcept(FE_DIVBYZERO);
      {
        FPUExceptionGuard guard;
        EXPECT_TRUE(FPUExceptionsDisabled());
        EXPECT_EQ(fegetexcept(), 0) << "this thread's own environment is masked";
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero;  // would raise SIGFPE with the trap on
        EXPECT_TRUE(quotient > 1e300);
      }
      EXPECT_FALSE(FPUExceptionsDisabled());
      EXPECT_EQ(fegetexcept(), start_traps) << "restored to the environment of the start";
    });
    other.join();
    EXPECT_TRUE(FPUExceptionsDisabled()) << "the other thread's release leaves this one masked";
    EXPECT_EQ(fegetexcept(), 0);
  }
  EXPECT_FALSE(FPUExceptionsDisabled());
  EXPECT_EQ(fegetexcept(), start_traps);
}

TEST(ThreadPriority, AppliesToTheCallingThreadOnly) {
  // On Linux the nice value belongs to a thread, so a thread id passed with PRIO_PROCESS reads
  // that one thread.
  const int main_nice = getpriority(PRIO_PROCESS, CurrentThreadId());
  std::thread([] {
    EXPECT_NE(CurrentThreadId(), InitialThreadId());
    ASSERT_TRUE(SetCurrentThreadPriority(tpLower));
    EXPECT_EQ(getpriority(PRIO_PROCESS, CurrentThreadId()), 5);
    ASSERT_TRUE(SetCurrentThreadPriority(tpIdle));
    // Idle priority is a scheduling policy, not a nice value, so it is read back with
    // sched_getscheduler.
    EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(CurrentThreadId())), SCHED_IDLE);
  }).join();
  EXPECT_EQ(getpriority(PRIO_PROCESS, CurrentThreadId()), main_nice);
  EXPECT_EQ(CurrentThreadId(), InitialThreadId());  // gtest runs tests on the initial thread
}

}  // namespace
}  // namespace steadify
