// Placeholders for the preview and playback side of an engine: the preview
// window, the audio ring buffer and the wave player. They keep the engine's
// shape and do nothing harmful: the window paints nothing, the buffer holds
// nothing and the player never opens. The real ones replace these
// classes with the same names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/format_converter.h"

namespace steadify {

// The preview window of the output side.
class TPreviewer {
 public:
  // False: the window can show no more frames.
  bool Paint() { return false; }
};

// Decoded PCM waiting for the wave player.
class TCircularBuffer {
 public:
  std::size_t Size() const { return 0; }
  void Reset() {}
};

// The audio output device of the audio preview.
class TWavePlayer {
 public:
  bool IsOpen() const { return false; }
  bool Paused() const { return false; }
  void Close() {}
  void Pause() {}
  void Resume() {}
  const std::string& ErrorText() const { return error_; }

 private:
  std::string error_;
};

// Converter, previewer and preview timestamps of the output side.
struct TPostHookContext {
  TFormatConverter Converter;
  std::unique_ptr<TPreviewer> Previewer;  // created on the first preview frame
  std::int64_t preview_last_time = 0;      // wall-clock µs
  std::int64_t preview_cur_time = 0;
};

enum class TPostHook : std::uint8_t { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };
// A set of TPostHook values (bit mask).
using TPostHooks = std::uint8_t;

}  // namespace steadify
