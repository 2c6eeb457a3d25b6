/*
 * Collects the log lines of one thread into the innermost capture living on it. Each capture
 * remembers the one it replaced and puts it back when destroyed, so they form a stack. Engine text
 * is added as whole lines, while library text is formatted and gathered in the partial line until
 * a line feed or another reporter ends it.
 */
#include "runtime/log_capture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace steadify {
namespace {

// One pointer per thread, so the hooks need no lock.
thread_local TLogCapture* t_capture = nullptr;

}  // namespace

TLogCapture::TLogCapture(TLogLevel level, Describer describe)
    : outer_(t_capture), level_(level), describe_(describe) {
  t_capture = this;
}

TLogCapture::~TLogCapture() { t_capture = outer_; }

void TLogCapture::AddLine(std::string_view text, std::string source) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Blank lines are dropped before either list grows, so Lines() and Sources() keep matching
  // indexes.
  if (text.empty()) return;
  lines_.emplace_back(text);
  sources_.push_back(std::move(source));
}

void TLogCapture::EndPendingLine() {
  AddLine(partial_, std::move(partial_source_));
  partial_.clear();
  partial_source_.clear();
  partial_context_ = nullptr;
}

bool LogCaptureActive() { return t_capture != nullptr; }

void CaptureLogText(TLogLevel level, std::string_view text) {
  TLogCapture* capture = t_capture;
  if (capture == nullptr || level == llQuiet || level > capture->level_) return;
  capture->AddLine(text, {});
}

void CaptureLibraryLog(void* context, int av_level, const char* fmt, va_list vl) {
  TLogCapture* capture = t_capture;
  if (capture == nullptr || fmt == nullptr) return;
  const TLogLevel level = AVLevelToLogLevel(av_level);
  if (level == llQuiet || level > capture->level_) return;
  // Formatting uses up a va_list, so a copy is read and the caller's stays usable.
  va_list copy;
  va_copy(copy, vl);
  char buffer[1024];
  const int length = std::vsnprintf(buffer, sizeof buffer, fmt, copy);
  va_end(copy);
  if (length < 0) return;
  // A line left without its end by one reporter is not continued by another.
  if (!capture->partial_.empty() && capture->partial_context_ != context) capture->EndPendingLine();
  if (capture->partial_.empty()) {
    capture->partial_context_ = context;
    capture->partial_source_ = context != nullptr && capture->describe_ != nullptr ? capture->describe_(context) : "";
  }
  // vsnprintf returns the untruncated length: for 1500 only the 1023 characters in the buffer are
  // appended.
  capture->partial_.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
  // The libraries end a line with "\n"; fragments without one continue it.
  if (!capture->partial_.empty() && capture->partial_.back() == '\n') capture->EndPendingLine();
}

}  // namespace steadify
