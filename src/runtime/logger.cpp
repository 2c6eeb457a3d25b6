/*
 * Holds the process-wide logger, its settings and the entrance for the system's own messages. Log
 * filters a message, turns it into a TLogItem and passes it to LogDispatch for delivery. Level,
 * flags and the active and synchronous switches are global atomics, while the handler belongs to
 * one logger object. Setters that affect filtering take settings_mu and call UpdateState, which
 * folds the conditions into FSkip so that Log can drop messages without a lock. Where locks nest,
 * the order is create_mu, settings_mu, registry_mu.
 */
#include "runtime/logger.h"

#include <cassert>
#include <cstdio>
#include <stdexcept>

#include "runtime/ffapi.h"
#include "runtime/log_capture.h"
#include "runtime/log_dispatch.h"
#include "runtime/main_thread.h"

namespace steadify {

// These are constant-initialized, so they hold their defaults even for code that logs during
// static initialization.
constinit std::atomic<int> g_log_av_level{32};  // AV_LOG_INFO
constinit std::atomic<int> g_log_flags{kLogSkipRepeated | kLogPrintLevel};
constinit std::atomic<bool> g_log_active{true};
constinit std::atomic<bool> g_log_synchronous{false};

namespace {

struct ShutdownAtExit {
  ~ShutdownAtExit() { LogDispatch::Shutdown(); }
};

}  // namespace

LoggerState::LoggerState() {
  // The queue the log thread may be waiting on must outlive the log thread,
  // so it is created (and its exit guard registered) first.
  MainThread();
}

LoggerState& Logging() {
  // Never deleted, so a thread that still logs while the process exits finds valid locks and
  // settings.
  static LoggerState* const state = new LoggerState;
  static const ShutdownAtExit shutdown_at_exit;
  return *state;
}

TFFLogger::TFFLogger() : FAutoCreated(false) { Register(false); }

TFFLogger::TFFLogger(AutoCreateTag) : FAutoCreated(true) { Register(true); }

void TFFLogger::Register(bool auto_created) {
  LoggerState& s = Logging();
  MutexLock settings(s.settings_mu);
  {
    MutexLock registry(s.registry_mu);
    TFFLogger* current = s.global.load();
    if (current && !current->FAutoCreated) {
      // A host logger that won the race against FFLogger stays the logger.
      if (!auto_created) throw std::logic_error("Allow creating only one instance of TFFLogger.");
    } else {
      // An auto-created logger is only unregistered, not destroyed: another
      // thread may still be inside its Log.
      s.global.store(this);
    }
  }
  // Called after the registry scope has ended, because UpdateState takes registry_mu itself.
  UpdateState();
}

TFFLogger::~TFFLogger() {
  LoggerState& s = Logging();
  {
    MutexLock settings(s.settings_mu);
    MutexLock registry(s.registry_mu);
    FOnLog.reset();
    if (s.global.load() == this) s.global.store(nullptr);
  }
  // The handler is already removed, and both locks are released before waiting, so a running
  // handler that calls a setter can still finish. The file is closed only after that wait.
  LogDispatch::WaitForHandlers(*this);
  s.file.Close();
}

std::string TFFLogger::ClassName() const { return "TFFLogger"; }

void TFFLogger::UpdateState() {
  LoggerState& s = Logging();
  bool has_handler;
  {
    MutexLock registry(s.registry_mu);
    has_handler = FOnLog != nullptr;
  }
  FSkip.store(!g_log_active.load() || (!has_handler && !s.file.Active()));
}

void TFFLogger::Log(const LogSender* sender, TLogLevel level, std::string_view text) {
  // Capture comes before the filters, so it also receives messages that the level or FSkip would
  // drop.
  if (LogCaptureActive()) CaptureLogText(level, text);
  // A message at the limit passes: with the default 32, llInfo (32) is kept and llVerbose (40) is
  // dropped.
  if (Skipping() || LogLevelToAV(level) > g_log_av_level.load(std::memory_order_relaxed)) return;
  TLogItem item;
  InitLogItem(item, ltLogger, sender, level);
  AssignLogText(item, text);
  LogDispatch::Deliver(std::move(item));
}

void TFFLogger::LogFmt(const LogSender* sender, TLogLevel level, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  LogFmtV(sender, level, fmt, vl);
  va_end(vl);
}

void TFFLogger::LogFmtV(const LogSender* sender, TLogLevel level, const char* fmt, va_list vl) {
  // The same tests as in Log, made early to spare the formatting; an active capture needs the text
  // regardless.
  if (!LogCaptureActive() &&
      (Skipping() || LogLevelToAV(level) > g_log_av_level.load(std::memory_order_relaxed))) {
    return;
  }
  char buffer[kLogMsgSize];
  va_list copy;
  va_copy(copy, vl);
  const int length = std::vsnprintf(buffer, sizeof buffer, fmt, copy);
  va_end(copy);
  if (length < 0) return;  // a format the C library rejects says nothing
  // A length of 2047 still fits the buffer with its zero; from 2048 on, the text is formatted
  // again into a string of the exact length.
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    Log(sender, level, std::string_view(buffer, static_cast<std::size_t>(length)));
    return;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  // The first pass used a copy, so vl is still unread here. The extra byte is the string's own
  // terminator, which vsnprintf overwrites with zero.
  std::vsnprintf(text.data(), text.size() + 1, fmt, vl);
  Log(sender, level, text);
}

bool TFFLogger::Active() const { return g_log_active.load(); }

void TFFLogger::SetActive(bool value) {
  MutexLock settings(Logging().settings_mu);
  g_log_active.store(value);
  UpdateState();
}

TLogLevel TFFLogger::LogLevel() const { return AVLevelToLogLevel(g_log_av_level.load()); }

void TFFLogger::SetLogLevel(TLogLevel value) {
  MutexLock settings(Logging().settings_mu);
  const int av_level = LogLevelToAV(value);
  // The library is told only about a real change, and under the settings lock, so concurrent
  // setters cannot leave it with a different level from the global one.
  if (g_log_av_level.exchange(av_level) != av_level && ff::av_log_set_level) {
    ff::av_log_set_level(av_level);
  }
}

void TFFLogger::OptLogLevel(std::string_view text) {
  // Parsing throws before anything is stored. A number is rounded to a named level: "20" becomes
  // llError, which is stored as 16.
  SetLogLevel(AVLevelToLogLevel(ParseAVLogLevel(text)));
}

std::string TFFLogger::LogFile() const { return Logging().file.Path(); }

void TFFLogger::SetLogFile(std::string path) {
  MutexLock settings(Logging().settings_mu);
  Logging().file.SetPath(std::move(path));
  UpdateState();
}

bool TFFLogger::LogToFile() const { return Logging().file.Enabled(); }

void TFFLogger::SetLogToFile(bool value) {
  MutexLock settings(Logging().settings_mu);
  Logging().file.SetEnabled(value);
  UpdateState();
}

bool TFFLogger::TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }

