// Collecting the messages one thread logs while it does one thing, so that a
// failure can be shown with the reasons the engine and the libraries logged
// on the way (a set-up call's error lines next to its LastErrMsg, the filter
// that made a conversion fail).
#pragma once

#include <cstdarg>
#include <functional>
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
  // What a library message says about its reporter (the library context it
  // was logged with, never null), asked while that context is alive; empty
  // when it has nothing to say.
  using Describer = std::string (*)(void* context);

  explicit TLogCapture(TLogLevel level = llError, Describer describe = nullptr);
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // The lines in the order they were logged; a library message that came in
  // fragments is one line, up to a fragment from another reporter.
  const std::vector<std::string>& Lines() const { return lines_; }
  // Beside each line: what the describer said of its reporter (empty for
  // the engine's own lines and without a describer).
  const std::vector<std::string>& Sources() const { return sources_; }
  // Ends a library line still waiting for the rest of its text (libraries
  // sometimes log a last line without its end), so Lines() has it.
  void EndPendingLine();

 private:
  friend void CaptureLogText(TLogLevel level, std::string_view text);
  friend void CaptureLibraryLog(void* context, int av_level, const char* fmt, va_list vl);

  void AddLine(std::string_view text, std::string source);

  TLogCapture* const outer_;
  const TLogLevel level_;
  const Describer describe_;
  std::vector<std::string> lines_;
  std::vector<std::string> sources_;
  std::string partial_;  // a library line still waiting for its end
  std::string partial_source_;
  const void* partial_context_ = nullptr;
};

// Whether a capture is active on the calling thread (the logger's fast test).
bool LogCaptureActive();
// The logger's hooks: hand one message of the calling thread to its capture.
void CaptureLogText(TLogLevel level, std::string_view text);
void CaptureLibraryLog(void* context, int av_level, const char* fmt, va_list vl);

}  // namespace steadify
