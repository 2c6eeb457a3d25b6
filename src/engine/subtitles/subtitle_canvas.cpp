// Subtitles as video: the RGB canvas of a subtitle stream that feeds a video
// input of a filter graph, redrawn for each subtitle and pushed again
// whenever the graph may be waiting for it, so that an overlay never blocks
// on a subtitle track with nothing to show.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {

int TCustomFFmpeg::ClearSubtitleCanvas(TInputStream* ist) {
  AVFrame* frame = ist->sub2video.frame.get();
  const AVCodecContext* dec = ist->dec_ctx.get();
  ff::av_frame_unref(frame);
  frame->width = dec->width != 0 ? dec->width : ist->sub2video.w;
  frame->height = dec->height != 0 ? dec->height : ist->sub2video.h;
  frame->format = AV_PIX_FMT_RGB32;
  const int ret = ff::av_frame_get_buffer(frame, 0);
  if (ret < 0) return ret;
  std::memset(frame->data[0], 0, static_cast<size_t>(frame->height) * static_cast<size_t>(frame->linesize[0]));
  return 0;
}

void TCustomFFmpeg::DrawSubtitleRect(std::uint8_t* plane, int linesize, int w, int h, const AVSubtitleRect* rect) {
  if (rect->type != SUBTITLE_BITMAP) {
    Note(llWarning, "sub2video: non-bitmap subtitle");
    return;
  }
  // Summed in 64 bits: a damaged stream may carry any size.
  if (rect->x < 0 || std::int64_t{rect->x} + rect->w > w || rect->y < 0 || std::int64_t{rect->y} + rect->h > h) {
    Note(llWarning, FormatText("sub2video: rectangle (%d %d %d %d) overflowing %d %d", rect->x, rect->y, rect->w,
                               rect->h, w, h));
    return;
  }
  std::uint8_t* dst = plane + static_cast<std::ptrdiff_t>(rect->y) * linesize + std::ptrdiff_t{rect->x} * 4;
  const std::uint8_t* src = rect->data[0];
  const std::uint8_t* palette = rect->data[1];
  for (int y = 0; y < rect->h; ++y) {
    for (int x = 0; x < rect->w; ++x) std::memcpy(dst + x * 4, palette + src[x] * 4, 4);
    dst += linesize;
    src += rect->linesize[0];
  }
}

void TCustomFFmpeg::PushSubtitleCanvas(TInputStream* ist, std::int64_t pts) {
  AVFrame* frame = ist->sub2video.frame.get();
  assert(frame->data[0] != nullptr);
  ist->sub2video.last_pts = frame->pts = pts;
  for (TInputFilter* ifilter : ist->filters) {
    // Another graph of the stream may not be configured yet.
    if (ifilter->filter == nullptr) continue;
    const int ret =
        ff::av_buffersrc_add_frame_flags(ifilter->filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != AVERROR_EOF) {
      ff::av_log(nullptr, AV_LOG_WARNING, "Error while add the frame to buffer source(%s).\n",
                 AVErrorText("", ret).c_str());
    }
  }
}

void TCustomFFmpeg::UpdateSubtitleCanvas(TInputStream* ist, std::int64_t heartbeat_pts, AVSubtitle* sub) {
  AVFrame* frame = ist->sub2video.frame.get();
  if (frame == nullptr) return;
  std::int64_t pts = 0;
  std::int64_t end_pts = 0;
  if (sub != nullptr) {
    const AVRational tb = ist->st->time_base;
    pts = ff::av_rescale_q(sub->pts + std::int64_t{sub->start_display_time} * 1000, AV_TIME_BASE_Q, tb);
    end_pts = ff::av_rescale_q(sub->pts + std::int64_t{sub->end_display_time} * 1000, AV_TIME_BASE_Q, tb);
  } else {
    // Before the first subtitle the blank canvas starts at the heartbeat;
    // after one it starts where that subtitle ended.
    pts = ist->sub2video.initialize ? heartbeat_pts : ist->sub2video.end_pts;
    end_pts = INT64_MAX;
  }
  if (ClearSubtitleCanvas(ist) < 0) {
    ff::av_log(ist->dec_ctx.get(), AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
    return;
  }
  const unsigned num_rects = sub != nullptr ? sub->num_rects : 0;
  for (unsigned i = 0; i < num_rects; ++i) {
    DrawSubtitleRect(frame->data[0], frame->linesize[0], frame->width, frame->height, sub->rects[i]);
  }
  PushSubtitleCanvas(ist, pts);
  ist->sub2video.end_pts = end_pts;
  ist->sub2video.initialize = false;
}

void TCustomFFmpeg::SubtitleCanvasHeartbeat(TInputStream* ist, std::int64_t pts) {
  // A packet without a time cannot tell how far the other streams are.
  if (pts == AV_NOPTS_VALUE) return;
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
  for (int i = 0; i < f.nb_streams; ++i) {
    TInputStream* ist2 = FRec.Finput_streams[static_cast<size_t>(f.ist_index + i)].get();
    if (!ist2->sub2video.frame) continue;
    // Just before the packet, so that the picture of the packet itself
    // still finds a canvas older than it.
    const std::int64_t pts2 = ff::av_rescale_q(pts, ist->st->time_base, ist2->st->time_base) - 1;
    if (pts2 <= ist2->sub2video.last_pts) continue;
    if (pts2 >= ist2->sub2video.end_pts || ist2->sub2video.initialize) {
      UpdateSubtitleCanvas(ist2, pts2 + 1, nullptr);
    }
    unsigned nb_reqs = 0;
    for (const TInputFilter* ifilter : ist2->filters) {
      if (ifilter->filter != nullptr) nb_reqs += ff::av_buffersrc_get_nb_failed_requests(ifilter->filter);
    }
    if (nb_reqs != 0) PushSubtitleCanvas(ist2, pts2);
  }
}

void TCustomFFmpeg::FlushSubtitleCanvas(TInputStream* ist) {
  if (ist->sub2video.end_pts < INT64_MAX) UpdateSubtitleCanvas(ist, INT64_MAX, nullptr);
  for (TInputFilter* ifilter : ist->filters) {
    // An unconfigured graph gets the end of stream from the input's eof
    // mark when it is configured.
    if (ifilter->filter == nullptr) continue;
    const int ret = ff::av_buffersrc_add_frame(ifilter->filter, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) ff::av_log(nullptr, AV_LOG_WARNING, "Flush the frame error.\n");
  }
}

}  // namespace steadify
