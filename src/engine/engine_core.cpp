// Construction of the engine, the source-stream lookup, the I/O watchdog
// and the open-codec lists.
#include <exception>

#include "engine/ffmpeg.h"
#include "engine/open_codec_list.h"

namespace steadify {

std::mutex& OpenCodecListLock() {
  static std::mutex lock;
  return lock;
}

TCustomFFmpegOpt::TCustomFFmpegOpt() = default;
TCustomFFmpegOpt::~TCustomFFmpegOpt() = default;

TInputStream* TCustomFFmpegOpt::GetSourceStream(const TOutputStream& ost) const {
  if (ost.source_index < 0) return nullptr;
  return Finput_streams[static_cast<size_t>(ost.source_index)].get();
}

namespace {

// The common test of both watchdogs. `since` is the stamp of the pending
// call: INT64_MAX when nothing is watched, 0 for a cancel request.
int WatchdogExpired(const TCustomFFmpegOpt& engine, std::int64_t since, int timeout_ms, const char* canceled,
                    const char* timed_out) noexcept {
  if (since == INT64_MAX || timeout_ms <= 0) return 0;
  if (ff::av_gettime_relative() - since <= static_cast<std::int64_t>(timeout_ms) * 1000) return 0;
  try {
    FFLogger().Log(&engine, llInfo, since == 0 ? canceled : timed_out);
  } catch (...) {
    // A failing log sink must not unwind into the library.
  }
  return 1;
}

}  // namespace

int TCustomFFmpegOpt::ReadInterruptCallback(void* opaque) noexcept {
  const auto& engine = *static_cast<const TCustomFFmpegOpt*>(opaque);
  if (engine.FBroken) {
    try {
      FFLogger().Log(&engine, llInfo, "reading/writing broken");
    } catch (...) {
    }
    return 1;
  }
  return WatchdogExpired(engine, engine.FLastRead, engine.FReadTimeout, "connecting/reading canceled",
                         "connecting/reading timeout");
}

int TCustomFFmpegOpt::WriteInterruptCallback(void* opaque) noexcept {
  const auto& engine = *static_cast<const TCustomFFmpegOpt*>(opaque);
  return WatchdogExpired(engine, engine.FLastWrite, engine.FWriteTimeout, "connecting/writing canceled",
                         "connecting/writing timeout");
}

void TCustomFFmpeg::SetHookBitsPixel(int bits) {
  FInputVideoHook.SetBitsPixel(bits);
  CriticalSectionLock lock(FHookLock);
  FOutputVideoHook.Converter.SetBitsPixel(bits);
}

void TCustomFFmpeg::CloseAllEncoders() {
  FEncoderList.CloseAll([](TOutputStream* ost) {
    // The two-pass statistics read for the encoder are ours to free.
    if (ost->encoding_needed && ost->enc_ctx) ff::av_freep(&ost->enc_ctx->stats_in);
  });
}

void TCustomFFmpeg::CloseAllDecoders() {
  FDecoderList.CloseAll([](TInputStream* ist) {
    if (!ist->decoding_needed || !ist->dec_ctx) return;
    ff::avcodec_close(ist->dec_ctx.get());
    if (ist->hwaccel_uninit != nullptr) ist->hwaccel_uninit(ist->dec_ctx.get());
  });
}

}  // namespace steadify
