/*
 * Turns finished log items into text lines and hands each to the log file and then to the OnLog
 * handler. In synchronous mode this happens on the calling thread; otherwise items are queued for
 * a log thread that the first item starts. Handlers run either under a shared lock or on the main
 * thread, and a firing count lets a logger wait for them before it goes away. Waits for other
 * threads keep serving main-thread calls, since the awaited thread may itself be waiting for one.
 * After shutdown new items are dropped.
 */
#include "runtime/log_dispatch.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include "runtime/main_thread.h"
#include "runtime/notifier.h"

namespace steadify {

namespace {

// The longest the log thread sleeps on an empty queue before it tests terminate again.
constexpr std::chrono::milliseconds kLogThreadWait{10};

// The OnLog calls running on this thread, so that a handler that destroys
// its own logger does not wait for itself.
thread_local const TFFLogger* t_firing_logger = nullptr;
thread_local int t_firing_depth = 0;

class FiringScope {
 public:
  explicit FiringScope(const TFFLogger* logger)
      : saved_logger_(t_firing_logger), saved_depth_(t_firing_depth) {
    // A handler that logs synchronously through the same logger raises the depth from 1 to 2; a
    // different logger starts again at 1. The destructor restores the outer values.
    t_firing_depth = (t_firing_logger == logger ? t_firing_depth : 0) + 1;
    t_firing_logger = logger;
  }
  ~FiringScope() {
    t_firing_logger = saved_logger_;
    t_firing_depth = saved_depth_;
  }
  FiringScope(const FiringScope&) = delete;
  FiringScope& operator=(const FiringScope&) = delete;

 private:
  const TFFLogger* saved_logger_;
  int saved_depth_;
};

// Every line break (CR, LF, CR LF or LF CR) becomes one "\n".
void AppendNormalisedText(std::string& line, const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p != '\r' && *p != '\n') {
      line.push_back(*p);
      continue;
    }
    line.push_back('\n');
    // Only a differing second character is swallowed: "\r\n" gives one break, "\n\n" stays two.
    // Reading p[1] is within bounds, as it is at worst the terminating zero.
    if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;
  }
}

void ReportDeliveryError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ShowInformation(e.what());
  } catch (...) {
    ShowInformation("Unknown error while delivering a log line");
  }
}

}  // namespace

void LogDispatch::Deliver(TLogItem&& item) {
  if (g_log_synchronous.load()) {
    DeliverNow(item);
  } else {
    Enqueue(std::move(item));
  }
}

void LogDispatch::Enqueue(TLogItem&& item) {
  LoggerState& s = Logging();
  if (!s.thread_started.load(std::memory_order_acquire)) {
    MutexLock lock(s.thread_mu);
    // Tested again under the lock so that two threads cannot both start one. Shutdown sets
    // shut_down under the same lock, so no thread starts after it has taken the handle.
    if (!s.thread_started.load() && !s.shut_down.load()) {
      try {
        s.thread = std::thread(&LogDispatch::RunLogThread);
        s.thread_started.store(true, std::memory_order_release);
      } catch (const std::system_error&) {
        return;  // no thread to deliver it: dropped; the next item tries again
      }
    }
  }
  if (s.shut_down.load()) return;
  s.output.Push(std::move(item));
}

void LogDispatch::DeliverNow(TLogItem& item) {
  if (Logging().shut_down.load()) return;
  Process(item);
}

std::string LogDispatch::FormatLine(const TLogItem& item, int flags, ThreadId main_thread) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(item.LogTime);
  const long long ms =
      duration_cast<milliseconds>(item.LogTime.time_since_epoch()).count() % 1000;
  // localtime_r fills a local struct, as several threads may format lines at once.
  std::tm local{};
  localtime_r(&seconds, &local);
  char head[48];
  // The remainder is negative for times before 1970, so -250 is shown as 750.
  std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d [%.8X]%s ", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms),
                static_cast<unsigned>(item.ThreadID), item.ThreadID == main_thread ? "*" : "");

  const char* text = item.Text();
  std::string line;
  line.reserve(sizeof head + std::strlen(item.ReporterInfo) + std::strlen(text) + 40);
  line += head;
  line += item.ReporterInfo;
  if (flags & kLogPrintLevel) {
    line += '[';
    line += LogLevelName(item.LogLevel);
    line += "] ";
  }
  AppendNormalisedText(line, text);
  if (item.Repeats > 1) {
    char repeats[40];
    std::snprintf(repeats, sizeof repeats, " (repeated %d times)", item.Repeats);
    line += repeats;
  }
  return line;
}

void LogDispatch::Process(TLogItem& item) {
  const std::string line = FormatLine(item, g_log_flags.load(), MainThread().MainThreadId());
  item.ExtraMsg.reset();
  std::string error;
  // A failing Append switches the file off, so the error is shown once and not for each later
  // line. It has also released the file's lock, which RefreshSkip needs because settings_mu comes
  // earlier in the lock order.
  if (!Logging().file.Append(line, error)) {
    RefreshSkip();
    ShowInformation(error);
  }
  FireOnLog(item, line);
}

