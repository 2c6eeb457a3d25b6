// Decoding subtitles: the -fix_sub_duration hold-back and the hand-over of
// each subtitle to the canvas and the subtitle encoders.
#include <algorithm>
#include <cinttypes>
#include <new>
#include <utility>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"

namespace steadify {

int TCustomFFmpeg::DecodeSubtitlePacket(TInputStream* ist, AVPacket* pkt, bool& got_output, bool& decode_failed) {
  AVCodecContext* dec = ist->dec_ctx.get();
  AVSubtitlePtr sub(new AVSubtitle{});
  int got = 0;
  int ret = ff::avcodec_decode_subtitle2(dec, sub.get(), &got, pkt);
  got_output = got != 0;
  CheckDecodeResult(nullptr, got_output, ret, "subtitle");
  if (ret < 0 || !got_output) {
    decode_failed = true;
    if (pkt->size == 0) {
      // Without a next subtitle to cut it, the held one keeps its own end;
      // it must still leave before the canvas closes.
      TISprev_sub& held = ist->prev_sub;
      if (ist->fix_sub_duration && held.got_output) {
        AVSubtitlePtr last(new AVSubtitle(std::exchange(held.subtitle, AVSubtitle{})));
        held.got_output = false;
        OutputSubtitle(ist, std::move(last));
      }
      FlushSubtitleCanvas(ist);
    }
    return ret;
  }

  if (ist->fix_sub_duration) {
    TISprev_sub& prev = ist->prev_sub;
    std::int64_t end = 1;
    // Without both start times there is nothing to measure the cut by.
    if (prev.got_output && sub->pts != AV_NOPTS_VALUE && prev.subtitle.pts != AV_NOPTS_VALUE) {
      end = ff::av_rescale(sub->pts - prev.subtitle.pts, 1000, AV_TIME_BASE);
      if (end < static_cast<std::int64_t>(prev.subtitle.end_display_time)) {
        ff::av_log(dec, AV_LOG_DEBUG, "Subtitle duration reduced from %" PRIu32 " to %" PRId64 "%s\n",
                   prev.subtitle.end_display_time, end, end <= 0 ? ", dropping it" : "");
        prev.subtitle.end_display_time = static_cast<std::uint32_t>(std::max<std::int64_t>(end, 0));
      }
    }
    // The new subtitle waits; the one decoded before goes on.
    std::swap(got_output, prev.got_output);
    std::swap(ret, prev.ret);
    std::swap(*sub, prev.subtitle);
    if (end <= 0) return ret;
  }
  if (!got_output) return ret;
  OutputSubtitle(ist, std::move(sub));
  return ret;
}

void TCustomFFmpeg::OutputSubtitle(TInputStream* ist, AVSubtitlePtr sub) {
  const AVSubtitle* subtitle = sub.get();
  if (ist->sub2video.frame) {
    UpdateSubtitleCanvas(ist, INT64_MIN, sub.get());
  } else if (!ist->filters.empty()) {
    // Replayed once the graph is configured; the queue owns it from here.
    try {
      ist->sub2video.sub_queue.push_back(std::move(sub));
    } catch (const std::bad_alloc&) {
      EngineError("Failed to malloc sub_queue");
    }
  }
  if (subtitle->num_rects == 0) return;

  ist->frames_decoded++;
  for (const auto& ost : FRec.Foutput_streams) {
    if (!ost->pkt) {
      ost->pkt.reset(ff::av_packet_alloc());
      if (!ost->pkt) EngineError("av_packet_alloc() failed");
    }
    if (!CheckOutputConstraints(ist, ost.get()) || !ost->encoding_needed || ost->enc == nullptr ||
        ost->enc->type != AVMEDIA_TYPE_SUBTITLE) {
      continue;
    }
    EncodeSubtitle(FRec.Foutput_files[static_cast<size_t>(ost->file_index)].get(), ost.get(), subtitle);
  }
}

}  // namespace steadify
