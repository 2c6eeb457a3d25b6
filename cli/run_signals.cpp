#include "run_signals.h"

#include <atomic>
#include <cstdio>

namespace steadify::cli {
namespace {

// Set by the handlers, which may do no more; the main thread turns them
// into a stop of the run.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_first_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void NoteSignal(int signal) {
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  g_interrupted.store(true);
}

void Install(int signal, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, previous);
}

}  // namespace

RunSignals::RunSignals() {
  g_interrupted = false;
  g_first_signal = 0;
  // SA_RESETHAND: the second signal of a kind finds the default action.
  Install(SIGINT, NoteSignal, SA_RESETHAND, &previous_interrupt_);
  Install(SIGTERM, NoteSignal, SA_RESETHAND, &previous_terminate_);
  Install(SIGHUP, NoteSignal, SA_RESETHAND, &previous_hangup_);
  Install(SIGPIPE, SIG_IGN, 0, &previous_pipe_);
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

int InterruptedExitCode(int signal) { return 128 + signal; }

void EndLikeTheSignal(int code) {
  for (const int signal : kStopSignals) {
    if (code != InterruptedExitCode(signal)) continue;
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
  }
}

}  // namespace steadify::cli
