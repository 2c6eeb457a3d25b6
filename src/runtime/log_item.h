// One log message on its way from an entrance to delivery: a fixed-size
// record moved by value between the logger's queues, so a message shorter
// than kLogMsgSize needs no allocation.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/log_sender.h"
#include "runtime/logger.h"

namespace steadify {

enum TLogType : std::uint8_t {
  ltAVLog,   // assembled from library fragments
  ltLogger,  // from TFFLogger::Log
};

inline constexpr std::size_t kLogMsgSize = 2048;
inline constexpr std::size_t kReporterInfoSize = 260;
inline constexpr std::size_t kReporterInfoMax = 255;

// Move-only: whoever holds an item owns its ExtraMsg.
struct TLogItem {
  // When the item was started; for a repeated library line, its last repeat.
  std::chrono::system_clock::time_point LogTime{};
  TLogType LogType = ltAVLog;
  // ltLogger: the LogSender; ltAVLog: the library context of the first
  // fragment. Only compared and handed to OnLog once ReporterInfo is built.
  const void* Reporter = nullptr;
  std::uint32_t ThreadID = 0;  // the thread that started the item
  TLogLevel LogLevel = llQuiet;
  int Repeats = 0;  // suppressed repeats (library lines)
  // The text when it does not fit LogMsg, zero-terminated, ExtraSize bytes.
  std::unique_ptr<char[]> ExtraMsg;
  int ExtraSize = 0;
  char LogMsg[kLogMsgSize] = {};  // UTF-8, zero-terminated, when ExtraMsg is null
  char ReporterInfo[kReporterInfoSize] = {};  // "[...] " rendering of Reporter

  TLogItem() = default;
  TLogItem(TLogItem&&) noexcept = default;
  TLogItem& operator=(TLogItem&&) noexcept = default;
  TLogItem(const TLogItem&) = delete;
  TLogItem& operator=(const TLogItem&) = delete;

  const char* Text() const { return ExtraMsg ? ExtraMsg.get() : LogMsg; }
  char* MutableText() { return ExtraMsg ? ExtraMsg.get() : LogMsg; }
  // A copy with its own ExtraMsg.
  TLogItem Clone() const;
};

// Resets the item and stamps it with the calling thread and the time, then
// renders ReporterInfo at once (the reporter may be gone by delivery):
//   ltLogger: "[Class.Name] " for a component, the owning component for an
//     object that has one, "[Class] " for any other sender, "" for none;
//   ltAVLog: "[item @ %p] " for the context, preceded by its parent's piece
//     when the context's class names a parent, "" without a class.
// reporter is a const LogSender* for ltLogger and a library context for
// ltAVLog. ReporterInfo is cut to kReporterInfoMax bytes.
void InitLogItem(TLogItem& item, TLogType type, const void* reporter, TLogLevel level);

// Stores the text of a Log call: in LogMsg when shorter than kLogMsgSize,
// else in an ExtraMsg of (length + 17) rounded down to a multiple of 16.
void AssignLogText(TLogItem& item, std::string_view text);
// Stores the text left after a library line's last line feed: in LogMsg
// when shorter than kLogMsgSize, else in an ExtraMsg of the next multiple of
// kLogMsgSize above its length.
void AssignPendingText(TLogItem& item, std::string_view text);
// Appends a printf-formatted fragment. A text outgrowing LogMsg moves to an
// ExtraMsg of 4096 bytes, which then grows by kLogMsgSize until it fits.
void AppendLogText(TLogItem& item, const char* fmt, va_list vl);
// Replaces the bytes below 8 and from 14 to 31 by '?' (backspace, tab, line
// feed, vertical tab, form feed and carriage return stay).
void MaskControlBytes(char* text);

}  // namespace steadify
