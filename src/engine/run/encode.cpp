// Encoding: frames out of the buffer sinks, the video frame-rate conversion
// (drops and duplicates), the audio and video encoders and their drain at
// the end of a run, and the -vstats lines.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "engine/core/ffmpeg.h"
#include "engine/files/fifo_io.h"
#include "engine/run/frame_slots.h"
#include "engine/run/ts_text.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Indices into forced_keyframes_expr_const_values. av_expr_eval() finds constants by position, so
// the order must match the names the expression was parsed with.
enum { kFkfN, kFkfNForced, kFkfPrevForcedN, kFkfPrevForcedT, kFkfT };

// What a sync mode name the sink's type calls for: "audio" or "video".
const char* KindOf(AVMediaType type) { return type == AVMEDIA_TYPE_AUDIO ? "audio" : "video"; }

}  // namespace

// Empties every configured sink into its encoder. With flush set, a video sink at its end also
// gets a final do_video_out() without a picture. Failures of a sink are only logged; the return
// value reports failed allocations.
int TCustomFFmpeg::DrainFilterOutputs(bool flush) {
  for (auto& ost_holder : FRec.Foutput_streams) {
    TOutputStream* ost = ost_holder.get();
    if (ost->filter == nullptr || !FilterGraphIsConfigured(ost->filter->graph)) continue;
    TOutputFile* of = FRec.Foutput_files[static_cast<size_t>(ost->file_index)].get();
    AVFilterContext* sink = ost->filter->filter;
    const AVMediaType type = ff::av_buffersink_get_type(sink);

    // The sink's frame size comes from the audio encoder, so it opens first.
    if (type == AVMEDIA_TYPE_AUDIO) EnsureOutputStreamInitializedOrRaise(ost, nullptr);

    // Packet and frame are allocated on first use and then reused for the life of the stream.
    if (!ost->pkt) ost->pkt.reset(ff::av_packet_alloc());
    if (!ost->filtered_frame) ost->filtered_frame.reset(ff::av_frame_alloc());
    if (!ost->pkt || !ost->filtered_frame) return AVERROR(ENOMEM);
    AVFrame* filtered_frame = ost->filtered_frame.get();

    while (true) {
      // NO_REQUEST takes only what the sink already holds and does not make the graph pull more
      // input. AVERROR(EAGAIN) is thus the normal way out of this loop.
      const int ret = ff::av_buffersink_get_frame_flags(sink, filtered_frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
          Note(llWarning, AVErrorText("Error in av_buffersink_get_frame_flags()", ret));
        } else if (flush && ret == AVERROR_EOF && type == AVMEDIA_TYPE_VIDEO) {
          // The null picture lets the rate conversion settle its last slots and release the
          // picture it holds for duplicates.
          do_video_out(of, ost, nullptr);
        }
        break;
      }
      // Frames for a finished output are still pulled and dropped, otherwise they would pile up in
      // the sink.
      if (ost->finished) {
        ff::av_frame_unref(filtered_frame);
        continue;
      }
      AVCodecContext* enc = ost->enc_ctx.get();
      switch (type) {
        case AVMEDIA_TYPE_VIDEO:
          // This has to precede do_video_out(), which may open the encoder and so fix its
          // parameters. An aspect ratio set for the output takes precedence.
          if (ost->frame_aspect_ratio.num == 0) enc->sample_aspect_ratio = filtered_frame->sample_aspect_ratio;
          do_video_out(of, ost, filtered_frame);
          break;
        case AVMEDIA_TYPE_AUDIO:
          // An encoder that cannot change parameters midway would misread a frame with another
          // channel count. The frame is dropped with an error, and the inner break still leads to
          // the unref below.
          if ((enc->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE) == 0 &&
              enc->ch_layout.nb_channels != filtered_frame->ch_layout.nb_channels) {
            Note(llError,
                 "Audio filter graph output is not normalized and encoder does not support parameter "
                 "changes");
            break;
          }
          EncodeAudioFrame(of, ost, filtered_frame);
          break;
        default:
          assert(!"sinks are audio or video");
          break;
      }
      ff::av_frame_unref(filtered_frame);
    }
  }
  return 0;
}

