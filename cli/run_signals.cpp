#include "run_signals.h"

#include <atomic>

namespace steadify::cli {
namespace {

// Set by the Ctrl-C handler, which may do no more; the main thread turns it
// into a stop of the run.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void NoteInterrupt(int) { g_interrupted.store(true); }

}  // namespace

RunSignals::RunSignals() {
  g_interrupted = false;
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, &previous_interrupt_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_pipe_);
}

RunSignals::~RunSignals() {
  sigaction(SIGPIPE, &previous_pipe_, nullptr);
  sigaction(SIGINT, &previous_interrupt_, nullptr);
}

bool RunSignals::TakeInterrupt() { return g_interrupted.exchange(false); }

}  // namespace steadify::cli
