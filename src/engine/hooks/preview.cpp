// The picture preview of the output side: the preview bitmap event and the
// preview window.
#include "engine/core/ffmpeg.h"

namespace steadify {

void TCustomFFmpeg::SetPostHooks(TPostHooks hooks) {
  // No FHookLock here: the component changes the set from the main thread,
  // which a preview event on the conversion thread (holding that lock) may
  // be waiting for.
  if (FHooks.FPostHooks.exchange(hooks) != hooks) FHooks.FPostHooksChanged = true;
}

bool TCustomFFmpeg::PreviewWanted() const {
  // A pending change may still have a window to free.
  return FHooks.FPostHooks.load() != 0 || FHooks.FPostHooksChanged.load();
}

void TCustomFFmpeg::PaintPreviewFrame(const AVFrame* picture, bool converted, std::int64_t pts_us, int frame_number) {
  CriticalSectionLock lock(FPreview.FHookLock);
  TPostHookContext& post = FPreview.FOutputVideoHook;
  // Taken before the set is read: a change made after this is seen at the
  // next picture.
  const bool changed = FHooks.FPostHooksChanged.exchange(false);
  const TPostHooks hooks = FHooks.FPostHooks.load();
  if (!HasPostHook(hooks, TPostHook::phPreview)) post.Previewer.reset();

  TPostHook kind;
  if (HasPostHook(hooks, TPostHook::phBitmap) && FEvents.FOnPreviewBitmap) {
    kind = TPostHook::phBitmap;
  } else if (HasPostHook(hooks, TPostHook::phPreview)) {
    kind = TPostHook::phPreview;
  } else {
    return;
  }
  post.preview_cur_time = Now();
  if (post.preview_cur_time - post.preview_last_time <= FTiming.FPreviewInterval) return;
  post.preview_last_time = post.preview_cur_time;

  // The output video hook may have left this very picture in the bitmap.
  bool shown = converted && !changed;
  if (!shown) {
    CriticalSectionLock canvas(post.Converter.Bitmap().Canvas);
    shown = post.Converter.PictureToRGB(picture->data, picture->linesize, picture->width, picture->height,
                                        static_cast<AVPixelFormat>(picture->format), true);
  }
  if (!shown) {
    Note(llError, post.Converter.LastError());
  } else if (kind == TPostHook::phBitmap) {
    FEvents.FOnPreviewBitmap(this, post.Converter.Bitmap(), frame_number, pts_us);
  } else {
    if (!post.Previewer && FPreviewOut.FPreviewerFactory) post.Previewer = FPreviewOut.FPreviewerFactory();
    shown = post.Previewer && post.Previewer->Paint(post.Converter.Bitmap(), pts_us, frame_number);
  }
  if (!shown) {
    if (kind == TPostHook::phPreview) post.Previewer.reset();
    // Only this kind goes: a change the component made meanwhile stays.
    FHooks.FPostHooks.fetch_and(static_cast<TPostHooks>(~PostHookBit(kind)));
  }
}

}  // namespace steadify
