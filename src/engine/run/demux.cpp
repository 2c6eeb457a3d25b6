// Reading the inputs: real-time pacing, -stream_loop rewinds, the end of an
// input, and the timestamp corrections a packet gets before it is decoded.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/ffmpeg.h"
#include "engine/run/ts_text.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// A timestamp of time base tb in µs, rounded to the nearest; unknown stays
// unknown.
std::int64_t ToMicroseconds(std::int64_t ts, AVRational tb) {
  // AV_NOPTS_VALUE is INT64_MIN, and PASS_MINMAX hands that value through unscaled. Without the
  // flag an unknown time would turn into an ordinary-looking number and slip past the callers'
  // checks.
  constexpr int kRounding = AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX;
  return ff::av_rescale_q_rnd(ts, tb, AV_TIME_BASE_Q, static_cast<AVRounding>(kRounding));
}

// |delta| > threshold seconds, compared as the option's floating value.
bool Beyond(std::int64_t delta, float threshold_seconds) {
  // The limit is in µs, so a threshold of 10 gives 10000000. A delta of exactly that size is still
  // within bounds.
  const double limit = static_cast<double>(threshold_seconds) * AV_TIME_BASE;
  return static_cast<double>(delta) < -limit || static_cast<double>(delta) > limit;
}

// x + 2^bits and x - 2^bits in two's complement (0 < bits < 64), without
// signed overflow.
std::int64_t AddWrap(std::int64_t x, int bits) {
  // Unsigned addition wraps by definition, so the result can come out below x near the top of the
  // range. CorrectTimestampWrap tests for exactly that.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + (1ULL << bits));
}
std::int64_t SubWrap(std::int64_t x, int bits) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) - (1ULL << bits));
}

// Whichever of the two durations is longer is kept, with its time base.
AVRational DurationMax(std::int64_t tmp, std::int64_t* duration, AVRational tmp_time_base, AVRational time_base) {
  // Zero means that no stream has given a length yet, so the first candidate is taken. The
  // comparison works across time bases, and the caller must store the returned base together with
  // the duration, or the number loses its meaning.
  if (*duration == 0 || ff::av_compare_ts(*duration, time_base, tmp, tmp_time_base) < 0) {
    *duration = tmp;
    return tmp_time_base;
  }
  return time_base;
}

}  // namespace

// Reads the next packet into the one AVPacket the file owns, so the caller has to unref it before
// the next read. With rate_emu set, AVERROR(EAGAIN) can also mean that the packet is not due yet;
// pkt is then left as it was.
int TCustomFFmpeg::ReadInputPacket(TInputFile* f, AVPacket*& pkt) {
  if (!f->rate_emu) {
    // Without pacing, last_pts is only seeded, from the first stream whose dts is known. The loop
    // condition ends the search once it is set.
    for (int i = 0; i < f->nb_streams && f->last_pts == AV_NOPTS_VALUE; ++i) {
      const TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + i)].get();
      if (ist->dts != AV_NOPTS_VALUE) f->last_pts = ff::av_rescale(ist->dts, 1000000, AV_TIME_BASE);
    }
  } else {
    for (int i = 0; i < f->nb_streams; ++i) {
      const TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + i)].get();
      const std::int64_t pts = ff::av_rescale(ist->dts, 1000000, AV_TIME_BASE);
      if (f->last_pts == AV_NOPTS_VALUE) f->last_pts = pts;
      // Elapsed time excludes pauses. A stream started 5 s ago with 2 s paused stands at 3000000,
      // so a dts of 3200000 has to wait. One stream that is ahead holds back the whole file,
      // because av_read_frame() cannot be asked for a particular stream.
      const std::int64_t now = ff::av_gettime_relative() - ist->start - FControl.FTotalPauseTime;
      if (pts > now) return AVERROR(EAGAIN);
    }
  }
  pkt = f->pkt.get();
  return ff::av_read_frame(f->ctx.get(), pkt);
}

