// The packet path of a run: bitstream filters, the muxing queue that holds
// packets until their file's header is written, timestamp repair and the
// interleaved write; stream copy; the finished state of the output streams.
#include <algorithm>
#include <cinttypes>
#include <climits>

#include "engine/core/ffmpeg.h"
#include "engine/run/ts_text.h"
#include "options/diag.h"
#include "options/error_text.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace steadify {
namespace {

// The length of a packet in its stream's time base: its own, else what the
// muxer would guess (one picture at the stream's frame rate, the samples
// an audio packet holds); 0 when nothing tells.
std::int64_t PacketDuration(const AVStream* st, const AVPacket* pkt) {
  if (pkt->duration > 0) return pkt->duration;
  AVCodecParameters* par = st->codecpar;
  // The frame rate is turned over to serve as the length of one picture: at 25/1 and a stream time
  // base of 1/90000, one tick of 1/25 becomes 3600.
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
    return ff::av_rescale_q(1, AVRational{st->avg_frame_rate.den, st->avg_frame_rate.num}, st->time_base);
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
    const int samples = ff::av_get_audio_frame_duration2(par, pkt->size);
    if (samples > 0) return ff::av_rescale_q(samples, AVRational{1, par->sample_rate}, st->time_base);
  }
  return 0;
}

// The stream's place after the muxer got pkt (in the stream's time base, as
// the muxer takes it). A missing DTS is the PTS when the stream has no
// reordering delay (as the muxer fills it in); a packet with neither follows
// on from the previous one.
void AdvanceMuxClock(TMuxClock& clock, const AVStream* st, const AVPacket* pkt) {
  std::int64_t dts = pkt->dts;
  if (dts == AV_NOPTS_VALUE && st->codecpar->video_delay == 0) dts = pkt->pts;
  // With neither timestamp the packet starts where the previous one ended. If that one's length
  // was unknown, end equals its dts and both share one time.
  if (dts == AV_NOPTS_VALUE) dts = clock.end;
  clock.dts = dts;
  clock.end = dts + PacketDuration(st, pkt);
}

}  // namespace

// A bitstream filter may turn one packet into none, one or several, so its output is drained after
// each send, reusing pkt, which WritePacket leaves empty. At eof the null packet makes the filter
// give up what it still holds; without a filter eof has nothing to do.
void TCustomFFmpeg::SendPacketToMuxer(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, bool eof) {
  int ret = 0;
  if (AVBSFContext* bsf = ost->bsf_ctx.get()) {
    ret = ff::av_bsf_send_packet(bsf, eof ? nullptr : pkt);
    if (ret >= 0) {
      while ((ret = ff::av_bsf_receive_packet(bsf, pkt)) >= 0) WritePacket(of, pkt, ost, false);
      // EAGAIN only says that the filter wants more input. AVERROR_EOF, the normal end of
      // draining, is let through by the test below.
      if (ret == AVERROR(EAGAIN)) ret = 0;
    }
  } else if (!eof) {
    WritePacket(of, pkt, ost, false);
  }
  if (ret < 0 && ret != AVERROR_EOF) {
    const std::string text = FormatText("Error applying bitstream filters to an output packet for stream #%d:%d.",
                                        ost->file_index, ost->index);
    if (FOpts.Fexit_on_error) EngineError(text);
    Note(llError, text);
  }
}

void TCustomFFmpeg::QueuePacketBeforeHeader(TOutputStream* ost, AVPacket* pkt) {
  // The queue may grow freely until its packets hold more than the data
  // threshold; beyond that it is bounded in packets.
  if (static_cast<int>(ost->muxing_queue.size()) >= ost->max_muxing_queue_size &&
      ost->muxing_queue_data_size + static_cast<size_t>(pkt->size) > ost->muxing_queue_data_threshold) {
    // Both limits must be passed: with a limit of 128 packets, a 129th is still taken while the
    // data stays within the threshold, and a single huge packet is taken while fewer than 128
    // wait.
    EngineErrorFmt("Too many packets buffered for output stream %d:%d.", ost->file_index, ost->st->index);
  }
  // The queue outlives this call, so the packet must own its data before it is moved. The move
  // empties pkt, which is why the size is then read from the queued packet.
  if (ff::av_packet_make_refcounted(pkt) < 0) EngineError("av_packet_make_refcounted() failed.");
  AVPacketPtr queued(ff::av_packet_alloc());
  if (!queued) EngineError("av_packet_alloc() failed.");
  ff::av_packet_move_ref(queued.get(), pkt);
  ost->muxing_queue_data_size += static_cast<size_t>(queued->size);
  ost->muxing_queue.push_back(std::move(queued));
}

