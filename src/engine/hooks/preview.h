// The preview side of an engine: the preview window and the sound output it
// may be given, and the state of the output-side picture preview. An engine
// has neither by default: a picture preview without a window switches
// itself off, and the audio preview without a player does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/hooks/format_converter.h"

namespace steadify {

// A window showing the pictures of a running conversion. Made, painted and
// freed on the thread that runs the conversion.
class TPreviewer {
 public:
  virtual ~TPreviewer() = default;
  // Shows bitmap (valid during the call only) with the picture's time in µs
  // and its number (1 for the first encoded picture). False: the window can
  // show no more frames; the engine frees it and leaves the preview off.
  virtual bool Paint(const TBitmap& bitmap, std::int64_t pts, int frame_number) = 0;
};
// Makes the preview window on the first previewed picture; nullptr when no
// window can be shown.
using TPreviewerFactory = std::function<std::unique_ptr<TPreviewer>()>;

// Called by a player from its own playback thread whenever it needs length
// bytes at buffer; every byte is filled when it returns.
using TWaveDataCallback = void (*)(void* user, std::uint8_t* buffer, int length);

// The sound output of the audio preview: signed 16-bit native-endian
// samples, channels interleaved. Open and Close come from the conversion
// thread, Pause and Resume also from the thread controlling the run:
// every member must be thread-safe. Once Close returned the callback is not
// running and is not called again.
class TWavePlayer {
 public:
  virtual ~TWavePlayer() = default;
  // Opens the output at rate samples per second with channels channels and
  // a buffer of the player's choosing; it may start paused (the engine
  // resumes it once data waits). False with ErrorText set.
  virtual bool Open(int rate, int channels, TWaveDataCallback callback, void* user) = 0;
  virtual void Close() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool Paused() const = 0;
  virtual std::string ErrorText() const = 0;
};

// The members of a set of post hooks: the preview window, the preview
// bitmap event, and a bitmap-handle form that this port does not deliver.
enum class TPostHook : std::uint8_t { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };
// A set of TPostHook values (bit mask).
using TPostHooks = std::uint8_t;

constexpr TPostHooks PostHookBit(TPostHook hook) { return static_cast<TPostHooks>(hook); }
constexpr bool HasPostHook(TPostHooks hooks, TPostHook hook) { return (hooks & PostHookBit(hook)) != 0; }

// Converter, preview window and preview times of the output side.
struct TPostHookContext {
  TFormatConverter Converter;
  std::unique_ptr<TPreviewer> Previewer;  // made on the first preview frame
  std::int64_t preview_last_time = 0;     // the engine's clock, µs
  std::int64_t preview_cur_time = 0;
};

}  // namespace steadify
