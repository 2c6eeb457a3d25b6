#include "runtime/fpu.h"

#include <fenv.h>

#include <atomic>

namespace steadify {

namespace {

fenv_t SaveEnvironment() {
  fenv_t env;
  fegetenv(&env);
  return env;
}

// Saved while the process starts, before any library could change it.
const fenv_t g_start_env = SaveEnvironment();
std::atomic<int> g_disable_count{0};

}  // namespace

void DisableFPUExceptions() {
  if (g_disable_count.fetch_add(1) == 0) {
    fedisableexcept(FE_ALL_EXCEPT);
    fesetround(FE_TONEAREST);
  }
}

void RestoreFPUExceptions() {
  int count = g_disable_count.load();
  while (count > 0 && !g_disable_count.compare_exchange_weak(count, count - 1)) {
  }
  if (count == 1) fesetenv(&g_start_env);
}

bool FPUExceptionsDisabled() { return g_disable_count.load() > 0; }

}  // namespace steadify
