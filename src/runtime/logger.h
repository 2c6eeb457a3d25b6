// The process-wide logger: the single sink of every diagnostic message.
//
// Two entrances: TFFLogger::Log (and LogFmt) for the system's own code, and
// AVLogCallback for the libraries' messages, which arrive in fragments and
// are assembled into lines per thread. Messages that pass the level filter
// become items; a log thread (or, in synchronous mode, the logging thread
// itself) formats each item into one line and hands it to the log file and to
// the OnLog handler. Lines read:
//   "hh:nn:ss.zzz [%.8X]* [Reporter] [Level] text (repeated %d times)"
// with "*" only for the main thread, the level only with LogFlags bit 2 and
// the repeat count only for a library line repeated more than once.
//
// A logger with neither an OnLog handler nor an active log file drops every
// message at the entrance, before any lock or allocation.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/base_component.h"
#include "runtime/log_sender.h"

namespace steadify {

enum TLogLevel : std::uint8_t {
  llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace
};

// The libraries' level of a TLogLevel: (ordinal - 1) * 8, so llQuiet is -8
// (AV_LOG_QUIET) and llTrace 56 (AV_LOG_TRACE).
constexpr int LogLevelToAV(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }
// A library level as TLogLevel: level / 8 (toward zero) + 1, clamped to
// llQuiet..llTrace; -8 is llQuiet, -1..7 llPanic, 20 llError, 56 and up llTrace.
TLogLevel AVLevelToLogLevel(int av_level);
// The name written into lines ("Quiet" ... "Trace").
const char* LogLevelName(TLogLevel level);
// The word that names the level in level options ("quiet" ... "trace").
const char* LogLevelWord(TLogLevel level);
// The library level named by a level word ("quiet" ... "trace", any case) or
// by a decimal integer. Throws std::invalid_argument for anything else.
int ParseAVLogLevel(std::string_view text);

// The OnLog handler: sender is the reporting object of Log (the pointer given
// to Log, which may be gone when delivery is asynchronous) or the logger
// itself for a library line; line is the whole formatted line.
using TLogEvent = std::function<void(const LogSender* sender, std::uint32_t thread_id,
                                     TLogLevel level, const std::string& line)>;

class TFFLogger : public TFFBaseComponent {
 public:
  // A host's logger: it replaces a logger FFLogger created on its own. Throws
  // std::logic_error("Allow creating only one instance of TFFLogger.") when
  // another host logger exists. Create it on the main thread before other
  // threads log, and destroy it before the objects its OnLog handler uses.
  TFFLogger();
  // Stops OnLog delivery (waits for a handler call in progress, serving the
  // main-thread queue meanwhile when on the main thread) and closes the log
  // file; FFLogger then creates a fresh logger on its next use.
  ~TFFLogger() override;

  std::string ClassName() const override;

  // Any thread. Dropped at once when Skipping() or when the level is above
  // the process-wide level (llQuiet always passes that test). In synchronous
  // mode an exception of the OnLog handler reaches the caller.
  void Log(const LogSender* sender, TLogLevel level, std::string_view text);
  // printf-style formatting, then Log.
  void LogFmt(const LogSender* sender, TLogLevel level, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  void LogFmtV(const LogSender* sender, TLogLevel level, const char* fmt, va_list ap)
      __attribute__((format(printf, 4, 0)));

  // True while every message is dropped at the entrance: not Active, or no
  // OnLog handler and no log file (LogToFile off or LogFile empty).
  bool Skipping() const { return FSkip.load(std::memory_order_relaxed); }
  // Created by FFLogger rather than by a host.
  bool AutoCreated() const { return FAutoCreated; }

  // Settings. Active, LogLevel, LogFile, LogToFile, LogFlags and Synchronous
  // are process-wide (every logger sees the same values); the others belong
  // to this object. Setters may be called from any thread, usually the main
  // one. Lines use the settings in force when they are delivered.
  bool Active() const;
  void SetActive(bool value);  // default true
  TLogLevel LogLevel() const;
  // Default llInfo; passed on to the libraries when avutil is bound.
  void SetLogLevel(TLogLevel value);
  // Sets LogLevel from a level word or a number (the number goes through
  // AVLevelToLogLevel). Throws std::invalid_argument and leaves the level
  // unchanged for any other text.
  void OptLogLevel(std::string_view text);
  std::string LogFile() const;
  // UTF-8 path; default empty. A change closes the open log file.
  void SetLogFile(std::string path);
  bool LogToFile() const;
  // Default false. A change closes the open log file. A file that cannot be
  // opened or written switches it back off (with a message, see notifier.h).
  void SetLogToFile(bool value);
  bool TriggerEventInMainThread() const;
  // Default true: OnLog runs on the main thread through SyncCall; otherwise
  // on the delivering thread.
  void SetTriggerEventInMainThread(bool value);
  // An empty function removes the handler.
  void SetOnLog(TLogEvent handler);
  bool HasOnLog() const;
  int LogFlags() const;
  // Default 3. Bit 1: suppress repeated library lines. Bit 2: write the
  // level name into lines. Passed on to the libraries when avutil is bound.
  void SetLogFlags(int value);
  bool Synchronous() const;
  // Default false. When set, the logging thread formats and delivers its own
  // lines before Log returns (no log thread); it holds no lock while it waits
  // for the main thread to run OnLog.
  void SetSynchronous(bool value);

  // Empties the log: truncates the open log file (later lines are written
  // from its start) or, when it is not open, deletes the file LogFile names.
  void ClearLogFile();

  // Waits until every queued line has been delivered (serving the main-thread
  // queue meanwhile when called on the main thread). Returns at once in
  // synchronous mode or after shutdown. Must not be called from OnLog.
  void Flush();

 private:
  friend class LogDispatch;
  friend TFFLogger& FFLogger();
  struct AutoCreateTag {};
  explicit TFFLogger(AutoCreateTag);
  void Register(bool auto_created);
  // Recomputes FSkip; the settings lock is held.
  void UpdateState();

  const bool FAutoCreated;
  std::atomic<bool> FSkip{true};
  std::atomic<bool> FTriggerEventInMainThread{true};
  // Protected by the logger's registry lock:
  std::shared_ptr<const TLogEvent> FOnLog;
  int firing_ = 0;  // OnLog deliveries in progress
};

// The global logger; when there is none, creates one with the defaults (no
// handler, no file: it drops everything). Any thread.
TFFLogger& FFLogger();

// The entrance for the libraries' own messages, installed with
// av_log_set_callback by the loader once avutil is bound. Called on any thread;
// never throws.
void AVLogCallback(void* avcl, int level, const char* fmt, va_list vl);

// Installs AVLogCallback into avutil and passes LogFlags and LogLevel on.
// avutil's av_log_set_callback and av_log_set_level must be bound. Main thread.
void InstallAVLogCallback();

// Stops the log thread (serving the main-thread queue while it finishes when
// called on the main thread) and drops the lines still queued; later
// messages are dropped. Runs by itself at process exit; a host may call it
// earlier. Permanent.
void ShutdownLogger();

}  // namespace steadify
