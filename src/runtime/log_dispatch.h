// Internal to the logger's sources: the process-wide logger state and the
// delivery of finished items (formatting, log file, OnLog, the log thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log_file.h"
#include "runtime/log_item.h"
#include "runtime/log_queue.h"
#include "runtime/logger.h"
#include "runtime/sync.h"
#include "runtime/thread_util.h"

namespace steadify {

// The settings the entrances test without a lock; a concurrent change may let
// one message more through or drop one.
extern std::atomic<int> g_log_av_level;
extern std::atomic<int> g_log_flags;
extern std::atomic<bool> g_log_active;
extern std::atomic<bool> g_log_synchronous;

inline constexpr int kLogSkipRepeated = 1;  // LogFlags bit: AV_LOG_SKIP_REPEATED
inline constexpr int kLogPrintLevel = 2;    // LogFlags bit: AV_LOG_PRINT_LEVEL

// Lock order: create_mu, settings_mu, registry_mu, then the file's own lock.
// callback_mu comes before create_mu (FFLogger) and before a queue's lock;
// flush_mu before the output queue's lock; two queue locks are never held
// together. No lock is held while a line waits for the main thread.
struct LoggerState {
  LoggerState();

  Mutex create_mu;    // creation of the auto-created logger
  Mutex settings_mu;  // the setters and ClearLogFile
  Mutex registry_mu;  // the global logger, its handler and firing count
  std::atomic<TFFLogger*> global{nullptr};
  // Loggers FFLogger created, kept until the process ends even once a host
  // logger replaced them, as other threads may still hold them.
  std::vector<std::unique_ptr<TFFLogger>> auto_loggers GUARDED_BY(create_mu);
  LogFileWriter file;

  Mutex callback_mu;  // the whole library entrance after its level test
  TLogQueue pending;       // per thread, the library line still without its line feed
  TLogItem last_line GUARDED_BY(callback_mu);  // the last delivered library line

  TLogQueue output;  // finished items waiting for the log thread
  Mutex thread_mu;
  std::thread thread GUARDED_BY(thread_mu);
  std::atomic<bool> thread_started{false};
  std::atomic<bool> thread_finished{false};
  std::atomic<bool> terminate{false};
  std::atomic<bool> shut_down{false};
  Mutex flush_mu;
  bool processing GUARDED_BY(flush_mu) = false;  // the log thread holds a popped item
  // Serialises OnLog handlers called off the main thread.
  CriticalSection delivery_cs;
};

// The state; created on first use with the main-thread queue before it, and
// never destroyed (a guard shuts the logger down at exit).
LoggerState& Logging();

class LogDispatch {
 public:
  // Formats and delivers at once in synchronous mode, else queues the item
  // for the log thread. Dropped after shutdown. Synchronous delivery lets an
  // exception of the OnLog handler through.
  static void Deliver(TLogItem&& item);
  // Queues for the log thread, starting it when needed.
  static void Enqueue(TLogItem&& item);
  // Formats and delivers on the calling thread, unless shut down.
  static void DeliverNow(TLogItem& item);
  // One line of the item, without a line end.
  static std::string FormatLine(const TLogItem& item, int flags, ThreadId main_thread);

  // Recomputes the global logger's Skipping() after a setting changed.
  static void RefreshSkip();
  // Waits until no OnLog call of the logger is in progress, apart from the
  // calling thread's own (a handler that destroys its logger).
  static void WaitForHandlers(TFFLogger& logger);
  static void Flush();
  static void Shutdown();

 private:
  static void Process(TLogItem& item);
  static void FireOnLog(const TLogItem& item, const std::string& line);
  static void RunLogThread();
};

}  // namespace steadify