// Seeks back to the start and adds the pass just finished to f->duration, which
// CorrectPacketTimestamps adds to the timestamps of the next pass. A failed seek leaves duration
// and loop count untouched.
int TCustomFFmpeg::RewindInputFile(TInputFile* f, AVFormatContext* is) {
  FControl.FLastRead = ff::av_gettime_relative();
  // With stream index -1 the times are in AV_TIME_BASE units. The upper bound equals start_time,
  // so the seek may land before the start but not after it.
  const int ret = ff::avformat_seek_file(is, -1, INT64_MIN, is->start_time, is->start_time, 0);
  if (ret < 0) return ret;

  // Once an audio stream has a known sample count, only such streams are measured below, and the
  // others are skipped.
  bool has_audio = false;
  for (int i = 0; i < f->nb_streams; ++i) {
    const TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + i)].get();
    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO && ist->nb_samples != 0) has_audio = true;
  }

  // One pass lasts from the first to the last timestamp plus the length of
  // the last frame (or the last audio frame, which is exact).
  for (int i = 0; i < f->nb_streams; ++i) {
    const TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + i)].get();
    const AVCodecContext* avctx = ist->dec_ctx.get();
    const AVRational tb = ist->st->time_base;
    // One tick stands in for the last frame's length when no frame rate is known.
    std::int64_t duration = 1;
    if (has_audio) {
      if (avctx->codec_type != AVMEDIA_TYPE_AUDIO || ist->nb_samples == 0) continue;
      // For example, 1024 samples at 48000 Hz are 1920 ticks in a 1/90000 time base.
      duration = ff::av_rescale_q(ist->nb_samples, AVRational{1, avctx->sample_rate}, tb);
    } else if (ist->framerate.num != 0) {
      duration = ff::av_rescale_q(1, av_inv_q(ist->framerate), tb);
    } else if (ist->st->avg_frame_rate.num != 0) {
      duration = ff::av_rescale_q(1, av_inv_q(ist->st->avg_frame_rate), tb);
    }
    if (f->duration == 0) f->time_base = tb;
    // The spread is compared unsigned because the signed difference could overflow. Passing the
    // test also proves that the addition below fits into 64 bits. A stream without a spread
    // contributes its last frame only.
    if (ist->max_pts > ist->min_pts &&
        static_cast<std::uint64_t>(ist->max_pts) - static_cast<std::uint64_t>(ist->min_pts) <
            static_cast<std::uint64_t>(INT64_MAX - duration)) {
      // max_pts already includes the offset of earlier passes, so the spread covers all passes so
      // far. For a 10 s input the duration becomes about 10 s after the first pass and about 20 s
      // after the second.
      duration += ist->max_pts - ist->min_pts;
    }
    f->time_base = DurationMax(duration, &f->duration, tb, f->time_base);
  }
  // A negative count is not decremented and stays non-zero, so ProcessInputFile keeps looping
  // without end.
  if (f->loop > 0) --f->loop;
  return ret;
}

// Returns true while a decoder still delivers frames. ProcessInputFile then returns 0, and a later
// call, whose read fails again, resumes the drain here. False means that every decoder in use is
// empty and the file can be rewound.
bool TCustomFFmpeg::DrainBeforeLoop(TInputFile* f) {
  for (int i = 0; i < f->nb_streams; ++i) {
    TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + i)].get();
    if (!ist->decoding_needed) continue;
    // The decoder is drained one frame per step; the filters stay open
    // for the next pass.
    if (ProcessInputPacket(ist, nullptr, true) > 0) return true;
    // A drained decoder refuses new packets until it is flushed, so the next pass could not be
    // decoded without this.
    ff::avcodec_flush_buffers(ist->dec_ctx.get());
  }
  return false;
}