// Rewrites frame->pts in the encoder's time base, relative to the output's start, and returns the
// same time with its fraction. Without a frame, a known pts or a configured graph it changes
// nothing and returns AV_NOPTS_VALUE as a double.
double TCustomFFmpeg::FramePtsToEncoderTimeBase(TOutputFile* of, TOutputStream* ost, AVFrame* frame) {
  double precise = static_cast<double>(AV_NOPTS_VALUE);
  AVCodecContext* enc = ost->enc_ctx.get();
  if (frame != nullptr && frame->pts != AV_NOPTS_VALUE && enc != nullptr && ost->filter != nullptr &&
      FilterGraphIsConfigured(ost->filter->graph)) {
    const std::int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
    const AVRational filter_tb = ff::av_buffersink_get_time_base(ost->filter->filter);
    // Extra precision bits keep the rounding of the later frame-slot
    // decisions stable.
    AVRational tb = enc->time_base;
    const int log2_den = std::bit_width(static_cast<unsigned>(tb.den)) - 1;
    // A time base of 1/25 gets the full 16 bits and becomes 1/1638400. For 1/90000 the logarithm
    // is 16, which leaves 13 bits and keeps the denominator below 2^30.
    const int extra_bits = std::clamp(29 - log2_den, 0, 16);
    tb.den <<= extra_bits;
    precise = static_cast<double>(ff::av_rescale_q(frame->pts, filter_tb, tb) -
                                  ff::av_rescale_q(start, AV_TIME_BASE_Q, tb));
    precise /= static_cast<double>(1 << extra_bits);
    // A nudge of 1/131072 of a tick keeps values off exact midpoints, where tiny rounding
    // differences could tip a frame into another slot.
    precise += (precise > 0 ? 1.0 : -1.0) / (1 << 17);
    // The pts may be overwritten only now, since the precise value above is derived from the
    // filter's pts.
    frame->pts = ff::av_rescale_q(frame->pts, filter_tb, enc->time_base) -
                 ff::av_rescale_q(start, AV_TIME_BASE_Q, enc->time_base);
  }
  if (FOpts.Fdebug_ts) {
    const bool known = frame != nullptr && frame->pts != AV_NOPTS_VALUE;
    const AVRational tb = enc != nullptr ? enc->time_base : AVRational{-1, -1};
    NoteFmt(llInfo, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d",
            known ? TsText(frame->pts).c_str() : "NULL", known ? TsTimeText(frame->pts, tb).c_str() : "NULL", precise,
            tb.num, tb.den);
  }
  return precise;
}

// Estimates how many encoder ticks a picture lasts; 0 means unknown. The sink's rate comes first,
// the output's rate can only shorten it, and on unfiltered runs the picture's own duration
// replaces both.
double TCustomFFmpeg::VideoFrameDuration(const TOutputStream* ost, const TInputStream* ist,
                                         const AVFrame* next_picture) const {
  const AVCodecContext* enc = ost->enc_ctx.get();
  double duration = 0;
  const AVRational sink_rate = ff::av_buffersink_get_frame_rate(ost->filter->filter);
  // At 25 frames per second and a time base of 1/50 this gives 2 ticks.
  if (sink_rate.num > 0 && sink_rate.den > 0) duration = 1 / (av_q2d(sink_rate) * av_q2d(enc->time_base));
  if (ist != nullptr && ist->st->start_time != AV_NOPTS_VALUE && ist->saw_first_ts && ost->frame_rate.num != 0) {
    const double x = 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base));
    duration = duration == 0 ? x : std::min(duration, x);
  }
  if (!ost->filters_script && !ost->filters &&
      (FRec.Ffiltergraphs.empty() || !FRec.Ffiltergraphs[0]->graph_desc) && next_picture != nullptr && ist != nullptr) {
    // A packet duration of 3600 in 1/90000 is 1 tick of 1/25. Durations that round to 0 are
    // ignored, so the estimate from the rates stands.
    const double d = std::nearbyint(static_cast<double>(next_picture->pkt_duration) * av_q2d(ist->st->time_base) /
                                    av_q2d(enc->time_base));
    if (d > 0) duration = d;
  }
  return duration;
}

