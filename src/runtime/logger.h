// The process-wide logger (provisional interface: the logger's own work
// replaces this file, keeping these declarations).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "runtime/log_sender.h"

namespace steadify {

enum TLogLevel : std::uint8_t {
  llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace
};

class TFFLogger {
 public:
  // Thread-safe. A message above the process-wide level, or with no sink set,
  // is dropped at once.
  void Log(const LogSender* sender, TLogLevel level, std::string_view text);
  void LogFmt(const LogSender* sender, TLogLevel level, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
};

// The single logger, created on first use.
TFFLogger& FFLogger();

// The entrance for the libraries' own messages, installed with
// av_log_set_callback by the loader once avutil is bound. Called on any thread.
void AVLogCallback(void* avcl, int level, const char* fmt, va_list vl);

}  // namespace steadify
