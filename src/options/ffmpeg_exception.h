// The engine's exception: an unrecoverable condition of one transcoding task.
#pragma once

#include <stdexcept>

namespace steadify {

// Message text only. Raised by the engine error (OptionHost::EngineError),
// which keeps the same text as the engine's last error and logs it first.
// The encoder component's set-up calls and the conversion thread catch it;
// it never crosses a C callback.
class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace steadify