// Winds the file down over several calls: 0 means a decoder still had output and the caller should
// come back, AVERROR(EAGAIN) means the file is finished. eof_reached tells that last case from a
// read that is merely not due.
int TCustomFFmpeg::EndInputFile(TInputFile* f, int ret) {
  // A read the stop request aborted is the end of the input, not a fault.
  if (ret != AVERROR_EOF && !FControl.FBroken) {
    const std::string text = AVErrorText(f->ctx->url, ret);
    if (FOpts.Fexit_on_error) EngineError(text);
    Note(llError, text);
    // What the file held past this point is lost (an mp4 whose index is at
    // its end, read from a pipe, gives nothing at all): the run winds down
    // with what was read and ends as failed, as after a failed write. The
    // read watchdog's end (AVERROR_EXIT: no data within the read timeout)
    // is the end of input the settings asked for.
    if (FReadError == 0 && ret != AVERROR_EXIT) {
      // Only the first failure is kept, so later calls or other files do not replace the original
      // cause.
      FReadError = ret;
      KeepRunFailure(text);
    }
  }
  for (int i = 0; i < f->nb_streams; ++i) {
    TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + i)].get();
    if (ist->decoding_needed && ProcessInputPacket(ist, nullptr, false) > 0) return 0;
    for (const auto& ost : FRec.Foutput_streams) {
      if (ost->source_index != f->ist_index + i) continue;
      // Copied streams and subtitles do not pass through the audio and video sinks, so the end of
      // a filter graph does not reach them. They are finished here, once their source has nothing
      // left.
      if (ost->stream_copy || (ost->enc != nullptr && ost->enc->type == AVMEDIA_TYPE_SUBTITLE)) {
        FinishOutputStream(ost.get());
      }
    }
  }
  f->eof_reached = true;
  return AVERROR(EAGAIN);
}

// Called once before and once after CorrectPacketTimestamps. The second line omits next_dts and
// next_pts, since the correction leaves both unchanged.
void TCustomFFmpeg::LogDemuxedPacket(const TInputFile* f, const TInputStream* ist, const AVPacket* pkt,
                                     bool corrected) {
  const AVRational tb = ist->st->time_base;
  const char* type = ff::av_get_media_type_string(ist->dec_ctx->codec_type);
  const std::string times = FormatText(
      "pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s", TsText(pkt->pts).c_str(),
      TsTimeText(pkt->pts, tb).c_str(), TsText(pkt->dts).c_str(), TsTimeText(pkt->dts, tb).c_str(),
      TsText(f->ts_offset).c_str(), TsTimeText(f->ts_offset, AV_TIME_BASE_Q).c_str());
  if (corrected) {
    Note(llInfo, FormatText("demuxer+ffencoder -> ist_index:%d type:%s %s", f->ist_index + pkt->stream_index, type,
                            times.c_str()));
    return;
  }
  Note(llInfo, FormatText("demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s %s",
                          f->ist_index + pkt->stream_index, type, TsText(ist->next_dts).c_str(),
                          TsTimeText(ist->next_dts, AV_TIME_BASE_Q).c_str(), TsText(ist->next_pts).c_str(),
                          TsTimeText(ist->next_pts, AV_TIME_BASE_Q).c_str(), times.c_str()));
}