// Carries the decision of PlanFrameSlots over into the stream's state and the run's counters.
// False tells do_video_out() to give up this picture entirely, without encoding it or keeping it
// for duplicates.
bool TCustomFFmpeg::ApplyFrameSlotPlan(TOutputStream* ost, const TFrameSlotPlan& plan) {
  if (plan.clipped) {
    if (plan.clip_by > 0.6) {
      NoteFmt(llVerbose, "Past duration %f too large", plan.clip_by);
    } else {
      NoteFmt(llDebug, "Clipping frame in rate conversion by %f", plan.clip_by);
    }
  }
  if (plan.skipped_initial) {
    NoteFmt(llDebug, "Not duplicating %d initial frames", static_cast<int>(plan.initial_slots));
  }
  // Both values are stored before the early return below, so an abandoned picture still moves
  // them. last_dropped is updated only when the picture goes on.
  ost->sync_opts = plan.sync_opts;
  ost->last_nb0_frames = plan.last_nb0_frames;

  // The frame lost here is the previous one, which was held back and got no slot, so the message
  // shows the pts of last_frame.
  if (plan.drop_previous) {
    ++FCount.Fnb_frames_drop;
    FCount.FShowDupOrDrop = true;
    NoteFmt(llVerbose, "*** dropping frame %d from stream %d at ts %" PRId64, ost->frame_number, ost->st->index,
            ost->last_frame ? ost->last_frame->pts : AV_NOPTS_VALUE);
  }
  if (plan.too_many) {
    NoteFmt(llError, "%d frame duplication too large, skipping", plan.copies);
    if (plan.abandon) {
      ++FCount.Fnb_frames_drop;
      return false;
    }
  } else if (plan.duplicates > 0) {
    FCount.Fnb_frames_dup += plan.duplicates;
    FCount.FShowDupOrDrop = true;
    NoteFmt(llVerbose, "*** %d dup!", plan.copies);
    if (FCount.Fnb_frames_dup > FCount.Fdup_warning) {
      NoteFmt(llWarning, "More than %d frames duplicated", FCount.Fdup_warning);
      // The limit grows tenfold with each warning, so a long run with many duplicates does not
      // flood the log.
      FCount.Fdup_warning *= 10;
    }
  }
  ost->last_dropped = plan.last_dropped;
  return true;
}

// Turns one picture from the sink into none, one or several encoded ones, so that the output
// follows its sync mode. A null next_picture flushes: only repeats of the last picture can then be
// encoded.
void TCustomFFmpeg::do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture) {
  TInputStream* ist = GetSourceStream(*ost);
  // Comes first because the timing below needs the time base of the opened encoder.
  EnsureOutputStreamInitializedOrRaise(ost, next_picture);

  TFrameSlotInput in;
  in.flushing = next_picture == nullptr;
  in.sync_ipts = FramePtsToEncoderTimeBase(of, ost, next_picture);
  in.duration = VideoFrameDuration(ost, ist, next_picture);
  in.frame_drop_threshold = FOpts.Fframe_drop_threshold;
  in.dts_delta_threshold = FOpts.Fdts_delta_threshold;
  // The sync mode is worked out from a real picture only; a flush leaves is_cfr as the last
  // picture set it.
  if (!in.flushing) {
    const bool lone_source = ist != nullptr && FRec.Finput_files[static_cast<size_t>(ist->file_index)]->nb_streams == 1 &&
                             FRec.Finput_files[static_cast<size_t>(ist->file_index)]->input_ts_offset == 0;
    const AVOutputFormat* oformat = of->ctx->oformat;
    in.vsync = ResolveVideoSync(FOpts.Fvideo_sync_method, oformat->name, oformat->flags, lone_source, FOpts.Fcopy_ts != 0);
    ost->is_cfr = in.vsync == TVideoSync::Cfr || in.vsync == TVideoSync::VsCfr;
  }
  const TFrameSlotPlan plan = PlanFrameSlots(
      in, {ost->sync_opts, ost->frame_number, ost->max_frames, ost->last_nb0_frames, ost->last_dropped});
  if (!ApplyFrameSlotPlan(ost, plan)) return;

  for (int i = 0; i < plan.nb_frames; ++i) {
    // Paused or single-stepping: no further picture is encoded until the
    // gate opens (a stepped frame closes it, even inside one drain).
    (void)FStatus.FSuspender.Pass(FControl.FBroken);
    // A stop request cuts long runs of duplicates short: the slots with i from 0 to 10 are still
    // encoded. After the break the picture is still kept below.
    if (FControl.FBroken && i > 10) {
      Note(llInfo, "break in do_video_out()");
      break;
    }
    // The first nb0_frames slots repeat the previous picture and the rest show the new one. With
    // nb_frames 3 and nb0_frames 2 the encoder gets last, last, next. If no previous picture is
    // held, the new one fills in.
    AVFrame* in_picture = i < plan.nb0_frames && ost->last_frame ? ost->last_frame.get() : next_picture;
    if (in_picture == nullptr) return;
    // sync_opts is the slot number, and EncodeVideoPicture advances it by one, so consecutive
    // copies get consecutive times.
    in_picture->pts = ost->sync_opts;
    if (!CheckRecordingTime(ost)) return;
    EncodeVideoPicture(of, ost, in_picture, i == 0);
  }

  if (next_picture != nullptr) {
    if (!ost->last_frame) ost->last_frame.reset(ff::av_frame_alloc());
    if (!ost->last_frame) EngineError("av_frame_alloc() failed");
    // av_frame_ref() needs an empty destination; without the unref the old buffers would leak. If
    // taking the reference fails, last_frame is dropped and the next call falls back to its own
    // picture.
    ff::av_frame_unref(ost->last_frame.get());
    if (ff::av_frame_ref(ost->last_frame.get(), next_picture) < 0) ost->last_frame.reset();
  } else {
    ost->last_frame.reset();
  }
}

