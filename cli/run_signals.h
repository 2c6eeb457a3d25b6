// Signals while a command works: Ctrl-C (SIGINT), SIGTERM (how schedulers
// and service managers stop a job) and SIGHUP (the terminal went away) ask
// the run to stop and clean up; the handler only notes the first one. A
// second one, of any of the three kinds, ends the program by that signal at
// once, after the final clean-up a command may have set (SetFinalCleanup):
// a user who presses Ctrl-C again does not wait for the run to wind down,
// and still finds no partial result behind. A closed pipe is a write error
// the engine reports (EPIPE) rather than a silent end.
#pragma once

#include <csignal>

namespace steadify::cli {

class RunSignals {
 public:
  // Installs the handlers and forgets an earlier signal.
  RunSignals();
  // Puts the previous handlers back.
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // Whether a stop signal came since the last call (or since the handlers
  // were installed). Any thread.
  static bool TakeInterrupt();
  // The first stop signal since the handlers were installed, or 0. Any
  // thread.
  static int Received();
  // Its name ("SIGTERM"), for messages.
  static const char* Name(int signal);

  // What the handler of a second stop signal runs before the program ends
  // by that signal; nullptr: nothing. It runs inside a signal handler, on
  // any thread and while the rest of the program goes on, so it may only
  // make async-signal-safe calls on data that stays valid and unchanged
  // while it is set. At most one at a time; any thread.
  static void SetFinalCleanup(void (*cleanup)());

 private:
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_terminate_ {};
  struct sigaction previous_hangup_ {};
  struct sigaction previous_pipe_ {};
};

// The exit code of a command that stopped and cleaned up on `signal`: 128 +
// its number, what a shell reports for a program the signal ended.
int InterruptedExitCode(int signal);

// For main, when a command returns: a code that InterruptedExitCode made
// ends the process by that signal itself (the handlers back to default), so
// that a calling shell or scheduler sees the job as killed by it and a shell
// loop stops at Ctrl-C. Returns only for any other code.
void EndLikeTheSignal(int code);

}  // namespace steadify::cli
