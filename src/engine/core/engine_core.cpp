// Construction of the engine, the source-stream lookup, the I/O watchdog
// with the FIFO-aware opening, and the open-codec lists.
#include <atomic>
#include <exception>
#include <utility>

#include "engine/core/ffmpeg.h"
#include "engine/core/open_codec_list.h"
#include "engine/files/fifo_io.h"
#include "options/diag.h"

namespace steadify {

constinit Mutex g_open_codec_list_lock;

TCustomFFmpegOpt::TCustomFFmpegOpt() = default;
TCustomFFmpegOpt::~TCustomFFmpegOpt() = default;

TInputStream* TCustomFFmpegOpt::GetSourceStream(const TOutputStream& ost) const {
  if (ost.source_index < 0) return nullptr;
  return FRec.Finput_streams[static_cast<size_t>(ost.source_index)].get();
}

namespace {

// The common test of both watchdogs. `since` is the stamp of the pending
// call: INT64_MAX when nothing is watched, 0 for a cancel request.
int WatchdogExpired(const TCustomFFmpegOpt& engine, std::int64_t since, int timeout_ms, const char* canceled,
                    const char* timed_out) noexcept {
  if (since == INT64_MAX || timeout_ms <= 0) return 0;
  if (ff::av_gettime_relative() - since <= static_cast<std::int64_t>(timeout_ms) * 1000) return 0;
  engine.NoteNoThrow(llInfo, since == 0 ? canceled : timed_out);
  return 1;
}

}  // namespace

void TCustomFFmpegOpt::NoteNoThrow(TLogLevel level, const char* text) const noexcept {
  try {
    FFLogger().Log(this, level, text);
  } catch (...) {
    // A failing log handler must not unwind into a library callback or out
    // of a teardown.
  }
}

int TCustomFFmpegOpt::ReadInterruptCallback(void* opaque) noexcept {
  const auto& engine = *static_cast<const TCustomFFmpegOpt*>(opaque);
  if (engine.FControl.FBroken) {
    engine.NoteNoThrow(llInfo, "reading/writing broken");
    return 1;
  }
  return WatchdogExpired(engine, engine.FControl.FLastRead, engine.FTiming.FReadTimeout, "connecting/reading canceled",
                         "connecting/reading timeout");
}

int TCustomFFmpegOpt::WriteInterruptCallback(void* opaque) noexcept {
  const auto& engine = *static_cast<const TCustomFFmpegOpt*>(opaque);
  return WatchdogExpired(engine, engine.FControl.FLastWrite, engine.FTiming.FWriteTimeout, "connecting/writing canceled",
                         "connecting/writing timeout");
}

namespace {

using IoOpen = decltype(AVFormatContext::io_open);

// The library's own io_open, the same for every context of the loaded
// libavformat; any context alive was made by that load.
std::atomic<IoOpen> g_library_io_open{nullptr};

int FifoAwareIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  const IoOpen library_open = g_library_io_open.load();
  // Nested contexts of some muxers copy io_open without opaque.
  const auto* engine = static_cast<const TCustomFFmpegOpt*>(s->opaque);
  if (engine == nullptr) return library_open(s, pb, url, flags, options);
  return engine->OpenWithFifoWait(url, (flags & AVIO_FLAG_WRITE) != 0,
                                  [&] { return library_open(s, pb, url, flags, options); });
}

}  // namespace

int TCustomFFmpegOpt::OpenWithFifoWait(const char* url, bool write, const std::function<int()>& open) const noexcept {
  bool stopped = false;
  bool gave_up = false;
  const auto give_up = [&] {
    // A stop ends the wait for either side (the write watchdog ignores it).
    stopped = FControl.FBroken;
    if (stopped) NoteNoThrow(llInfo, "reading/writing broken");
    const AVIOInterruptCB& watchdog = write ? FWriteCallback : FReadCallback;
    gave_up = stopped || watchdog.callback(watchdog.opaque) != 0;
    return gave_up;
  };
  try {
    const int ret = OpenFifoAware(url, write, give_up, open);
    if (!gave_up || stopped) return ret;
    NoteNoThrow(llError, FormatText(write ? "Nobody reads the FIFO %s" : "Nobody writes to the FIFO %s", url).c_str());
    return AVERROR(ETIMEDOUT);
  } catch (...) {
    // No exception may reach the library's caller.
    return AVERROR(ENOMEM);
  }
}

int TCustomFFmpegOpt::OpenAvio(AVIOContext** pb, const char* url, bool write, AVDictionary** options) noexcept {
  std::atomic<std::int64_t>& last = write ? FControl.FLastWrite : FControl.FLastRead;
  last = ff::av_gettime_relative();
  const AVIOInterruptCB* watchdog = write ? &FWriteCallback : &FReadCallback;
  return OpenWithFifoWait(url, write, [&] {
    return ff::avio_open2(pb, url, write ? AVIO_FLAG_WRITE : AVIO_FLAG_READ, watchdog, options);
  });
}

void TCustomFFmpegOpt::RouteFileOpens(AVFormatContext* s) {
  if (s->io_open != &FifoAwareIoOpen) g_library_io_open = s->io_open;
  s->io_open = &FifoAwareIoOpen;
  s->opaque = this;
}

void TCustomFFmpeg::SetHookBitsPixel(int bits) {
  FHooks.FInputVideoHook.SetBitsPixel(bits);
  CriticalSectionLock lock(FPreview.FHookLock);
  FPreview.FOutputVideoHook.Converter.SetBitsPixel(bits);
}

void TCustomFFmpeg::ApplySettings(const TEngineSettings& settings) {
  if (settings.ReportInterval) FTiming.FReportInterval = *settings.ReportInterval;
  if (settings.PreviewInterval) FTiming.FPreviewInterval = *settings.PreviewInterval;
  if (settings.ReadTimeout) FTiming.FReadTimeout = *settings.ReadTimeout;
  if (settings.WriteTimeout) FTiming.FWriteTimeout = *settings.WriteTimeout;
  if (settings.PreviewAudio) FHooks.FPreviewAudio = *settings.PreviewAudio;
}

TEngineSettings TCustomFFmpeg::Settings() const {
  return {.ReportInterval = FTiming.FReportInterval,
          .PreviewInterval = FTiming.FPreviewInterval,
          .ReadTimeout = FTiming.FReadTimeout,
          .WriteTimeout = FTiming.FWriteTimeout,
          .PreviewAudio = FHooks.FPreviewAudio};
}

void TCustomFFmpeg::ClearEvents() {
  FEvents = TEvents{};
  FOpts.FOnBeforeFindStreamInfo = nullptr;
}

void TCustomFFmpeg::NotifyDestroy() {
  if (!FEvents.FOnDestroy) return;
  const TNotifyEvent on_destroy = std::move(FEvents.FOnDestroy);
  FEvents.FOnDestroy = nullptr;
  on_destroy(this);
}

void TCustomFFmpeg::CloseAllEncoders() {
  // The encoder contexts stay with their records, whose holders free them
  // (and the two-pass statistics they read) at the teardown.
  FCodecs.FEncoderList.CloseAll([](TOutputStream*) {});
}

void TCustomFFmpeg::CloseAllDecoders() {
  FCodecs.FDecoderList.CloseAll([](TInputStream* ist) {
    if (!ist->decoding_needed || !ist->dec_ctx) return;
    ff::avcodec_close(ist->dec_ctx.get());
    if (ist->hwaccel_uninit != nullptr) ist->hwaccel_uninit(ist->dec_ctx.get());
  });
}

}  // namespace steadify