void TCustomFFmpeg::TakeVideoPacketStats(TOutputStream* ost, AVPacket* pkt) {
  size_t sd_size = 0;
  const std::uint8_t* sd = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sd_size);
  // Bytes 0 to 5 are read without further checks, so shorter side data counts as absent and the
  // fields get their unknown values.
  if (sd_size < 6) sd = nullptr;
  ost->quality = sd != nullptr ? static_cast<int>(AV_RL32(sd)) : -1;
  ost->pict_type = sd != nullptr ? sd[4] : static_cast<int>(AV_PICTURE_TYPE_NONE);
  for (int i = 0; i < static_cast<int>(ost->error.size()); ++i) {
    // Each error value is 8 bytes after an 8-byte head, so the one at i = 1 needs at least 24
    // bytes and a count in byte 5 of at least 2. The rest become -1, so no value of an earlier
    // packet survives.
    const bool known = sd != nullptr && i < sd[5] && sd_size >= 8 + 8 * static_cast<size_t>(i + 1);
    ost->error[static_cast<size_t>(i)] = known ? static_cast<std::int64_t>(AV_RL64(sd + 8 + 8 * i)) : -1;
  }
  if (ost->frame_rate.num != 0 && ost->is_cfr) {
    if (pkt->duration > 0) {
      Note(llWarning, "Overriding packet duration by frame rate, this should not happen");
    }
    // Given in mux_timebase, because WritePacket rescales the packet only afterwards: 25 pictures
    // a second with a time base of 1/1000 gives 40.
    pkt->duration = ff::av_rescale_q(1, AVRational{ost->frame_rate.den, ost->frame_rate.num}, ost->mux_timebase);
  }
}

// Works in the stream's own time base, after rescaling, as last_mux_dts is kept in it. A dts later
// than its pts is settled first; the result must then still pass the check against the previous
// packet.
void TCustomFFmpeg::RepairMuxTimestamps(TOutputFile* of, const TOutputStream* ost, AVPacket* pkt) {
  AVFormatContext* s = of->ctx.get();
  const AVStream* st = ost->st;
  const AVMediaType type = st->codecpar->codec_type;
  if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
    ff::av_log(s, AV_LOG_WARNING,
               "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess\n", pkt->dts,
               pkt->pts, ost->file_index, st->index);
    // The middle one of pts, dts and the smallest dts that keeps the order.
    const std::int64_t next = ost->last_mux_dts == AV_NOPTS_VALUE ? INT64_MIN : ost->last_mux_dts + 1;
    // With pts 10 and dts 12, a last dts of 10 gives 11 and a last dts of 4 gives 10. A last dts
    // of 20 gives 12, which the order check below can still raise. For a first packet the smaller
    // of the two wins.
    pkt->pts = pkt->dts = std::max(std::min(pkt->pts, pkt->dts), std::min(std::max(pkt->pts, pkt->dts), next));
  }
  if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_SUBTITLE) ||
      pkt->dts == AV_NOPTS_VALUE || ost->last_mux_dts == AV_NOPTS_VALUE ||
      (st->codecpar->codec_id == AV_CODEC_ID_VP9 && ost->stream_copy)) {
    return;
  }
  // Despite its name this is the lowest dts accepted: after 100 it is 100 for a muxer that allows
  // equal timestamps, else 101.
  const std::int64_t max = ost->last_mux_dts + ((s->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
  if (pkt->dts >= max) return;
  int level = (max - pkt->dts > 2 || type == AVMEDIA_TYPE_VIDEO) ? AV_LOG_WARNING : AV_LOG_DEBUG;
  if (FOpts.Fexit_on_error) level = AV_LOG_ERROR;
  ff::av_log(s, level, "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
             ost->file_index, st->index, ost->last_mux_dts, pkt->dts);
  if (FOpts.Fexit_on_error) {
    ff::av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
    EngineErrorFmt("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64,
                   ost->file_index, st->index, ost->last_mux_dts, pkt->dts);
  }
  ff::av_log(s, level, "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n", max);
  // Must come before dts changes, since it compares with the old one. With a limit of 101, pts 99
  // and dts 98 both become 101, while a pts of 105 stays. An unset pts is the smallest integer,
  // fails the test and stays unset.
  if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
  pkt->dts = max;
}

void TCustomFFmpeg::ReportWriteFailure(TOutputFile* of, TOutputStream* ost, int ret) {
  const std::string text = AVErrorText("av_interleaved_write_frame()", ret) +
                           ". Please check error log message(reported by FFLogger) to find out more detail "
                           "information.";
  Note(llError, text);
  // The run winds down to the trailers, and ends as failed, saying which
  // file could not be written.
  if (FWriteError == 0) {
    // Only the first failure is kept; FinishTranscode reads a nonzero code as an unfinished run.
    FWriteError = ret;
    RecordFailure(AVErrorText(FormatText("Error writing output file #%d (%s)", ost->file_index, of->ctx->url), ret));
    KeepRunFailure(LastError());
  }
  CloseAllOutputStreams(ost, kEncoderFinished | kMuxerFinished, kEncoderFinished);
}

// Every normal return leaves pkt empty, whether it was dropped, queued or written, so callers can
// reuse it at once. A failed write is reported but does not throw.
void TCustomFFmpeg::WritePacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, bool unqueue) {
  AVFormatContext* s = of->ctx.get();
  AVStream* st = ost->st;
  const AVMediaType type = st->codecpar->codec_type;

  // Encoded video counts its pictures when it encodes them.
  if (!unqueue && !(type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
    // Packets coming back from the queue skip this block: they were counted on their way in, and a
    // second count would reach max_frames too early.
    if (ost->frame_number >= ost->max_frames) {
      ff::av_packet_unref(pkt);
      return;
    }
    ++ost->frame_number;
  }
  if (!of->header_written) {
    // The packet waits unrepaired in mux_timebase, because writing the header may still change the
    // stream's time base.
    QueuePacketBeforeHeader(ost, pkt);
    return;
  }

  if ((type == AVMEDIA_TYPE_VIDEO && FOpts.Fvideo_sync_method == TVideoSync::Drop) ||
      (type == AVMEDIA_TYPE_AUDIO && FOpts.Faudio_sync_method < 0)) {
    // Without timestamps the rescaling and the repair leave the packet alone, and last_mux_dts
    // becomes unset too.
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;
  }
  if (type == AVMEDIA_TYPE_VIDEO) TakeVideoPacketStats(ost, pkt);
  ff::av_packet_rescale_ts(pkt, ost->mux_timebase, st->time_base);
  if ((s->oformat->flags & AVFMT_NOTIMESTAMPS) == 0) RepairMuxTimestamps(of, ost, pkt);
  // Taken after the repair, so the next packet is compared with what the muxer really got, and
  // before the write, which takes over the packet and blanks it.
  ost->last_mux_dts = pkt->dts;
  AdvanceMuxClock(ost->mux_clock, st, pkt);
  ost->data_size += pkt->size;
  ++ost->packets_written;
  pkt->stream_index = ost->index;

  if (FOpts.Fdebug_ts) {
    NoteFmt(llInfo, "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
            ff::av_get_media_type_string(type), TsText(pkt->pts).c_str(), TsTimeText(pkt->pts, st->time_base).c_str(),
            TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, st->time_base).c_str(), pkt->size);
  }

  FControl.FLastWrite = ff::av_gettime_relative();
  const int ret = ff::av_interleaved_write_frame(s, pkt);
  if (ret < 0) ReportWriteFailure(of, ost, ret);
  ff::av_packet_unref(pkt);
}