void LogDispatch::FireOnLog(const TLogItem& item, const std::string& line) {
  LoggerState& s = Logging();
  TFFLogger* logger;
  std::shared_ptr<const TLogEvent> handler;
  bool in_main_thread;
  {
    // Choosing the logger, copying its handler and raising the count form one step under the lock,
    // so WaitForHandlers cannot miss this call. The shared pointer keeps the handler alive if it
    // is replaced meanwhile.
    MutexLock registry(s.registry_mu);
    logger = s.global.load();
    if (!logger || !logger->FOnLog) return;
    handler = logger->FOnLog;
    in_main_thread = logger->FTriggerEventInMainThread.load();
    ++logger->firing_;
  }
  // Lowers the count on every way out, exceptions included; otherwise WaitForHandlers would never
  // return.
  struct Finished {
    LoggerState& s;
    TFFLogger* logger;
    ~Finished() {
      MutexLock registry(s.registry_mu);
      --logger->firing_;
    }
  } finished{s, logger};

  const LogSender* sender =
      item.LogType == ltAVLog ? logger : static_cast<const LogSender*>(item.Reporter);
  auto call = [&] {
    FiringScope scope(logger);
    (*handler)(sender, item.ThreadID, item.LogLevel, line);
  };
  if (!in_main_thread) {
    CriticalSectionLock lock(s.delivery_cs);
    call();
    return;
  }
  try {
    SyncCall([&] {
      {
        // Removed or replaced while this call waited (its logger may be
        // in its destructor right now): the old handler is not called.
        MutexLock registry(s.registry_mu);
        if (logger->FOnLog != handler) return;
      }
      call();
    });
  } catch (const MainThreadUnavailable&) {
    // The main thread has stopped serving calls: nobody left to show it to.
  }
}

void LogDispatch::RunLogThread() {
  LoggerState& s = Logging();
  while (!s.terminate.load()) {
    TLogItem item;
    bool popped;
    {
      // Popping and setting the flag share one lock, so Flush cannot find the queue empty while an
      // item is still being delivered.
      MutexLock lock(s.flush_mu);
      popped = s.output.Pop(item);
      s.processing = popped;
    }
    if (!popped) {
      s.output.Signal().WaitFor(kLogThreadWait);
      continue;
    }
    // An exception leaving the thread function would end the process, so it is reported and the
    // loop goes on.
    try {
      Process(item);
    } catch (...) {
      ReportDeliveryError(std::current_exception());
    }
    MutexLock lock(s.flush_mu);
    s.processing = false;
  }
  s.thread_finished.store(true);
}

void LogDispatch::RefreshSkip() {
  LoggerState& s = Logging();
  MutexLock settings(s.settings_mu);
  if (TFFLogger* logger = s.global.load()) logger->UpdateState();
}

void LogDispatch::WaitForHandlers(TFFLogger& logger) {
  LoggerState& s = Logging();
  // A handler destroying its own logger at depth 1 waits for a count of 1, not 0, which could not
  // be reached before it returns.
  const int own = t_firing_logger == &logger ? t_firing_depth : 0;
  MainThread().ServeUntil([&] {
    MutexLock registry(s.registry_mu);
    return logger.firing_ <= own;
  });
}

void LogDispatch::Flush() {
  LoggerState& s = Logging();
  MainThread().ServeUntil([&s] {
    // Without a running log thread nothing would empty the queue, so there is nothing to wait for.
    if (!s.thread_started.load() || s.thread_finished.load()) return true;
    MutexLock lock(s.flush_mu);
    return !s.processing && s.output.Count() == 0;
  });
}

void LogDispatch::Shutdown() {
  LoggerState& s = Logging();
  std::thread thread;
  {
    MutexLock lock(s.thread_mu);
    if (s.shut_down.exchange(true)) return;
    s.terminate.store(true);
    // Moved out so that the join happens without thread_mu held.
    thread = std::move(s.thread);
  }
  s.output.Signal().Set();
  if (thread.joinable()) {
    // The log thread may be waiting in SyncCall for this very thread.
    MainThread().ServeUntil([&s] { return s.thread_finished.load(); });
    thread.join();
  }
  // The log thread stops without emptying the queue, so lines still waiting are dropped; call
  // Flush first to keep them.
  s.output.Clear();
  {
    MutexLock callback(s.callback_mu);
    s.pending.Clear();
    s.last_line = TLogItem();
  }
  MutexLock settings(s.settings_mu);
  s.file.Close();
  // With an empty path a later Append returns without opening the file again.
  s.file.SetPath(std::string());
}

}  // namespace steadify
