// The picture and audio hooks of both sides of the conversion.
#include <cstring>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Lets event handlers read and change video and audio on their way through the engine. Input
// pictures and audio are changed in place once writable, while output pictures are changed in a
// reused copy. Bitmap events go through RunVideoHookBitmap, which converts, calls the handler and
// writes its changes back; frame events get the plane pointers and line sizes that PlanesOf
// copies, without copying pixels. Failures are noted, and the picture or sound goes on. The output
// bitmap and its converter are shared with the preview under FHookLock.
THookPicture PlanesOf(AVFrame* frame) {
  THookPicture picture;
  std::memcpy(picture.data, frame->data, sizeof picture.data);
  std::memcpy(picture.linesize, frame->linesize, sizeof picture.linesize);
  return picture;
}

// The handler writes through the planes; plane pointers it replaces are
// ignored: the frame keeps its own buffers.
void CallFrameHook(TCustomFFmpeg* engine, const TFFFrameHookEvent& event, AVFrame* frame, int frame_number,
                   std::int64_t pts) {
  THookPicture picture = PlanesOf(frame);
  event(engine, &picture, static_cast<AVPixelFormat>(frame->format), frame_number, frame->width, frame->height, pts);
}

}  // namespace

// The result tells whether the bitmap can stand for the picture, so that the preview can skip its
// own conversion. The event is taken by reference because clearing it here ends the hook for later
// pictures.
bool TCustomFFmpeg::RunVideoHookBitmap(TFormatConverter& converter, TFFVideoHookEvent& event, AVFrame* picture,
                                       int frame_number, std::int64_t pts) {
  const auto fmt = static_cast<AVPixelFormat>(picture->format);
  if (!converter.PictureToRGB(picture->data, picture->linesize, picture->width, picture->height, fmt, true)) {
    Note(llError, converter.LastError());
    // Without this the same conversion error could be noted again for each following picture.
    event = nullptr;
    return false;
  }
  if (!event) return true;
  // A handler that leaves the flag alone gets its changes written back; setting it to false keeps
  // the picture as it was, whatever was painted on the bitmap.
  bool update = true;
  bool stop_hook = false;
  {
    CriticalSectionLock canvas(converter.Bitmap().Canvas);
    event(this, converter.Bitmap(), frame_number, pts, update, stop_hook);
  }
  bool converted = true;
  if (update) {
    converter.BitmapToRGB();
    if (!converter.RGBToPicture(picture->data, picture->linesize, picture->width, picture->height, fmt)) {
      Note(llError, converter.LastError());
      event = nullptr;
    }
  } else if (FHooks.FPostHooks.load() != 0) {
    converted = false;  // the preview has to convert the picture again
  }
  // Cleared only after the call has returned, so the changes to this last picture still count.
  if (stop_hook) event = nullptr;
  return converted;
}

void TCustomFFmpeg::pre_process_video_frame(TInputStream* ist, AVFrame* frame) {
  if (!FEvents.FOnInputFrameHook && !FEvents.FOnInputVideoHook) return;
  const int ret = ff::av_frame_make_writable(frame);
  if (ret < 0) {
    Note(llError, AVErrorText("memory malloc error in pre_process_video_frame()", ret));
    return;
  }
  // The frame event comes first, so the bitmap event is shown a picture that already has its
  // changes.
  if (FEvents.FOnInputFrameHook) CallFrameHook(this, FEvents.FOnInputFrameHook, frame, ist->frame_number, ist->pts);
  if (FEvents.FOnInputVideoHook) (void)RunVideoHookBitmap(FHooks.FInputVideoHook, FEvents.FOnInputVideoHook, frame, ist->frame_number, ist->pts);
}

// Returns the changed copy, or the untouched picture itself when no copy can be made, so the
// caller must handle both. The copy stays owned by FOutputHookFrame and has to be unreferenced
// before the next call, since av_frame_ref expects a blank target.
AVFrame* TCustomFFmpeg::RunOutputVideoHooks(AVFrame* picture, int frame_number, std::int64_t pts_us,
                                            bool& converted) {
  converted = false;
  if (!FHooks.FOutputHookFrame) FHooks.FOutputHookFrame.reset(ff::av_frame_alloc());
  AVFrame* copy = FHooks.FOutputHookFrame.get();
  int ret = copy != nullptr ? ff::av_frame_ref(copy, picture) : AVERROR(ENOMEM);
  // The copy shares the picture's buffers until it is made writable, which
  // gives it buffers of its own.
  if (ret >= 0) ret = ff::av_frame_make_writable(copy);
  if (ret < 0) {
    if (copy != nullptr) ff::av_frame_unref(copy);
    Note(llError, AVErrorText("hook buf malloc error.", ret));
    return picture;
  }
  if (FEvents.FOnOutputVideoHook) {
    // PaintPreviewFrame uses the same converter under this lock. Both take it before the bitmap's
    // Canvas; the opposite order could deadlock.
    CriticalSectionLock lock(FPreview.FHookLock);
    converted = RunVideoHookBitmap(FPreview.FOutputVideoHook.Converter, FEvents.FOnOutputVideoHook, copy, frame_number, pts_us);
  }
  // Runs after the bitmap event and so sees the changes written back from it, the reverse of the
  // input side.
  if (FEvents.FOnOutputFrameHook) CallFrameHook(this, FEvents.FOnOutputFrameHook, copy, frame_number, pts_us);
  return copy;
}

void TCustomFFmpeg::RunAudioHook(const TFFAudioHookEvent& event, AVFrame* frame, std::int64_t pts, int sample_rate,
                                 int channels, AVSampleFormat sample_fmt) {
  // The handler may change the samples in place.
  const int ret = ff::av_frame_make_writable(frame);
  if (ret < 0) {
    Note(llError, AVErrorText("audio hook", ret));
    return;
  }
  // For audio, linesize[0] is the size of one plane in bytes: planar stereo has two planes of that
  // size, interleaved stereo a single one.
  event(this, pts, frame, frame->linesize[0], sample_rate, channels, sample_fmt);
}

}  // namespace steadify