bool TCustomFFmpeg::CheckOutputConstraints(const TInputStream* ist, const TOutputStream* ost) {
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
  const TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
  // source_index counts streams across all inputs: stream 1 of a file whose ist_index is 2 is
  // number 3.
  if (ost->source_index != f.ist_index + ist->st->index) return false;
  if (ost->finished) return false;
  if (of.start_time != AV_NOPTS_VALUE && ist->pts < of.start_time) return false;
  return true;
}

// Two clocks meet here: ist->pts and ist->dts are in microseconds, the packet's own times in the
// input stream's time base. Output times are shifted so that the file's start becomes zero: with a
// start of 2 s, a packet at 2.5 s leaves at 0.5 s. The input packet itself is not changed.
void TCustomFFmpeg::StreamCopyPacket(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt) {
  TOutputFile* of = FRec.Foutput_files[static_cast<size_t>(ost->file_index)].get();
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
  const std::int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
  const std::int64_t ost_start = ff::av_rescale_q(start, AV_TIME_BASE_Q, ost->mux_timebase);
  AVPacket* opkt = ost->pkt.get();
  ff::av_packet_unref(opkt);

  if (pkt == nullptr) {
    SendPacketToMuxer(of, opkt, ost, true);
    return;
  }
  // frame_number rises in WritePacket, so this test and the next apply only until a first packet
  // gets there.
  if (ost->frame_number == 0 && (pkt->flags & AV_PKT_FLAG_KEY) == 0 && !ost->copy_initial_nonkeyframes) return;

  if (ost->frame_number == 0 && !ost->copy_prior_start) {
    std::int64_t comp_start = start;
    // With copied timestamps the later of the two starts counts: 1 s asked for and an input start
    // of 3 s give 3 s.
    if (FOpts.Fcopy_ts && f.start_time != AV_NOPTS_VALUE) comp_start = std::max(start, f.start_time + f.ts_offset);
    if (pkt->pts == AV_NOPTS_VALUE ? ist->pts < comp_start
                                   : pkt->pts < ff::av_rescale_q(comp_start, AV_TIME_BASE_Q, ist->st->time_base)) {
      return;
    }
  }

  // A recording time of 5 s from a start of 2 s ends at 7 s. Closing the stream also makes
  // CheckOutputConstraints refuse it from then on.
  if (of->recording_time != INT64_MAX && ist->pts >= of->recording_time + start) {
    CloseOutputStream(ost);
    return;
  }
  if (f.recording_time != INT64_MAX) {
    std::int64_t limit = f.recording_time + (f.ctx->start_time == AV_NOPTS_VALUE ? 0 : f.ctx->start_time);
    if (FOpts.Fcopy_ts && f.start_time != AV_NOPTS_VALUE) limit += f.start_time;
    if (ist->pts >= limit) {
      CloseOutputStream(ost);
      return;
    }
  }

  if (ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) ++ost->sync_opts;

  if (ff::av_packet_ref(opkt, pkt) < 0) EngineError("av_packet_ref() failed");
  if (pkt->pts != AV_NOPTS_VALUE) {
    opkt->pts = ff::av_rescale_q(pkt->pts, ist->st->time_base, ost->mux_timebase) - ost_start;
  }
  if (pkt->dts == AV_NOPTS_VALUE) {
    opkt->dts = ff::av_rescale_q(ist->dts, AV_TIME_BASE_Q, ost->mux_timebase);
  } else if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    int duration = ff::av_get_audio_frame_duration(ist->dec_ctx.get(), pkt->size);
    if (duration == 0) duration = ist->dec_ctx->frame_size;
    // Carries the sample position from packet to packet, so coarse input times do not add jitter:
    // 1024 samples at 44100 Hz last 23.22 ms, which a millisecond time base can only store as
    // steps of 23 or 24.
    opkt->dts = ff::av_rescale_delta(ist->st->time_base, pkt->dts, AVRational{1, ist->dec_ctx->sample_rate}, duration,
                                     &ist->filter_in_rescale_delta_last, ost->mux_timebase);
    // The audio packet's pts follows its repaired dts.
    opkt->pts = opkt->dts - ost_start;
  } else {
    opkt->dts = ff::av_rescale_q(pkt->dts, ist->st->time_base, ost->mux_timebase);
  }
  // The branches above leave dts unshifted, so the start is taken off once, here; pts has already
  // had it taken off.
  opkt->dts -= ost_start;
  opkt->duration = ff::av_rescale_q(pkt->duration, ist->st->time_base, ost->mux_timebase);
  SendPacketToMuxer(of, opkt, ost, false);
}