// Asks three sources in order: the list of times, the expression, then the source's own key
// frames. They exclude each other per picture, so a hit in the list means that the expression is
// not evaluated and its counters stand still.
bool TCustomFFmpeg::IsForcedKeyFrame(TOutputStream* ost, const AVFrame* picture, bool first_copy) {
  const AVCodecContext* enc = ost->enc_ctx.get();
  // The first known pts becomes zero for the expression's t and for the logged time. The list is
  // compared with the plain pts.
  if (ost->forced_kf_ref_pts == AV_NOPTS_VALUE && picture->pts != AV_NOPTS_VALUE) {
    ost->forced_kf_ref_pts = picture->pts;
  }
  const double pts_time = picture->pts != AV_NOPTS_VALUE
                              ? static_cast<double>(picture->pts - ost->forced_kf_ref_pts) * av_q2d(enc->time_base)
                              : NAN;
  bool forced = false;
  if (ost->forced_kf_index < static_cast<int>(ost->forced_kf_pts.size()) &&
      picture->pts >= ost->forced_kf_pts[static_cast<size_t>(ost->forced_kf_index)]) {
    // At most one entry is used up per picture. If two listed times fall before the same picture,
    // the second one forces the next picture as well.
    ++ost->forced_kf_index;
    forced = true;
  } else if (ost->forced_keyframes_pexpr) {
    auto& values = ost->forced_keyframes_expr_const_values;
    values[kFkfT] = pts_time;
    const double res = ff::av_expr_eval(ost->forced_keyframes_pexpr.get(), values.data(), nullptr);
    NoteFmt(llDebug, "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f",
            values[kFkfN], values[kFkfNForced], values[kFkfPrevForcedN], values[kFkfT], values[kFkfPrevForcedT], res);
    if (res != 0) {
      forced = true;
      // The previous-forced values are set before n is raised below, so they name the picture just
      // forced, counted from the expression's starting n.
      values[kFkfPrevForcedN] = values[kFkfN];
      values[kFkfPrevForcedT] = values[kFkfT];
      values[kFkfNForced] += 1;
    }
    values[kFkfN] += 1;
  } else if (ost->forced_keyframes.rfind("source", 0) == 0 && picture->key_frame && first_copy) {
    // first_copy limits this to one key frame when the rate conversion repeats a source key frame.
    forced = true;
  }
  if (forced) NoteFmt(llDebug, "Forced keyframe at time %f", pts_time);
  return forced;
}

