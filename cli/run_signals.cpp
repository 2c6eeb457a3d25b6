#include "run_signals.h"

#include <sched.h>

#include <atomic>
#include <cstdio>

namespace steadify::cli {
namespace {

// Set by the handlers; the main thread turns them into a stop of the run.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_first_signal{0};
std::atomic<void (*)()> g_final_cleanup{nullptr};
// Handlers inside a final clean-up, so that it is not taken away under them.
std::atomic<int> g_cleanups_running{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RestoreDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void NoteSignal(int signal) {
  int none = 0;
  const bool first = g_first_signal.compare_exchange_strong(none, signal);
  g_interrupted.store(true);
  if (first) return;
  g_cleanups_running.fetch_add(1);
  if (void (*cleanup)() = g_final_cleanup.load()) cleanup();
  g_cleanups_running.fetch_sub(1);
  RestoreDefault(signal);
  // Blocked while its handler runs: it ends the program as the handler
  // returns.
  raise(signal);
}

void Install(int signal, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // One stop signal's handler at a time on a thread: a second one never
  // cuts into the first one's note or into a final clean-up.
  if (handler != SIG_IGN) {
    for (const int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  }
  sigaction(signal, &action, previous);
}

}  // namespace

RunSignals::RunSignals() {
  g_interrupted = false;
  g_first_signal = 0;
  Install(SIGINT, NoteSignal, &previous_interrupt_);
  Install(SIGTERM, NoteSignal, &previous_terminate_);
  Install(SIGHUP, NoteSignal, &previous_hangup_);
  Install(SIGPIPE, SIG_IGN, &previous_pipe_);
}

RunSignals::~RunSignals() {
  sigaction(SIGPIPE, &previous_pipe_, nullptr);
  sigaction(SIGHUP, &previous_hangup_, nullptr);
  sigaction(SIGTERM, &previous_terminate_, nullptr);
  sigaction(SIGINT, &previous_interrupt_, nullptr);
}

bool RunSignals::TakeInterrupt() { return g_interrupted.exchange(false); }

int RunSignals::Received() { return g_first_signal.load(); }

const char* RunSignals::Name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "a signal";
}

void RunSignals::SetFinalCleanup(void (*cleanup)()) {
  g_final_cleanup.store(cleanup);
  // A handler on another thread may still run the one taken away; the
  // program ends when it is done.
  while (g_cleanups_running.load() > 0) sched_yield();
}

int InterruptedExitCode(int signal) { return 128 + signal; }

void EndLikeTheSignal(int code) {
  for (const int signal : kStopSignals) {
    if (code != InterruptedExitCode(signal)) continue;
    std::fflush(nullptr);
    RestoreDefault(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
  }
}

}  // namespace steadify::cli
