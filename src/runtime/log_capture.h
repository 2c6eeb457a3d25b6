// Collecting the messages one thread logs while it does one thing, so that a
// failure can be shown with the reasons the engine and the libraries logged
// on the way (a set-up call's error lines next to its LastErrMsg).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logger.h"

namespace steadify {

// While it lives, keeps the text (without reporter or time) of every message
// at `level` or more severe that the constructing thread logs through either
// entrance of the logger, also when the logger itself drops the message.
// Captures nest: the innermost one collects. Create and destroy it on the
// same thread, in scope order.
class TLogCapture {
 public:
  explicit TLogCapture(TLogLevel level = llError);
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // The lines in the order they were logged; a library message that came in
  // fragments is one line.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  friend void CaptureLogText(TLogLevel level, std::string_view text);
  friend void CaptureLibraryLog(int av_level, const char* fmt, va_list vl);

  TLogCapture* const outer_;
  const TLogLevel level_;
  std::vector<std::string> lines_;
  std::string partial_;  // a library line still waiting for its end
};

// Whether a capture is active on the calling thread (the logger's fast test).
bool LogCaptureActive();
// The logger's hooks: hand one message of the calling thread to its capture.
void CaptureLogText(TLogLevel level, std::string_view text);
void CaptureLibraryLog(int av_level, const char* fmt, va_list vl);

}  // namespace steadify