void TFFLogger::SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread.store(value); }

void TFFLogger::SetOnLog(TLogEvent handler) {
  LoggerState& s = Logging();
  // An empty function becomes a null pointer, which is what UpdateState and HasOnLog test for.
  auto next = handler ? std::make_shared<const TLogEvent>(std::move(handler)) : nullptr;
  MutexLock settings(s.settings_mu);
  {
    MutexLock registry(s.registry_mu);
    FOnLog = std::move(next);
  }
  UpdateState();
}

bool TFFLogger::HasOnLog() const {
  MutexLock registry(Logging().registry_mu);
  return FOnLog != nullptr;
}

int TFFLogger::LogFlags() const { return g_log_flags.load(); }

void TFFLogger::SetLogFlags(int value) {
  MutexLock settings(Logging().settings_mu);
  if (g_log_flags.exchange(value) != value && ff::av_log_set_flags) ff::av_log_set_flags(value);
}

bool TFFLogger::Synchronous() const { return g_log_synchronous.load(); }

// Needs neither the settings lock nor UpdateState, because FSkip does not depend on this switch.
void TFFLogger::SetSynchronous(bool value) { g_log_synchronous.store(value); }

void TFFLogger::ClearLogFile() {
  MutexLock settings(Logging().settings_mu);
  Logging().file.Clear();
}

void TFFLogger::Flush() { LogDispatch::Flush(); }

TFFLogger& FFLogger() {
  LoggerState& s = Logging();
  if (TFFLogger* logger = s.global.load(std::memory_order_acquire)) return *logger;
  MutexLock create(s.create_mu);
  // Checked again under create_mu, as another thread may have created the logger while this one
  // waited.
  if (TFFLogger* logger = s.global.load()) return *logger;
  s.auto_loggers.push_back(std::unique_ptr<TFFLogger>(new TFFLogger(TFFLogger::AutoCreateTag{})));
  // Read again because a host logger may have registered first, in which case Register left it in
  // place. If that one is gone too, the new logger is returned; auto_loggers keeps it alive.
  TFFLogger* logger = s.global.load();
  return logger ? *logger : *s.auto_loggers.back();
}

void InstallAVLogCallback() {
  assert(ff::av_log_set_callback && ff::av_log_set_level);
  // Makes sure a logger exists before the libraries can call in.
  FFLogger();
  ff::av_log_set_callback(&AVLogCallback);
  if (ff::av_log_set_flags) ff::av_log_set_flags(g_log_flags.load());
  ff::av_log_set_level(g_log_av_level.load());
}

void ShutdownLogger() { LogDispatch::Shutdown(); }

}  // namespace steadify
