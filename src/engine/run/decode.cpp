// Decoding the packets of the inputs and predicting the timestamps of the
// next packet and frame; packets of stream-copy outputs are passed on here.
#include <cinttypes>
#include <cmath>

#include "engine/core/ffmpeg.h"
#include "engine/run/ts_text.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// One send/receive round. A decoder that wants more input, or has already
// been told the input ended, is not an error.
int DecodeStep(AVCodecContext* avctx, AVFrame* frame, bool& got_frame, const AVPacket* pkt) {
  // Cleared first, so that the early error returns do not leave an old value behind.
  got_frame = false;
  // A null pkt sends nothing and just asks for a further frame of what was sent before. An empty
  // packet is different: it is sent, and tells the decoder to start draining.
  if (pkt != nullptr) {
    const int ret = ff::avcodec_send_packet(avctx, pkt);
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  const int ret = ff::avcodec_receive_frame(avctx, frame);
  // AVERROR_EOF goes back to the caller as the sign that the drain is complete, while EAGAIN turns
  // into 0 without a frame.
  if (ret < 0 && ret != AVERROR(EAGAIN)) return ret;
  got_frame = ret >= 0;
  return 0;
}

// The length of one video frame from the decoder's frame rate, in µs; 0
// when the rate is unknown.
std::int64_t FrameDurationFromRate(const TInputStream* ist) {
  const AVCodecContext* dec = ist->dec_ctx.get();
  if (dec->framerate.num == 0 || dec->framerate.den == 0 || dec->ticks_per_frame == 0) return 0;
  const AVCodecParserContext* parser = ff::av_stream_get_parser(ist->st);
  // A parser knows how many ticks this frame lasts. At 25 fps with 2 ticks per frame, a
  // repeat_pict of 1 gives 1000000 * 2 / 25 / 2 = 40000 µs, and a repeat_pict of 2 gives 60000 µs.
  const int ticks = parser != nullptr ? parser->repeat_pict + 1 : dec->ticks_per_frame;
  return static_cast<std::int64_t>(AV_TIME_BASE) * dec->framerate.den * ticks / dec->framerate.num /
         dec->ticks_per_frame;
}

// The two frames are made on first use and kept for the life of the stream; the decode methods
// just drop their contents after each round.
bool AllocFrames(TInputStream* ist) {
  if (!ist->decoded_frame) ist->decoded_frame.reset(ff::av_frame_alloc());
  if (!ist->filter_frame) ist->filter_frame.reset(ff::av_frame_alloc());
  return ist->decoded_frame && ist->filter_frame;
}

}  // namespace

void TCustomFFmpeg::CheckDecodeResult(TInputStream* ist, bool got_output, int ret, const char* kind) {
  // Slot 0 counts decoded output and slot 1 failures. A round that merely wants more input counts
  // in neither.
  if (got_output || ret < 0) FCount.Fdecode_error_stat[ret < 0 ? 1 : 0]++;
  if (ret < 0 && FOpts.Fexit_on_error) EngineErrorFmt("decode %s error", kind);
  if (ist == nullptr || !got_output) return;
  const AVFrame* frame = ist->decoded_frame.get();
  // A corrupt frame still counts as output: without Fexit_on_error it is reported and then goes on
  // to the filters.
  if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    const std::string text = FormatText("%s: corrupt decoded frame in stream %d",
                                        FRec.Finput_files[static_cast<size_t>(ist->file_index)]->ctx->url, ist->st->index);
    if (FOpts.Fexit_on_error) EngineError(text);
    Note(llWarning, text);
  }
}

