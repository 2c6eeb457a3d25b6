#include "runtime/fpu.h"

#include <fenv.h>

namespace steadify {

namespace {

fenv_t SaveEnvironment() {
  fenv_t env;
  fegetenv(&env);
  return env;
}

// Saved while the process starts, before any library could change it.
const fenv_t g_start_env = SaveEnvironment();
thread_local int t_disable_depth = 0;

}  // namespace

void DisableFPUExceptions() {
  if (t_disable_depth++ == 0) {
    fedisableexcept(FE_ALL_EXCEPT);
    fesetround(FE_TONEAREST);
  }
}

void RestoreFPUExceptions() {
  if (t_disable_depth == 0) return;
  if (--t_disable_depth == 0) fesetenv(&g_start_env);
}

bool FPUExceptionsDisabled() { return t_disable_depth > 0; }

}  // namespace steadify