bool TCustomFFmpeg::CheckRecordingTime(TOutputStream* ost) {
  const TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
  // Compares across time bases without rounding: at 1/25 and a limit of 2 s, ticks 0 to 49 pass
  // and tick 50 closes the stream.
  if (of.recording_time != INT64_MAX &&
      ff::av_compare_ts(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, of.recording_time,
                        AV_TIME_BASE_Q) >= 0) {
    CloseOutputStream(ost);
    return false;
  }
  return true;
}

void TCustomFFmpeg::CloseOutputStream(TOutputStream* ost) {
  TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
  ost->finished |= kEncoderFinished;
  const AVRational tb = ost->enc_ctx->time_base;
  // With shortest, the file's limit shrinks to this stream's length, and the other streams stop
  // when they reach it: 75 ticks of 1/25 give 3 s. A time base that is not set cannot be rescaled
  // and leaves the limit alone.
  if (of.shortest && tb.num > 0 && tb.den > 0) {
    const std::int64_t end = ff::av_rescale_q(ost->sync_opts - ost->first_pts, tb, AV_TIME_BASE_Q);
    of.recording_time = std::min(of.recording_time, end);
  }
}

void TCustomFFmpeg::CloseAllOutputStreams(TOutputStream* ost, TOstFinished this_stream, TOstFinished others) {
  // Bits are added, so a stream already finished stays so. A null ost matches no stream and gives
  // them all the value of others, as CheckOutputsInPlace needs.
  for (auto& other : FRec.Foutput_streams) other->finished |= other.get() == ost ? this_stream : others;
}

// Unlike CloseOutputStream, which lets the other streams run up to the same length, this ends them
// at once when shortest is set. It relies on a file's streams being adjacent: ost_index 3 with two
// streams covers entries 3 and 4.
void TCustomFFmpeg::FinishOutputStream(TOutputStream* ost) {
  const TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
  ost->finished = kEncoderFinished | kMuxerFinished;
  if (!of.shortest) return;
  for (unsigned i = 0; i < of.ctx->nb_streams; ++i) {
    FRec.Foutput_streams[static_cast<size_t>(of.ost_index) + i]->finished = kEncoderFinished | kMuxerFinished;
  }
}

}  // namespace steadify