// Encodes one slot: picks the picture type, runs hooks and preview, sends the picture and passes
// on whatever packets come out. It then advances the slot and frame counters that do_video_out()
// relies on.
void TCustomFFmpeg::EncodeVideoPicture(TOutputFile* of, TOutputStream* ost, AVFrame* in_picture, bool first_copy) {
  AVCodecContext* enc = ost->enc_ctx.get();
  in_picture->quality = enc->global_quality;
  // The type left over from decoding is cleared, as the encoder would take it as a request. Only a
  // forced key frame sets one.
  in_picture->pict_type = AV_PICTURE_TYPE_NONE;
  if (IsForcedKeyFrame(ost, in_picture, first_copy)) in_picture->pict_type = AV_PICTURE_TYPE_I;

  // The hooks change a private copy; in_picture may be shown again as a
  // duplicate and other graph branches may share its buffers.
  AVFrame* encoded_picture = in_picture;
  const bool preview = PreviewWanted();
  if (FEvents.FOnOutputVideoHook || FEvents.FOnOutputFrameHook || preview) {
    const std::int64_t pts_us = ff::av_rescale_q(in_picture->pts, enc->time_base, AV_TIME_BASE_Q);
    bool converted = false;
    if (FEvents.FOnOutputVideoHook || FEvents.FOnOutputFrameHook) {
      // The hooks get the frame number counted from 1, since frame_number is raised only after
      // encoding.
      encoded_picture = RunOutputVideoHooks(in_picture, ost->frame_number + 1, pts_us, converted);
    }
    // The preview is painted from the hooks' result, so it shows what is about to be encoded.
    if (preview) PaintPreviewFrame(encoded_picture, converted, pts_us, ost->frame_number + 1);
  }

  if (FOpts.Fdebug_ts) {
    NoteFmt(llInfo, "encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d",
            TsText(in_picture->pts).c_str(), TsTimeText(in_picture->pts, enc->time_base).c_str(), enc->time_base.num,
            enc->time_base.den);
  }
  ++ost->frames_encoded;
  const int sent = ff::avcodec_send_frame(enc, encoded_picture);
  // The encoder holds its own reference after sending, so the hooks' copy can give up its buffers.
  // in_picture stays intact for further copies.
  if (encoded_picture != in_picture) ff::av_frame_unref(encoded_picture);
  if (sent < 0) EngineError("Video encoding failed");
  // A repeated picture must not repeat its closed captions.
  ff::av_frame_remove_side_data(in_picture, AV_FRAME_DATA_A53_CC);

  const int frame_size = ReceiveVideoPackets(of, ost);
  // Must follow ReceiveVideoPackets, which may use sync_opts as the pts of the picture just sent.
  ++ost->sync_opts;
  ++ost->frame_number;
  // A size of 0 means that the encoder kept the picture for now, so there is no packet to report.
  if (!FOpts.Fvstats_filename.empty() && frame_size != 0) WriteVideoStats(ost, frame_size);
  StepFrameEncoded();
}

// Fetches packets until the encoder asks for more input and returns the size of the last one, or 0
// if there was none.
int TCustomFFmpeg::ReceiveVideoPackets(TOutputFile* of, TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  AVPacket* pkt = ost->pkt.get();
  int frame_size = 0;
  while (true) {
    ff::av_packet_unref(pkt);
    const int ret = ff::avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR(EAGAIN)) break;
    if (ret < 0) EngineError("Video encoding failed");
    auto log_packet = [&] {
      if (!FOpts.Fdebug_ts) return;
      NoteFmt(llInfo, "encoder -> type:video pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
              TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, enc->time_base).c_str(), TsText(pkt->dts).c_str(),
              TsTimeText(pkt->dts, enc->time_base).c_str());
    };
    log_packet();
    // An encoder without delay answers with the packet of the picture just sent, so the current
    // slot is its pts. With delay, the packet may belong to an earlier picture and no guess is
    // made.
    if (pkt->pts == AV_NOPTS_VALUE && (enc->codec->capabilities & AV_CODEC_CAP_DELAY) == 0) {
      pkt->pts = ost->sync_opts;
    }
    ff::av_packet_rescale_ts(pkt, enc->time_base, ost->mux_timebase);
    log_packet();
    // The size is noted before the packet is handed to the muxer, which may not leave it as it
    // was.
    frame_size = pkt->size;
    SendPacketToMuxer(of, pkt, ost, false);
    if (ost->logfile && enc->stats_out != nullptr) std::fprintf(ost->logfile.get(), "%s", enc->stats_out);
  }
  return frame_size;
}