int TCustomFFmpeg::DecodeVideoPacket(TInputStream* ist, AVPacket* pkt, bool& got_output, std::int64_t& duration_pts,
                                     bool eof, bool& decode_failed) {
  // An empty packet in the middle of a stream carries nothing to decode.
  if (!eof && pkt != nullptr && pkt->size == 0) return 0;
  if (!AllocFrames(ist)) return AVERROR(ENOMEM);
  AVCodecContext* dec = ist->dec_ctx.get();
  AVFrame* decoded = ist->decoded_frame.get();
  const AVRational tb = ist->st->time_base;

  std::int64_t dts = AV_NOPTS_VALUE;
  if (ist->dts != AV_NOPTS_VALUE) dts = ff::av_rescale_q(ist->dts, AV_TIME_BASE_Q, tb);
  // The decoder sees the predicted DTS in place of the packet's own. This writes to the working
  // packet, which is why ProcessInputPacket makes a reference of its own.
  if (pkt != nullptr) pkt->dts = dts;
  // While draining, the frames still inside have no packet of their own:
  // they take the DTS values the drain calls would have had.
  if (eof) ist->dts_buffer.push_back(dts);

  const int ret = DecodeStep(dec, decoded, got_output, pkt);
  // Tells ReportDecodeError that the decoder failed and not the filters. AVERROR_EOF sets it too,
  // but DecodeInputPacket deals with that code before it looks at the flag.
  if (ret < 0) decode_failed = true;

  AVCodecParameters* par = ist->st->codecpar;
  // The decoder has found a deeper reordering than the demuxer announced. For H.264 the stream
  // parameters take over the larger value; for other codecs the difference is just logged.
  if (par->video_delay < dec->has_b_frames) {
    if (dec->codec_id == AV_CODEC_ID_H264) {
      par->video_delay = dec->has_b_frames;
    } else {
      ff::av_log(dec, AV_LOG_WARNING, "video_delay is larger in decoder than demuxer %d > %d.\n", dec->has_b_frames,
                 par->video_delay);
    }
  }
  // The end of a drain is neither a success nor a failure and stays out of the statistics.
  if (ret != AVERROR_EOF) CheckDecodeResult(ist, got_output, ret, "video");
  if (got_output && ret >= 0 &&
      (dec->width != decoded->width || dec->height != decoded->height || dec->pix_fmt != decoded->format)) {
    Note(llDebug, FormatText("Frame parameters mismatch context %d,%d,%d != %d,%d,%d", decoded->width,
                             decoded->height, decoded->format, dec->width, dec->height, dec->pix_fmt));
  }
  if (!got_output || ret < 0) return ret;

  // A negative value keeps the field order the decoder found.
  if (ist->top_field_first >= 0) decoded->top_field_first = ist->top_field_first;
  ist->frames_decoded++;
  int err = 0;
  // The frame is still in the hardware format and is fetched from there. This may change its
  // format, so the format is recorded after it.
  if (ist->hwaccel_retrieve_data != nullptr && decoded->format == ist->hwaccel_pix_fmt) {
    err = ist->hwaccel_retrieve_data(dec, decoded);
  }
  if (err >= 0) {
    ist->hwaccel_retrieved_pix_fmt = static_cast<AVPixelFormat>(decoded->format);

    std::int64_t best = decoded->best_effort_timestamp;
    duration_pts = decoded->pkt_duration;
    // With a forced input frame rate the stream's own timestamps are ignored and the frames are
    // simply counted.
    if (ist->framerate.num != 0) best = ist->cfr_next_pts++;
    // While draining, a frame without a timestamp takes the oldest stored DTS, and each stored
    // value is used once.
    if (eof && best == AV_NOPTS_VALUE && !ist->dts_buffer.empty()) {
      best = ist->dts_buffer.front();
      ist->dts_buffer.erase(ist->dts_buffer.begin());
    }
    if (best != AV_NOPTS_VALUE) {
      decoded->pts = best;
      const std::int64_t ts = ff::av_rescale_q(best, tb, AV_TIME_BASE_Q);
      // Both clocks are set to this frame's own time; DecodeVideoStep adds its length to next_pts
      // afterwards.
      if (ts != AV_NOPTS_VALUE) ist->next_pts = ist->pts = ts;
    }

    if (FOpts.Fdebug_ts) {
      Note(llInfo,
           FormatText("decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%" PRId64
                      " best_effort_ts_time:%s keyframe:%d frame_type:%d time_base:%d/%d",
                      FRec.Finput_files[static_cast<size_t>(ist->file_index)]->ist_index + ist->st->index,
                      TsText(decoded->pts).c_str(), TsTimeText(decoded->pts, tb).c_str(), best,
                      TsTimeText(best, tb).c_str(), decoded->key_frame, decoded->pict_type, tb.num, tb.den));
    }
    // The input-side picture hooks count the pictures they are shown.
    ist->frame_number++;
    pre_process_video_frame(ist, decoded);

    // An aspect ratio known from the container wins over the decoder's.
    if (ist->st->sample_aspect_ratio.num != 0) decoded->sample_aspect_ratio = ist->st->sample_aspect_ratio;
    err = SendFrameToFilters(ist, decoded);
  }
  // Done after a filter error as well, so that the reused frames do not hold on to buffers.
  ff::av_frame_unref(ist->filter_frame.get());
  ff::av_frame_unref(decoded);
  return err < 0 ? err : ret;
}