// Takes at most one packet through reading, correction and decoding. Returning 0 means progress,
// including a drain step or a dropped packet; AVERROR(EAGAIN) means that this file has nothing to
// give now.
int TCustomFFmpeg::ProcessInputFile(int file_index) {
  TInputFile* f = FRec.Finput_files[static_cast<size_t>(file_index)].get();
  AVFormatContext* is = f->ctx.get();
  AVPacket* pkt = nullptr;
  FControl.FLastRead = ff::av_gettime_relative();
  int ret = ReadInputPacket(f, pkt);
  if (ret == AVERROR(EAGAIN)) {
    f->eagain = true;
    return ret;
  }

  // Any failed read starts another pass while loops remain, not just the end of the file. If the
  // seek fails, its error falls through to EndInputFile.
  if (ret < 0 && f->loop != 0) {
    if (DrainBeforeLoop(f)) return 0;
    ret = RewindInputFile(f, is);
    if (ret < 0) {
      Note(llWarning, "Seek to start failed.");
    } else {
      FControl.FLastRead = ff::av_gettime_relative();
      ret = ReadInputPacket(f, pkt);
    }
    // Pacing can hold back the first packet of the new pass as well, so the rewound file may have
    // to wait.
    if (ret == AVERROR(EAGAIN)) {
      f->eagain = true;
      return ret;
    }
  }
  if (ret < 0) return EndInputFile(f, ret);

  // A packet has arrived, so what was marked as stalled gets another chance, across all files and
  // outputs.
  for (const auto& file : FRec.Finput_files) file->eagain = false;
  for (const auto& ost : FRec.Foutput_streams) ost->unavailable = false;
  if (FOpts.Fdo_pkt_dump) {
    ff::av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, FOpts.Fdo_hex_dump, is->streams[pkt->stream_index]);
  }

  // A stream that appears after opening has no TInputStream, so this must return before the lookup
  // below would pick an entry of another file or run past the end.
  if (pkt->stream_index >= f->nb_streams) {
    ReportNewStream(file_index, pkt);
    ff::av_packet_unref(pkt);
    return 0;
  }

  TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(f->ist_index + pkt->stream_index)].get();
  // Discarded streams are counted too. The packet count must be raised before
  // CorrectPacketTimestamps, which recognises a stream's first packet by a count of 1.
  ist->data_size += pkt->size;
  ist->nb_packets++;
  if (ist->discard) {
    ff::av_packet_unref(pkt);
    return 0;
  }

  if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
    const std::string text = FormatText("%s: corrupt input packet in stream %d", is->url, pkt->stream_index);
    if (FOpts.Fexit_on_error) EngineError(text);
    Note(llWarning, text);
  }

  if (FOpts.Fdebug_ts) LogDemuxedPacket(f, ist, pkt, false);
  CorrectPacketTimestamps(f, ist, pkt);
  if (FOpts.Fdebug_ts) LogDemuxedPacket(f, ist, pkt, true);

  // The heartbeat gets the corrected pts, so it has to follow the correction.
  SubtitleCanvasHeartbeat(ist, pkt->pts);
  // A decoding failure is reported where it happens and the stream goes on.
  (void)ProcessInputPacket(ist, pkt, false);
  ff::av_packet_unref(pkt);
  return 0;
}

// Moves timestamps from before a counter wrap down by 2^wrap_bits, so that they run on
// continuously into those after it. It works on the container's raw values and must therefore run
// before ts_offset is added.
void TCustomFFmpeg::CorrectTimestampWrap(TInputFile* f, TInputStream* ist, AVPacket* pkt) {
  AVFormatContext* is = f->ctx.get();
  const int wrap_bits = ist->st->pts_wrap_bits;
  if (ist->wrap_correction_done || is->start_time == AV_NOPTS_VALUE || wrap_bits >= 64) return;
  // The start is adjusted only while this stream has no predicted dts and the offset is still
  // exactly the negated container start, so an offset changed by a jump correction is left alone.
  if (ist->next_dts == AV_NOPTS_VALUE && f->ts_offset == -is->start_time &&
      (is->iformat->flags & AVFMT_TS_DISCONT) != 0) {
    // The container's start may be held down by a stream nobody reads.
    std::int64_t new_start_time = INT64_MAX;
    for (unsigned i = 0; i < is->nb_streams; ++i) {
      const AVStream* other = is->streams[i];
      if (other->discard == AVDISCARD_ALL || other->start_time == AV_NOPTS_VALUE) continue;
      new_start_time = std::min(new_start_time, ff::av_rescale_q(other->start_time, other->time_base, AV_TIME_BASE_Q));
    }
    if (new_start_time > is->start_time) {
      ff::av_log(is, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n", new_start_time - is->start_time);
      // If an unread stream starts at 1.0 s and the earliest one in use at 1.4 s, the offset goes
      // from -1000000 to -1400000 and the output begins at zero.
      f->ts_offset = -new_start_time;
    }
  }
  const std::int64_t stime = ff::av_rescale_q(is->start_time, AV_TIME_BASE_Q, ist->st->time_base);
  const std::int64_t stime2 = AddWrap(stime, wrap_bits);
  // The flag is set first and cleared again below when a value was corrected, so the check goes on
  // until a packet needs no correction.
  ist->wrap_correction_done = true;
  // A first timestamp beyond half the wrap range after the start has
  // wrapped before it.
  const std::int64_t half_way = AddWrap(stime, wrap_bits - 1);
  // With 33 bits and a start of 90000, half way is 4295057296. A dts of 8589930000 lies beyond it
  // and becomes -4592. If stime2 is not above stime, the sum itself has overflowed and nothing is
  // changed.
  if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > half_way) {
    pkt->dts = SubWrap(pkt->dts, wrap_bits);
    ist->wrap_correction_done = false;
  }
  if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > half_way) {
    pkt->pts = SubWrap(pkt->pts, wrap_bits);
    ist->wrap_correction_done = false;
  }
}

