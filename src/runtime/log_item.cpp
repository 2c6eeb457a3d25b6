/*
 * Builds the record that carries one message: the reporter rendered as a bracketed prefix, and the
 * text, held in the fixed LogMsg buffer or in a heap ExtraMsg. InitLogItem has to come first
 * because it resets the whole item. The text is then stored whole by AssignLogText or
 * AssignPendingText, or extended fragment by fragment with AppendLogText. Readers go through
 * Text(), which prefers ExtraMsg, so the code that moves text between the two buffers also updates
 * ExtraSize and blanks LogMsg.
 */
#include "runtime/log_item.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "runtime/ffapi.h"
#include "runtime/thread_util.h"

namespace steadify {

namespace {

// Appends printf output to ReporterInfo, cut at kReporterInfoMax bytes.
void AppendReporter(TLogItem& item, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void AppendReporter(TLogItem& item, const char* fmt, ...) {
  // One byte is kept for the zero: with 250 bytes used, vsnprintf gets a size of 6 and adds at
  // most 5 characters, so the string ends at 255.
  const std::size_t used = std::strlen(item.ReporterInfo);
  if (used >= kReporterInfoMax) return;
  va_list vl;
  va_start(vl, fmt);
  std::vsnprintf(item.ReporterInfo + used, kReporterInfoMax + 1 - used, fmt, vl);
  va_end(vl);
}

std::string ComponentLabel(const LogSender& sender) {
  const std::string* name = sender.ComponentName();
  return sender.ClassName() + "." + (name ? *name : std::string());
}

// Only one step of ownership is followed: the owner is rendered by its own name, and its LogOwner
// is not asked.
void RenderSender(TLogItem& item, const LogSender* sender) {
  if (!sender) return;
  if (sender->ComponentName()) {
    AppendReporter(item, "[%s] ", ComponentLabel(*sender).c_str());
  } else if (const LogSender* owner = sender->LogOwner()) {
    AppendReporter(item, "[%s] ", ComponentLabel(*owner).c_str());
  } else {
    AppendReporter(item, "[%s] ", sender->ClassName().c_str());
  }
}

// A library context begins with a pointer to its AVClass, so the first pointer-sized field is read
// as that. A null context and a null class both give nullptr.
const AVClass* ClassOf(const void* context) {
  return context ? *static_cast<const AVClass* const*>(context) : nullptr;
}

void RenderContextPiece(TLogItem& item, const void* context, const AVClass* cls) {
  void* ctx = const_cast<void*>(context);
  const char* name = nullptr;
  if (cls->item_name) {
    name = cls->item_name(ctx);
  } else if (ff::av_default_item_name) {
    name = ff::av_default_item_name(ctx);
  }
  // Reached when item_name returned null or no naming function is bound; "%s" must not receive a
  // null pointer.
  if (!name) name = cls->class_name ? cls->class_name : "";
  AppendReporter(item, "[%s @ %p] ", name, context);
}

void RenderContext(TLogItem& item, const void* context) {
  const AVClass* cls = ClassOf(context);
  if (!cls) return;
  // The offset is in bytes from the start of the context to a field holding the parent pointer; 0
  // means the class has none. Only the direct parent is rendered.
  if (cls->parent_log_context_offset != 0) {
    const void* parent = *reinterpret_cast<void* const*>(
        static_cast<const unsigned char*>(context) + cls->parent_log_context_offset);
    if (const AVClass* parent_cls = ClassOf(parent)) RenderContextPiece(item, parent, parent_cls);
  }
  RenderContextPiece(item, context, cls);
}

// The text must not point into the item, since the old ExtraMsg is freed before copying.
// extra_size must exceed the text length, because the terminator is the zero fill left behind the
// copied bytes.
void StoreText(TLogItem& item, std::string_view text, std::size_t extra_size) {
  item.ExtraMsg.reset();
  item.ExtraSize = 0;
  item.LogMsg[0] = '\0';
  if (text.size() < kLogMsgSize) {
    std::memcpy(item.LogMsg, text.data(), text.size());
    item.LogMsg[text.size()] = '\0';
    return;
  }
  item.ExtraMsg = std::make_unique<char[]>(extra_size);  // zero-filled
  item.ExtraSize = static_cast<int>(extra_size);
  std::memcpy(item.ExtraMsg.get(), text.data(), text.size());
}

}  // namespace

TLogItem TLogItem::Clone() const {
  TLogItem copy;
  copy.LogTime = LogTime;
  copy.LogType = LogType;
  copy.Reporter = Reporter;
  copy.ThreadID = ThreadID;
  copy.LogLevel = LogLevel;
  copy.Repeats = Repeats;
  copy.ExtraSize = ExtraSize;
  // ExtraSize is the whole allocation, not the text length, so the clone keeps the same spare room
  // for AppendLogText.
  if (ExtraMsg) {
    copy.ExtraMsg = std::make_unique<char[]>(static_cast<std::size_t>(ExtraSize));
    std::memcpy(copy.ExtraMsg.get(), ExtraMsg.get(), static_cast<std::size_t>(ExtraSize));
  }
  std::memcpy(copy.LogMsg, LogMsg, sizeof LogMsg);
  std::memcpy(copy.ReporterInfo, ReporterInfo, sizeof ReporterInfo);
  return copy;
}

void InitLogItem(TLogItem& item, TLogType type, const void* reporter, TLogLevel level) {
  // Frees an earlier ExtraMsg and empties ReporterInfo, which AppendReporter needs because it
  // writes behind whatever is already there.
  item = TLogItem();
  item.LogType = type;
  item.Reporter = reporter;
  item.ThreadID = CurrentThreadId();
  item.LogLevel = level;
  item.LogTime = std::chrono::system_clock::now();
  if (type == ltLogger) {
    RenderSender(item, static_cast<const LogSender*>(reporter));
  } else {
    RenderContext(item, reporter);
  }
}

void AssignLogText(TLogItem& item, std::string_view text) {
  // Leaves at least two bytes beyond the text: 2048 bytes get 2064, and 2062 bytes also get 2064.
  StoreText(item, text, (text.size() + 17) & ~std::size_t{15});
}

void AssignPendingText(TLogItem& item, std::string_view text) {
  // 2048 to 4095 bytes get 4096, and 4096 bytes get 6144, so at least one zero byte follows the
  // text.
  StoreText(item, text, (text.size() / kLogMsgSize + 1) * kLogMsgSize);
}

void AppendLogText(TLogItem& item, const char* fmt, va_list vl) {
  const std::size_t used = std::strlen(item.Text());
  std::size_t capacity = item.ExtraMsg ? static_cast<std::size_t>(item.ExtraSize) : kLogMsgSize;
  va_list first;
  // Formatting consumes a va_list and may have to run twice, so each pass works on its own copy of
  // vl.
  va_copy(first, vl);
  const int written = std::vsnprintf(item.MutableText() + used, capacity - used, fmt, first);
  va_end(first);
  if (written < 0) {
    item.MutableText()[used] = '\0';  // a broken format adds nothing
    return;
  }
  const std::size_t needed = used + static_cast<std::size_t>(written) + 1;
  if (needed <= capacity) return;

  // With 2000 bytes in LogMsg and a fragment of 100, needed is 2101 and the size becomes 4096. An
  // ExtraMsg of 4096 that needs 6200 grows through 6144 to 8192.
  std::size_t size = item.ExtraMsg ? capacity : 2 * kLogMsgSize;
  while (size < needed) size += kLogMsgSize;
  auto grown = std::make_unique<char[]>(size);  // zero-filled
  // Only the text from before this call is copied; the fragment cut off by the first pass is
  // formatted again below. The copy precedes the move because Text() may point into the ExtraMsg
  // that the move frees.
  std::memcpy(grown.get(), item.Text(), used);
  item.ExtraMsg = std::move(grown);
  item.ExtraSize = static_cast<int>(size);
  item.LogMsg[0] = '\0';
  va_list second;
  va_copy(second, vl);
  std::vsnprintf(item.ExtraMsg.get() + used, size - used, fmt, second);
  va_end(second);
}

void MaskControlBytes(char* text) {
  // Read as unsigned, since UTF-8 bytes from 128 up would be negative in a signed char and be
  // masked as well.
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
    if (*p < 8 || (*p >= 14 && *p < 32)) *p = '?';
  }
}

}  // namespace steadify
