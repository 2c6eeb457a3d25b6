// Signals while a conversion runs: Ctrl-C asks the run to stop (the handler
// only notes it; a second Ctrl-C ends the program at once), and a closed
// pipe is a write error the engine reports (EPIPE) rather than a silent end.
#pragma once

#include <csignal>

namespace steadify::cli {

class RunSignals {
 public:
  // Installs the handlers and forgets an earlier Ctrl-C.
  RunSignals();
  // Puts the previous handlers back.
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // Whether Ctrl-C came since the last call (or since the handlers were
  // installed). Any thread.
  static bool TakeInterrupt();

 private:
  struct sigaction previous_interrupt_ {};
  struct sigaction previous_pipe_ {};
};

}  // namespace steadify::cli