// Sends one block of samples and passes on the resulting packets. The hook and the preview come
// after the pts is settled and before the encoder sees the frame.
void TCustomFFmpeg::EncodeAudioFrame(TOutputFile* of, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  AVPacket* pkt = ost->pkt.get();

  (void)FramePtsToEncoderTimeBase(of, ost, frame);  // only the frame's new pts is needed
  // Checked before the counters move, so a frame past the recording time leaves no trace in them.
  if (!CheckRecordingTime(ost)) return;
  if (frame->pts == AV_NOPTS_VALUE || FOpts.Faudio_sync_method < 0) frame->pts = ost->sync_opts;
  // Holds the pts expected for the next frame, which replaces an unknown one. Adding samples works
  // with a time base of one sample: 48000 plus 1024 gives 49024.
  ost->sync_opts = frame->pts + frame->nb_samples;
  ost->samples_encoded += frame->nb_samples;
  ++ost->frames_encoded;

  if (FEvents.FOnOutputAudioHook) {
    RunAudioHook(FEvents.FOnOutputAudioHook, frame, ff::av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q),
                 enc->sample_rate, enc->ch_layout.nb_channels, enc->sample_fmt);
  }
  PreviewAudioFrame(enc, frame);

  if (FOpts.Fdebug_ts) {
    NoteFmt(llInfo, "encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d", TsText(frame->pts).c_str(),
            TsTimeText(frame->pts, enc->time_base).c_str(), enc->time_base.num, enc->time_base.den);
  }
  if (ff::avcodec_send_frame(enc, frame) < 0) EngineError("Audio encoding failed");
  while (true) {
    ff::av_packet_unref(pkt);
    const int ret = ff::avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR(EAGAIN)) break;
    if (ret < 0) EngineError("Audio encoding failed");
    ff::av_packet_rescale_ts(pkt, enc->time_base, ost->mux_timebase);
    if (FOpts.Fdebug_ts) {
      NoteFmt(llInfo, "encoder -> type:audio pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
              TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, enc->time_base).c_str(), TsText(pkt->dts).c_str(),
              TsTimeText(pkt->dts, enc->time_base).c_str());
    }
    SendPacketToMuxer(of, pkt, ost, false);
  }
}

// Drains every audio and video encoder at the end of the run and tells the muxer that each stream
// is complete. A stream that never got a frame is first opened from what its input declares, if
// the graph allows it.
void TCustomFFmpeg::FlushEncoders() {
  for (auto& ost_holder : FRec.Foutput_streams) {
    TOutputStream* ost = ost_holder.get();
    if (!ost->encoding_needed) continue;
    AVCodecContext* enc = ost->enc_ctx.get();
    TOutputFile* of = FRec.Foutput_files[static_cast<size_t>(ost->file_index)].get();

    if (!ost->initialized) {
      NoteFmt(llWarning, "Finishing stream %d:%d without any data written to it.", ost->file_index, ost->st->index);
      TFilterGraph* fg = ost->filter != nullptr ? ost->filter->graph : nullptr;
      if (fg != nullptr && !FilterGraphIsConfigured(fg)) {
        for (auto& ifilter : fg->inputs) {
          // A negative format means that no frame has set it yet, so the parameters declared in
          // the container take its place. Inputs that already know their format are left alone.
          if (ifilter->format < 0 && SetInputFilterParametersFromCodecpar(ifilter.get(), ifilter->ist->st->codecpar) < 0) {
            EngineError("av_channel_layout_copy() failed");
          }
        }
        // Without a format on every input the graph cannot be configured, so the encoder is not
        // opened and this stream is passed over.
        if (!FilterGraphHasAllInputFormats(fg)) continue;
        TFilterCallCapture capture;
        if (const int ret = ConfigureFilterGraph(fg); ret < 0) {
          Note(llError, "Error configuring filter graph");
          (void)FilterFailure(capture, fg, "Error configuring filter graph", ret);
          EngineError(TakeFilterFailure("Error configuring filter graph"));
        }
        FinishOutputStream(ost);
      }
      EnsureOutputStreamInitializedOrRaise(ost, nullptr);
    }

    if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const char* kind = KindOf(enc->codec_type);
    if (!ost->pkt) ost->pkt.reset(ff::av_packet_alloc());
    if (!ost->pkt) EngineError("av_packet_alloc() failed");
    AVPacket* pkt = ost->pkt.get();

    auto fail = [&](int code) {
      const std::string text = FormatText("%s encoding failed: %s", kind, AVErrorText("", code).c_str());
      EngineError(text);
    };
    while (true) {
      ff::av_packet_unref(pkt);
      int ret = ff::avcodec_receive_packet(enc, pkt);
      while (ret == AVERROR(EAGAIN)) {
        // The null frame switches the encoder to draining. From then on it delivers its remaining
        // packets and finally AVERROR_EOF, which is the way out of the outer loop.
        ret = ff::avcodec_send_frame(enc, nullptr);
        if (ret < 0) fail(ret);
        ret = ff::avcodec_receive_packet(enc, pkt);
      }
      if (ret < 0 && ret != AVERROR_EOF) fail(ret);
      if (ost->logfile && enc->stats_out != nullptr) std::fprintf(ost->logfile.get(), "%s", enc->stats_out);
      if (ret == AVERROR_EOF) {
        // At this point pkt is empty; the last argument marks the end of the stream for the muxer.
        SendPacketToMuxer(of, pkt, ost, true);
        break;
      }
      // Packets the muxer no longer wants are dropped, but the loop runs on until the encoder is
      // empty.
      if (ost->finished & kMuxerFinished) continue;
      ff::av_packet_rescale_ts(pkt, enc->time_base, ost->mux_timebase);
      const int pkt_size = pkt->size;
      SendPacketToMuxer(of, pkt, ost, false);
      if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !FOpts.Fvstats_filename.empty()) WriteVideoStats(ost, pkt_size);
    }
  }
}

