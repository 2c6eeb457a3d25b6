// Running a test body in a process where no library has been loaded yet.
#pragma once

namespace steadify::testing {

// In the test's own process: runs this executable again for the current test
// alone, checks that it passed, and returns false (the caller returns). In
// that child: returns true (the caller runs the body). The dynamic linker
// reuses a library already loaded under its soname, so a test that checks
// where libraries come from needs a process of its own.
bool InFreshProcess();

}  // namespace steadify::testing

#define STEADIFY_RUN_IN_FRESH_PROCESS() \
  if (!::steadify::testing::InFreshProcess()) return
