#include "runtime/log_capture.h"

#include <algorithm>
#include <cstdio>

namespace steadify {
namespace {

thread_local TLogCapture* t_capture = nullptr;

void AddLine(std::vector<std::string>& lines, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) lines.emplace_back(text);
}

}  // namespace

TLogCapture::TLogCapture(TLogLevel level) : outer_(t_capture), level_(level) { t_capture = this; }

TLogCapture::~TLogCapture() {
  AddLine(lines_, partial_);
  t_capture = outer_;
}

bool LogCaptureActive() { return t_capture != nullptr; }

void CaptureLogText(TLogLevel level, std::string_view text) {
  TLogCapture* capture = t_capture;
  if (capture == nullptr || level == llQuiet || level > capture->level_) return;
  AddLine(capture->lines_, text);
}

void CaptureLibraryLog(int av_level, const char* fmt, va_list vl) {
  TLogCapture* capture = t_capture;
  if (capture == nullptr || fmt == nullptr) return;
  const TLogLevel level = AVLevelToLogLevel(av_level);
  if (level == llQuiet || level > capture->level_) return;
  va_list copy;
  va_copy(copy, vl);
  char buffer[1024];
  const int length = std::vsnprintf(buffer, sizeof buffer, fmt, copy);
  va_end(copy);
  if (length < 0) return;
  capture->partial_.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
  // The libraries end a line with "\n"; fragments without one continue it.
  if (!capture->partial_.empty() && capture->partial_.back() == '\n') {
    AddLine(capture->lines_, capture->partial_);
    capture->partial_.clear();
  }
}

}  // namespace steadify
