// The libraries' entrance: fragments are assembled into lines per thread,
// repeated lines are counted instead of delivered, finished lines go to
// delivery.
#include <cstring>
#include <exception>
#include <optional>

#include "runtime/log_capture.h"
#include "runtime/log_dispatch.h"
#include "runtime/mute_library_lines.h"
#include "runtime/notifier.h"

namespace steadify {

namespace {

// The at most two items one call finishes in synchronous mode: a repeated
// line's count and the new line.
struct FinishedLines {
  std::optional<TLogItem> items[2];
  int count = 0;
};

void Finish(TLogItem&& item, bool synchronous, FinishedLines& finished) {
  if (synchronous) {
    finished.items[finished.count++].emplace(std::move(item));
  } else {
    // Queued under the entrance lock so lines keep the order they were made in.
    LogDispatch::Enqueue(std::move(item));
  }
}

bool SameLine(const TLogItem& a, const TLogItem& b) {
  return a.ThreadID == b.ThreadID && a.Reporter == b.Reporter &&
         std::strcmp(a.Text(), b.Text()) == 0;
}

void AssembleLine(void* avcl, int level, const char* fmt, va_list vl, bool synchronous,
                  FinishedLines& finished) {
  LoggerState& s = Logging();
  MutexLock callback(s.callback_mu);
  if (FFLogger().Skipping()) return;

  // A line keeps the level and context of its first fragment.
  TLogItem item;
  if (!s.pending.TakeThreadItem(CurrentThreadId(), item)) {
    InitLogItem(item, ltAVLog, avcl, AVLevelToLogLevel(level));
  }
  AppendLogText(item, fmt ? fmt : "", vl);
  MaskControlBytes(item.MutableText());

  char* text = item.MutableText();
  char* line_feed = std::strrchr(text, '\n');
  if (!line_feed) {
    s.pending.Push(std::move(item));
    return;
  }
  *line_feed = '\0';
  if (const char* rest = line_feed + 1; *rest) {
    TLogItem next;
    InitLogItem(next, ltAVLog, avcl, AVLevelToLogLevel(level));
    AssignPendingText(next, rest);
    s.pending.Push(std::move(next));
  }

  const bool skip_repeated = g_log_flags.load() & kLogSkipRepeated;
  if (skip_repeated && SameLine(item, s.last_line)) {
    ++s.last_line.Repeats;
    s.last_line.LogTime = std::chrono::system_clock::now();
    return;
  }
  if (s.last_line.Repeats > 0) {
    Finish(std::move(s.last_line), synchronous, finished);
    s.last_line = TLogItem();
  }
  if (skip_repeated) s.last_line = item.Clone();
  Finish(std::move(item), synchronous, finished);
}

thread_local int t_muted = 0;

}  // namespace

MuteLibraryLines::MuteLibraryLines() { ++t_muted; }
MuteLibraryLines::~MuteLibraryLines() { --t_muted; }

void AVLogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  if (t_muted > 0) return;
  if (LogCaptureActive()) CaptureLibraryLog(avcl, level, fmt, vl);
  if (level > g_log_av_level.load(std::memory_order_relaxed)) return;
  // Nothing may unwind into the library that called us.
  try {
    const bool synchronous = g_log_synchronous.load();
    FinishedLines finished;
    AssembleLine(avcl, level, fmt, vl, synchronous, finished);
    // Synchronous delivery happens after the entrance lock is released: it
    // may wait for the main thread, which may be logging too.
    for (int i = 0; i < finished.count; ++i) {
      try {
        LogDispatch::DeliverNow(*finished.items[i]);
      } catch (const std::exception& e) {
        ShowInformation(e.what());
      }
    }
  } catch (...) {
  }
}

}  // namespace steadify