// Appends one line per encoded picture. The file is opened on the first call and shared by all
// video streams; from version 2 on, each line names its output file and stream.
void TCustomFFmpeg::WriteVideoStats(TOutputStream* ost, int frame_size) {
  if (!FCount.Fvstats_file) {
    // stdio cannot wait for a FIFO's reader within the watchdog's reach.
    if (IsLocalFifo(FOpts.Fvstats_filename.c_str())) EngineError("fopen() failed: " + FOpts.Fvstats_filename + ": it is a FIFO");
    // Opening with "w" would empty the file, so a name that is also one of the inputs is refused
    // before fopen() is reached.
    std::FILE* f = FindInputFile(FOpts.Fvstats_filename.c_str()) >= 0 ? nullptr : std::fopen(FOpts.Fvstats_filename.c_str(), "w");
    if (f == nullptr) EngineError("fopen() failed: " + FOpts.Fvstats_filename);
    FCount.Fvstats_file.reset(f);
  }
  const AVCodecContext* enc = ost->enc_ctx.get();
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::FILE* out = FCount.Fvstats_file.get();
  const int frame_number = static_cast<int>(ost->st->nb_frames);
  // quality is kept on the encoder's lambda scale, where FF_QP2LAMBDA is 118: a value of 2360
  // prints as 20.0.
  const double q = ost->quality / static_cast<double>(FF_QP2LAMBDA);
  if (FOpts.Fvstats_version <= 1) {
    std::fprintf(out, "frame= %5d q= %2.1f ", frame_number, q);
  } else {
    std::fprintf(out, "out= %2d st= %2d frame= %5d q= %2.1f ", ost->file_index, ost->index, frame_number, q);
  }
  // A negative error means that the encoder reported none, and the flag tells whether PSNR was
  // asked for at all.
  if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR) != 0) {
    // The summed squared error is divided by the pixel count and the squared 8-bit peak. A mean
    // squared error of 100 gives 100/65025, printed as about 28.13 dB.
    const double d = static_cast<double>(ost->error[0]) / (enc->width * enc->height * 255.0 * 255.0);
    std::fprintf(out, "PSNR= %6.2f ", -10.0 * std::log10(d));
  }
  std::fprintf(out, "f_size= %6d ", frame_size);
  // The floor of 0.01 s avoids dividing by zero in the average rate while the stream has no length
  // yet.
  const double t = std::max(static_cast<double>(ff::av_stream_get_end_pts(ost->st)) * av_q2d(ost->st->time_base), 0.01);
  // Rate of this picture alone, taking one tick as its length: 5000 bytes at 1/25 are 1000 kbit/s.
  // The average below uses all data of the stream so far.
  const double bitrate = frame_size * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avg_bitrate = static_cast<double>(ost->data_size) * 8 / t / 1000.0;
  std::fprintf(out, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(ost->data_size) / 1024, t, bitrate, avg_bitrate);
  std::fprintf(out, "type= %c\n", ff::av_get_picture_type_char(static_cast<AVPictureType>(ost->pict_type)));
}

}  // namespace steadify