// Copies side data held by the stream to its first packet, which is how it reaches the decoder. An
// entry the packet already carries wins over the stream's. The bytes are copied because a packet
// owns and frees its side data.
void TCustomFFmpeg::AddStreamSideData(const TInputStream* ist, AVPacket* pkt) {
  const AVStream* st = ist->st;
  for (int i = 0; i < st->nb_side_data; ++i) {
    const AVPacketSideData& sd = st->side_data[i];
    if (sd.type == AV_PKT_DATA_DISPLAYMATRIX) continue;
    if (ff::av_packet_get_side_data(pkt, sd.type, nullptr) != nullptr) continue;
    std::uint8_t* dst = ff::av_packet_new_side_data(pkt, sd.type, sd.size);
    if (dst == nullptr) EngineError("av_packet_new_side_data() failed");
    std::memcpy(dst, sd.data, sd.size);
  }
}

// Handles the first packets of a stream that has no predicted dts, by comparing them with the last
// dts seen in the whole file. With last_ts at 5 s, a dts of 100 s and a threshold of 10 s, the
// offset drops by 95 s and the packet lands at 5 s.
void TCustomFFmpeg::CorrectInterStreamJump(TInputFile* f, const TInputStream* ist, AVPacket* pkt) {
  const AVRational tb = ist->st->time_base;
  const std::int64_t pkt_dts = ToMicroseconds(pkt->dts, tb);
  if (pkt_dts == AV_NOPTS_VALUE || ist->next_dts != AV_NOPTS_VALUE || FOpts.Fcopy_ts || f->last_ts == AV_NOPTS_VALUE) {
    return;
  }
  const std::int64_t delta = pkt_dts - f->last_ts;
  if (!Beyond(delta, FOpts.Fdts_delta_threshold)) return;
  f->ts_offset -= delta;
  Note(llDebug,
       FormatText("Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta, f->ts_offset));
  // The old offset is already in this packet, so it is shifted by hand; later packets get the
  // change through ts_offset.
  const std::int64_t shift = ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
  pkt->dts -= shift;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
}

// Compares the packet with the dts predicted for its own stream. The caller guarantees that both
// are known. Formats with discontinuities get a new file offset, while in others an implausible
// timestamp is made unknown.
void TCustomFFmpeg::CorrectTimestampJump(TInputFile* f, const TInputStream* ist, AVPacket* pkt, bool ts_discont) {
  const AVStream* st = ist->st;
  const AVRational tb = st->time_base;
  const std::int64_t pkt_dts = ToMicroseconds(pkt->dts, tb);
  std::int64_t delta = pkt_dts - ist->next_dts;
  if (ts_discont) {
    // Going back by more than 0.1 s counts as a jump even within the threshold: with the stream at
    // 2000000, a dts of 1850000 plus 100000 is still behind it.
    if (Beyond(delta, FOpts.Fdts_delta_threshold) || pkt_dts + AV_TIME_BASE / 10 < std::max(ist->pts, ist->dts)) {
      f->ts_offset -= delta;
      Note(llDebug, FormatText("timestamp discontinuity for stream #%d:%d (id=%d, type=%s): %" PRId64
                               ", new offset= %" PRId64,
                               ist->file_index, st->index, st->id,
                               ff::av_get_media_type_string(ist->dec_ctx->codec_type), delta, f->ts_offset));
      const std::int64_t shift = ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      pkt->dts -= shift;
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
    }
    return;
  }
  if (Beyond(delta, FOpts.Fdts_error_threshold)) {
    Note(llWarning, FormatText("DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt->dts, ist->next_dts,
                               pkt->stream_index));
    pkt->dts = AV_NOPTS_VALUE;
  }
  if (pkt->pts != AV_NOPTS_VALUE) {
    const std::int64_t pkt_pts = ToMicroseconds(pkt->pts, tb);
    // The pts is also measured against next_dts, and separately from the dts, so either one can
    // survive when the other is dropped.
    delta = pkt_pts - ist->next_dts;
    if (Beyond(delta, FOpts.Fdts_error_threshold)) {
      Note(llWarning, FormatText("PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d", pkt->pts, ist->next_dts,
                                 pkt->stream_index));
      pkt->pts = AV_NOPTS_VALUE;
    }
  }
}

// The order of steps matters: wrap on raw values, then offset, scale, jumps between streams, loop
// duration and last the jump within the stream. Each step expects its input in the form the
// previous one leaves.
void TCustomFFmpeg::CorrectPacketTimestamps(TInputFile* f, TInputStream* ist, AVPacket* pkt) {
  AVStream* st = ist->st;
  const AVRational tb = st->time_base;
  const int wrap_bits = st->pts_wrap_bits;
  const bool ts_discont = (f->ctx->iformat->flags & AVFMT_TS_DISCONT) != 0;
  const AVMediaType type = ist->dec_ctx->codec_type;
  const bool audio_or_video = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;

  CorrectTimestampWrap(f, ist, pkt);
  if (ist->nb_packets == 1) AddStreamSideData(ist, pkt);

  // Computed after CorrectTimestampWrap because that call may change ts_offset.
  const std::int64_t offset = ff::av_rescale_q(f->ts_offset, AV_TIME_BASE_Q, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  // Scaling follows the offset, so time is stretched from the shifted zero point and not from the
  // container's start.
  if (ist->ts_scale != 1.0) {
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llrint(static_cast<double>(pkt->pts) * ist->ts_scale);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llrint(static_cast<double>(pkt->dts) * ist->ts_scale);
  }

  // A jump between the streams of a file that announces discontinuities
  // (e.g. MPEG-TS) moves the whole file.
  if (audio_or_video && ts_discont) CorrectInterStreamJump(f, ist, pkt);

  // Later passes of a looped input follow the earlier ones.
  const std::int64_t duration = ff::av_rescale_q(f->duration, f->time_base, tb);
  if (pkt->pts != AV_NOPTS_VALUE) {
    pkt->pts += duration;
    // The range is recorded with the loop duration included. RewindInputFile relies on this to get
    // the length of all passes together.
    ist->max_pts = std::max(pkt->pts, ist->max_pts);
    ist->min_pts = std::min(pkt->pts, ist->min_pts);
  }
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += duration;

  const std::int64_t pkt_dts = ToMicroseconds(pkt->dts, tb);
  bool disable_correction = FOpts.Fcopy_ts != 0;
  if (FOpts.Fcopy_ts && pkt_dts != AV_NOPTS_VALUE && ist->next_dts != AV_NOPTS_VALUE && ts_discont && wrap_bits < 60) {
    // With -copyts only a timestamp wrap is corrected.
    const std::int64_t wrap_dts = ToMicroseconds(AddWrap(pkt->dts, wrap_bits), tb);
    // The correction comes back on only if adding one wrap brings the dts more than ten times
    // closer to the prediction. With 33 bits at 90 kHz the range is about 95443.7 s: for a
    // prediction of 95440 s and a dts of 0 the distances are 3.7 s and 95440 s, so it is a wrap.
    if (std::llabs(wrap_dts - ist->next_dts) < std::llabs(pkt_dts - ist->next_dts) / 10) disable_correction = false;
  }
  if (audio_or_video && pkt_dts != AV_NOPTS_VALUE && ist->next_dts != AV_NOPTS_VALUE && !disable_correction) {
    CorrectTimestampJump(f, ist, pkt, ts_discont);
  }

  // Checked again because CorrectTimestampJump may have cleared the dts. The stored value is the
  // reference for CorrectInterStreamJump when another stream starts.
  if (pkt->dts != AV_NOPTS_VALUE) f->last_ts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
}

}  // namespace steadify
