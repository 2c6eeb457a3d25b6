// The engine's exception: an unrecoverable condition of one transcoding task.
#pragma once

#include <stdexcept>

namespace steadify {

// Message text only. Raised by the engine error (OptionHost::EngineError),
// which stores the same text in the engine's FLastErrMsg and logs it first.
// The encoder component's set-up calls and the conversion thread catch it;
// it never crosses a C callback.
class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace steadify