int TCustomFFmpeg::DecodeAudioPacket(TInputStream* ist, AVPacket* pkt, bool& got_output, bool& decode_failed) {
  if (!AllocFrames(ist)) return AVERROR(ENOMEM);
  AVCodecContext* dec = ist->dec_ctx.get();
  AVFrame* decoded = ist->decoded_frame.get();

  int ret = DecodeStep(dec, decoded, got_output, pkt);
  if (ret < 0) decode_failed = true;
  // Tested before the frame length is computed, which divides by the rate.
  if (ret >= 0 && dec->sample_rate <= 0) {
    ff::av_log(dec, AV_LOG_ERROR, "Sample rate %d invalid\n", dec->sample_rate);
    ret = AVERROR_INVALIDDATA;
  }
  if (ret != AVERROR_EOF) CheckDecodeResult(ist, got_output, ret, "audio");
  if (!got_output || ret < 0) return ret;

  if (decoded->nb_samples < 1) EngineErrorFmt("the decoder \"%s\" return bad result.", dec->codec->name);
  ist->samples_decoded += decoded->nb_samples;
  ist->frames_decoded++;
  // The next frame follows this one without a gap.
  const std::int64_t length = static_cast<std::int64_t>(AV_TIME_BASE) * decoded->nb_samples / dec->sample_rate;
  // 1024 samples at 48000 Hz move both predictions on by 21333 µs, the fraction being cut off. A
  // later packet with a DTS sets them afresh in ProcessInputPacket.
  ist->next_pts += length;
  ist->next_dts += length;
  if (FEvents.FOnInputAudioHook) {
    RunAudioHook(FEvents.FOnInputAudioHook, decoded, ist->pts, dec->sample_rate, dec->ch_layout.nb_channels, dec->sample_fmt);
  }

  // The time base goes with the source of the timestamp: those of the frame and the packet are in
  // stream units, but the last resort, ist->dts, is in µs and needs the base switched.
  AVRational frame_tb = ist->st->time_base;
  if (decoded->pts == AV_NOPTS_VALUE) {
    if (pkt != nullptr && pkt->pts != AV_NOPTS_VALUE) {
      decoded->pts = pkt->pts;
    } else {
      decoded->pts = ist->dts;
      frame_tb = AV_TIME_BASE_Q;
    }
  }
  if (decoded->pts != AV_NOPTS_VALUE) {
    // Exact sample positions, so that rounding does not accumulate into
    // gaps or overlaps the filters would have to fill or cut.
    const AVRational sample_tb{1, dec->sample_rate};
    // From here on pts counts samples: one second at 48000 Hz is 48000.
    decoded->pts = ff::av_rescale_delta(frame_tb, decoded->pts, sample_tb, decoded->nb_samples,
                                        &ist->filter_in_rescale_delta_last, sample_tb);
  }
  ist->nb_samples = decoded->nb_samples;
  const int err = SendFrameToFilters(ist, decoded);
  ff::av_frame_unref(ist->filter_frame.get());
  ff::av_frame_unref(decoded);
  return err < 0 ? err : ret;
}

void TCustomFFmpeg::StartInputStreamClock(TInputStream* ist, const AVPacket* pkt) {
  const AVCodecContext* dec = ist->dec_ctx.get();
  if (!ist->saw_first_ts) {
    // Reordering decoders hold frames back: the first DTS lies before the
    // first PTS by that many frames.
    const AVRational avg = ist->st->avg_frame_rate;
    // Two held-back frames at 25 fps give -2 * 1000000 / 25 = -80000 µs. With an unknown average
    // rate the clock starts at 0.
    ist->dts = avg.num != 0 ? std::llrint(-static_cast<double>(dec->has_b_frames) * AV_TIME_BASE / av_q2d(avg)) : 0;
    ist->pts = 0;
    // A copied stream has no decoder to supply times, so its clock starts from the first packet's
    // PTS.
    if (pkt != nullptr && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
      ist->dts += ff::av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
      ist->pts = ist->dts;
    }
    ist->saw_first_ts = true;
  }
  // Outside the first-packet block on purpose: DecodeVideoStep sets next_dts back to unknown when
  // it has no frame length, and the next call fills it in here.
  if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
}

