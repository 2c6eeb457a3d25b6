// The audio preview: the encoded audio is also played, as 16-bit samples,
// through the sound output.
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Bytes below which the player is keeping up with the engine.
constexpr std::size_t kLowWater = 8192;
// Callbacks the player may fall behind before the waiting audio is dropped.
constexpr int kMaxCallbacksBehind = 7;

// A channel layout owned for a scope.
struct ScopedLayout {
  ScopedLayout() = default;
  ScopedLayout(const ScopedLayout&) = delete;
  ScopedLayout& operator=(const ScopedLayout&) = delete;
  ~ScopedLayout() { UninitChannelLayout(layout); }
  AVChannelLayout layout{};
};

// The frame's layout, or the default one of its channel count when the
// frame names no channel order.
void SourceLayout(const AVFrame* frame, AVChannelLayout& layout) {
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && ff::av_channel_layout_check(&frame->ch_layout) != 0 &&
      ff::av_channel_layout_copy(&layout, &frame->ch_layout) >= 0) {
    return;
  }
  ff::av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
}

const char* SampleFormatName(AVSampleFormat fmt) {
  const char* name = ff::av_get_sample_fmt_name(fmt);
  return name != nullptr ? name : "none";
}

// Grows buffer to at least size bytes (never shrinks it); false when the
// memory is not there.
bool GrowTo(std::vector<std::uint8_t>& buffer, std::size_t size) noexcept {
  try {
    if (buffer.size() < size) buffer.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PlayedAsIs(int channels) { return channels == 1 || channels == 2 || channels == 4 || channels == 6; }

}  // namespace

void TCustomFFmpeg::PreviewAudioFrame(const AVCodecContext* enc, const AVFrame* frame) {
  if (!FPreviewOut.FWavePlayer) return;
  if (!FHooks.FPreviewAudio) {
    if (FPreviewOut.FWavePlayer->IsOpen()) {
      FPreviewOut.FWavePlayer->Close();
      FHooks.FWaveBuffer.Reset();
    }
    return;
  }
  if (!FPreviewOut.FWavePlayer->IsOpen()) {
    FHooks.FWaveBuffer.Reset();
    if (!OpenPreviewPlayer(enc->sample_rate, enc->ch_layout.nb_channels)) FHooks.FPreviewAudio = false;
    FHooks.FWaveCanWrite = 0;
    return;
  }
  const std::uint8_t* data = nullptr;
  const int n = ResampleForPreview(frame, data);
  if (n < 0) {
    FHooks.FPreviewAudio = false;
    FPreviewOut.FWavePlayer->Close();
    FHooks.FWaveBuffer.Reset();
    return;
  }
  if (FHooks.FWaveCanWrite == 0 || FControl.Frate_emu == 1) {
    // A block that does not fit is not played: the player is far behind.
    (void)FHooks.FWaveBuffer.Write(data, static_cast<std::size_t>(n));
  }
  if (FPreviewOut.FWavePlayer->Paused()) FPreviewOut.FWavePlayer->Resume();
}

bool TCustomFFmpeg::OpenPreviewPlayer(int rate, int channels) {
  FHooks.FAudioParam.freq = -1;
  UninitChannelLayout(FHooks.FAudioParam.ch_layout);
  FHooks.FAudioParam.fmt = AV_SAMPLE_FMT_NONE;
  FHooks.FAudioParam.swr_ctx.reset();

  const int played = PlayedAsIs(channels) ? channels : 2;
  FHooks.FDesireAudioParam.freq = rate;
  UninitChannelLayout(FHooks.FDesireAudioParam.ch_layout);
  ff::av_channel_layout_default(&FHooks.FDesireAudioParam.ch_layout, played);
  FHooks.FDesireAudioParam.fmt = AV_SAMPLE_FMT_S16;
  FHooks.FDesireAudioParam.swr_ctx.reset();

  if (FPreviewOut.FWavePlayer && FPreviewOut.FWavePlayer->Open(rate, played, &FillPreviewAudio, this)) return true;
  Note(llError, "WaveOpen() failed: " + (FPreviewOut.FWavePlayer ? FPreviewOut.FWavePlayer->ErrorText() : std::string()));
  return false;
}

int TCustomFFmpeg::ResampleForPreview(const AVFrame* frame, const std::uint8_t*& data) {
  TAudioParam& src = FHooks.FAudioParam;
  TAudioParam& dst = FHooks.FDesireAudioParam;  // the library takes the layouts as non-const
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  {
    ScopedLayout layout;
    SourceLayout(frame, layout.layout);
    if (frame->sample_rate != src.freq || fmt != src.fmt ||
        ff::av_channel_layout_compare(&layout.layout, &src.ch_layout) != 0) {
      src.swr_ctx.reset();
      src.freq = frame->sample_rate;
      src.fmt = fmt;
      UninitChannelLayout(src.ch_layout);
      std::swap(src.ch_layout, layout.layout);
    }
  }
  const int dst_channels = dst.ch_layout.nb_channels;

  if (src.freq == dst.freq && src.fmt == dst.fmt &&
      ff::av_channel_layout_compare(&src.ch_layout, &dst.ch_layout) == 0) {
    data = frame->data[0];
    // The plane's line size may include alignment padding, which is no
    // sound.
    return frame->nb_samples * dst_channels * ff::av_get_bytes_per_sample(dst.fmt);
  }

  if (!src.swr_ctx) {
    SwrContext* made = nullptr;
    const int ret = ff::swr_alloc_set_opts2(&made, &dst.ch_layout, dst.fmt, dst.freq, &src.ch_layout, src.fmt, src.freq,
                                            0, nullptr);
    SwrContextPtr swr(made);
    if (ret >= 0 && swr) {
      if (ff::swr_init(swr.get()) < 0) {
        Note(llFatal, "swr_init() failed");
      } else {
        src.swr_ctx = std::move(swr);
      }
    }
    const std::string formats =
        FormatText("%d Hz %s %d channels to %d Hz %s %d channels", src.freq, SampleFormatName(src.fmt),
                   src.ch_layout.nb_channels, dst.freq, SampleFormatName(dst.fmt), dst_channels);
    if (!src.swr_ctx) {
      Note(llError, "Can not resample " + formats);
      return -1;
    }
    Note(llInfo, "need resample " + formats);
  }

  const std::int64_t out_count = static_cast<std::int64_t>(dst.freq) * frame->nb_samples / src.freq + 256;
  const int size = ff::av_samples_get_buffer_size(nullptr, dst_channels, static_cast<int>(out_count), dst.fmt, 0);
  if (size < 0 || !GrowTo(FHooks.FResampledBuffer, static_cast<std::size_t>(size))) {
    Note(llError, "av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  std::uint8_t* out[1] = {FHooks.FResampledBuffer.data()};
  const int n = ff::swr_convert(src.swr_ctx.get(), out, static_cast<int>(out_count),
                                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (n < 0) {
    Note(llError, AVErrorText("swr_convert() failed", n));
    return n;
  }
  if (n == out_count) {
    Note(llError, "warning: audio buffer is probably too small");
    // Starts the resampler afresh; a failure shows at the next conversion.
    (void)ff::swr_init(src.swr_ctx.get());
  }
  data = FHooks.FResampledBuffer.data();
  return n * dst_channels * ff::av_get_bytes_per_sample(dst.fmt);
}

void TCustomFFmpeg::FillPreviewAudio(void* user, std::uint8_t* buffer, int length) {
  auto* engine = static_cast<TCustomFFmpeg*>(user);
  std::size_t left = length > 0 ? static_cast<std::size_t>(length) : 0;
  while (left > 0) {
    bool silence = engine->FStatus.FTerminated || engine->FStatus.FFinished || engine->FControl.FBroken || !engine->FHooks.FPreviewAudio;
    const std::size_t got = silence ? 0 : engine->FHooks.FWaveBuffer.Read(buffer, left);
    // Once the buffer has ended and is drained nothing more comes.
    if (got == 0 && !silence) silence = engine->FHooks.FWaveBuffer.Ended();
    if (silence) {
      std::memset(buffer, 0, left);
      break;
    }
    if (got == 0) {
      engine->FHooks.FWaveCanWrite = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    buffer += got;
    left -= got;
  }
  if (++engine->FHooks.FWaveCanWrite > kMaxCallbacksBehind) {
    (void)engine->FHooks.FWaveBuffer.Discard(engine->FHooks.FWaveBuffer.Size());  // everything, whatever the count
    engine->FHooks.FWaveCanWrite = 0;
  } else if (engine->FHooks.FWaveBuffer.Size() < kLowWater) {
    engine->FHooks.FWaveCanWrite = 0;
  }
}

void TCustomFFmpeg::ClosePreviewAudio() {
  // Ended first: a callback waiting for data returns, so Close may wait
  // for it.
  FHooks.FWaveBuffer.End();
  if (FPreviewOut.FWavePlayer) FPreviewOut.FWavePlayer->Close();
  (void)FHooks.FWaveBuffer.Discard(FHooks.FWaveBuffer.Size());  // whatever the player left
}

void TCustomFFmpeg::PausePreviewPlayer() {
  if (FPreviewOut.FWavePlayer && FPreviewOut.FWavePlayer->IsOpen()) FPreviewOut.FWavePlayer->Pause();
}

void TCustomFFmpeg::ResumePreviewPlayer() {
  if (FPreviewOut.FWavePlayer && FPreviewOut.FWavePlayer->IsOpen()) FPreviewOut.FWavePlayer->Resume();
}

}  // namespace steadify
