// Encoding subtitles into the one buffer the engine keeps for them.
#include <new>

#include "engine/core/ffmpeg.h"

namespace steadify {
namespace {

constexpr int kSubtitleOutSize = 1024 * 1024;
constexpr AVRational kMilliseconds{1, 1000};

}  // namespace

void TCustomFFmpeg::EncodeSubtitle(TOutputFile* of, TOutputStream* ost, const AVSubtitle* sub) {
  if (sub->pts == AV_NOPTS_VALUE) {
    if (FOpts.Fexit_on_error) EngineError("Subtitle packets must have a pts");
    Note(llError, "Subtitle packets must have a pts");
    return;
  }
  if (FCount.Fsubtitle_out.empty()) {
    try {
      FCount.Fsubtitle_out.resize(kSubtitleOutSize);
    } catch (const std::bad_alloc&) {
      EngineError("Failed to allocate subtitle_out");
    }
  }
  AVCodecContext* enc = ost->enc_ctx.get();
  // A DVB subtitle is drawn by one packet and cleared by a second.
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const int nb = dvb ? 2 : 1;
  std::int64_t pts = sub->pts;
  if (of->start_time != AV_NOPTS_VALUE) pts -= of->start_time;

  // The times are rewritten for the encoder on a copy: the same subtitle
  // may still go to other outputs or wait in the canvas queue. The copy
  // shares the rectangles and frees nothing.
  AVSubtitle s = *sub;
  for (int i = 0; i < nb; ++i) {
    ost->sync_opts = ff::av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
    if (!CheckRecordingTime(ost)) return;
    s.pts = pts + ff::av_rescale_q(s.start_display_time, kMilliseconds, AV_TIME_BASE_Q);
    s.end_display_time -= s.start_display_time;
    s.start_display_time = 0;
    if (i == 1) s.num_rects = 0;
    ost->frames_encoded++;
    const int size = ff::avcodec_encode_subtitle(enc, FCount.Fsubtitle_out.data(), kSubtitleOutSize, &s);
    if (size < 0) EngineError("Subtitle encoding failed");

    AVPacket* pkt = ost->pkt.get();
    ff::av_packet_unref(pkt);
    // Not reference-counted: the packet path copies what it keeps.
    pkt->data = FCount.Fsubtitle_out.data();
    pkt->size = size;
    pkt->pts = ff::av_rescale_q(s.pts, AV_TIME_BASE_Q, ost->mux_timebase);
    pkt->duration = ff::av_rescale_q(s.end_display_time, kMilliseconds, ost->mux_timebase);
    if (dvb) {
      pkt->pts += ff::av_rescale_q(i == 0 ? s.start_display_time : s.end_display_time, kMilliseconds,
                                   ost->mux_timebase);
    }
    pkt->dts = pkt->pts;
    SendPacketToMuxer(of, pkt, ost, false);
  }
}

}  // namespace steadify