int TCustomFFmpeg::DecodeVideoStep(TInputStream* ist, const AVPacket* pkt, bool repeating, bool& got_output,
                                   bool& decode_failed) {
  AVPacket* avpkt = ist->pkt.get();
  const AVRational tb = ist->st->time_base;
  std::int64_t duration_pts = 0;
  const int ret =
      DecodeVideoPacket(ist, repeating ? nullptr : avpkt, got_output, duration_pts, pkt == nullptr, decode_failed);
  // A repeat that brings no frame merely shows that the packet is used up, so the clock stays
  // where it is.
  if (!repeating || pkt == nullptr || got_output) {
    std::int64_t duration_dts = 0;
    if (pkt != nullptr && pkt->duration != 0) {
      duration_dts = ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
    } else {
      duration_dts = FrameDurationFromRate(ist);
    }
    if (ist->dts != AV_NOPTS_VALUE && duration_dts != 0) {
      ist->next_dts += duration_dts;
    } else {
      // An unknown step makes the prediction unknown too, rather than leaving a stale value that
      // looks valid.
      ist->next_dts = AV_NOPTS_VALUE;
    }
    if (got_output) {
      // The frame's own duration is preferred; the packet's or the rate's stands in when there is
      // none.
      ist->next_pts += duration_pts > 0 ? ff::av_rescale_q(duration_pts, tb, AV_TIME_BASE_Q) : duration_dts;
    }
  }
  ff::av_packet_unref(avpkt);
  return ret;
}

// Returns to the caller just for a decoder failure without Fexit_on_error, where decoding goes on
// with later packets. A failure behind the decoder ends in EngineError whatever that setting is.
void TCustomFFmpeg::ReportDecodeError(const TInputStream* ist, int ret, bool decode_failed) {
  const std::string reason = AVErrorText("", ret);
  if (decode_failed) {
    Note(llError,
         FormatText("Error while decoding stream #%d:%d: %s", ist->file_index, ist->st->index, reason.c_str()));
  } else {
    Note(llFatal, FormatText("Error while processing the decoded data for stream #%d:%d", ist->file_index,
                             ist->st->index));
  }
  if (decode_failed && FOpts.Fexit_on_error) {
    EngineErrorFmt("Error while decoding stream #%d:%d: %s", ist->file_index, ist->st->index, reason.c_str());
  }
  // The decoder did its part: what failed is what the frame was handed
  // to (the filters), which said why.
  if (!decode_failed) {
    EngineError(TakeFilterFailure(FormatText("Error while processing the decoded data for stream #%d:%d: %s",
                                             ist->file_index, ist->st->index, reason.c_str())));
  }
}

// Runs the decoder on one packet until it has no more frames to give. The result is false for a
// codec type without a decoding path; a reported decoder error still gives true.
bool TCustomFFmpeg::DecodeInputPacket(TInputStream* ist, const AVPacket* pkt, bool& eof_reached) {
  AVPacket* avpkt = ist->pkt.get();
  bool repeating = false;
  // Without a packet the working packet is empty: the decoder is drained.
  while (ist->decoding_needed) {
    bool got_output = false;
    bool decode_failed = false;
    int ret = 0;
    // The predictions become the current times before each round; the decode methods then correct
    // them from the frame.
    ist->pts = ist->next_pts;
    ist->dts = ist->next_dts;
    switch (ist->dec_ctx->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        ret = DecodeAudioPacket(ist, repeating ? nullptr : avpkt, got_output, decode_failed);
        ff::av_packet_unref(avpkt);
        break;
      case AVMEDIA_TYPE_VIDEO:
        ret = DecodeVideoStep(ist, pkt, repeating, got_output, decode_failed);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        // A subtitle packet is decoded once. The repeat leaves with ret 0 and no output, which
        // ends the loop.
        if (repeating) break;
        ret = DecodeSubtitlePacket(ist, avpkt, got_output, decode_failed);
        // A successful drain call counts as the end, so that eof_reached is set and the filters
        // can be finished.
        if (pkt == nullptr && ret >= 0) ret = AVERROR_EOF;
        ff::av_packet_unref(avpkt);
        break;
      default:
        return false;
    }

    if (ret == AVERROR_EOF) {
      eof_reached = true;
      break;
    }
    if (ret < 0) {
      ReportDecodeError(ist, ret, decode_failed);
      break;
    }
    if (got_output) ist->got_output = true;
    // Draining hands out one frame per call, so that a frame that changes
    // the graph's parameters is not followed by frames the rebuild loses.
    if (!got_output || pkt == nullptr) break;
    // The packet has been consumed, so further rounds only receive. A packet with three frames
    // takes four rounds, the last one empty.
    repeating = true;
  }
  return true;
}

// Predicts the next times of a stream that is not decoded, from its sample rate, frame rate or
// packet duration.
void TCustomFFmpeg::AdvanceCopiedStreamClock(TInputStream* ist, const AVPacket* pkt) {
  const AVCodecContext* dec = ist->dec_ctx.get();
  const AVRational tb = ist->st->time_base;
  ist->dts = ist->next_dts;
  switch (dec->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (dec->sample_rate != 0) {
        ist->next_dts += static_cast<std::int64_t>(AV_TIME_BASE) * dec->frame_size / dec->sample_rate;
      } else {
        ist->next_dts += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      }
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (ist->framerate.num != 0) {
        const AVRational frame_tb = av_inv_q(ist->framerate);
        // Stepping in whole frames keeps rounding from adding up. At 30000/1001 fps a next_dts of
        // 33367 µs is frame 1, and frame 2 lies at 66733 µs; adding 33367 again would give 66734.
        const std::int64_t next = ff::av_rescale_q(ist->next_dts, AV_TIME_BASE_Q, frame_tb);
        ist->next_dts = ff::av_rescale_q(next + 1, frame_tb, AV_TIME_BASE_Q);
      } else if (pkt->duration != 0) {
        ist->next_dts += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      } else {
        ist->next_dts += FrameDurationFromRate(ist);
      }
      break;
    default:
      break;
  }
  // Without decoding there is no separate presentation time to predict, so the PTS clock follows
  // the DTS clock.
  ist->pts = ist->dts;
  ist->next_pts = ist->next_dts;
}

// A null pkt means the input has ended and asks for one drain step. The result is 1 while there
// may be more, 0 once the decoder is drained, and negative on failure.
int TCustomFFmpeg::ProcessInputPacket(TInputStream* ist, const AVPacket* pkt, bool no_eof) {
  if (!ist->pkt) {
    ist->pkt.reset(ff::av_packet_alloc());
    if (!ist->pkt) return AVERROR(ENOMEM);
  }
  StartInputStreamClock(ist, pkt);

  if (pkt != nullptr) {
    AVPacket* avpkt = ist->pkt.get();
    ff::av_packet_unref(avpkt);
    // The working packet shares the data but has its own fields, so the caller's packet stays
    // unchanged for the stream copies below.
    const int ret = ff::av_packet_ref(avpkt, pkt);
    if (ret < 0) return ret;
    if (pkt->dts != AV_NOPTS_VALUE) {
      ist->next_dts = ist->dts = ff::av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
      // A real DTS replaces the prediction. For decoded video the PTS is left alone, since
      // reordering makes the two differ and the decoder supplies it.
      if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed) ist->next_pts = ist->pts = ist->dts;
    }
  }

  bool eof_reached = false;
  if (!DecodeInputPacket(ist, pkt, eof_reached)) return -1;
  // The filters are told of the end only after the last frame has left the decoder. With no_eof
  // the decoder is drained but the filters stay open.
  if (pkt == nullptr && ist->decoding_needed && eof_reached && !no_eof) {
    if (SendEofToFilters(ist) < 0) EngineError(TakeFilterFailure("Error marking filters as finished"));
  }
  if (!ist->decoding_needed && pkt != nullptr) AdvanceCopiedStreamClock(ist, pkt);

  for (const auto& ost : FRec.Foutput_streams) {
    if (!ost->pkt) {
      ost->pkt.reset(ff::av_packet_alloc());
      if (!ost->pkt) EngineError("av_packet_alloc() failed");
    }
    // Outputs that encode get their frames through the filters. The loop also runs for decoded
    // inputs, because one input stream can feed an encoder and a copy at once.
    if (!CheckOutputConstraints(ist, ost.get()) || ost->encoding_needed) continue;
    StreamCopyPacket(ist, ost.get(), pkt);
  }
  return eof_reached ? 0 : 1;
}

// Sends the null packet to the streams of files that have not reached their end; files marked
// eof_reached are passed over.
void TCustomFFmpeg::FlushDecoders() {
  for (const auto& ist : FRec.Finput_streams) {
    if (FRec.Finput_files[static_cast<size_t>(ist->file_index)]->eof_reached) continue;
    // A failing drain was reported by it; the end of the run goes on.
    (void)ProcessInputPacket(ist.get(), nullptr, false);
  }
}

}  // namespace steadify
