// The periodic status report of a conversion (status line, -progress block,
// progress event) and the statistics logged at the end of a run.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "engine/control/progress_snapshot.h"
#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// The sentinel the report starts its time from; it stays when no stream
// has an end time yet.
constexpr std::int64_t kNoStreamTime = INT64_MIN + 1;

// Takes the squared error as a fraction of the largest possible one: 0.001 gives 30 dB, and no
// error at all gives infinity.
double Psnr(double d) { return -10.0 * std::log10(d); }

AVMediaType MediaType(const TOutputStream& ost) {
  // The encoder's type wins; a stream without an encoder context falls back to the parameters of
  // its output stream.
  if (ost.enc_ctx) return ost.enc_ctx->codec_type;
  return ost.st != nullptr ? ost.st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

const char* MediaTypeName(AVMediaType type) {
  const char* name = ff::av_get_media_type_string(type);
  return name != nullptr ? name : "unknown";
}

// The bytes written to the first output so far, or -1 when unknown.
std::int64_t OutputSize(const std::vector<std::unique_ptr<TOutputFile>>& files) {
  if (files.empty() || !files.front()->ctx) return -1;
  // A muxer without a file of its own (AVFMT_NOFILE) has no size.
  AVIOContext* pb = files.front()->ctx->pb;
  if (pb == nullptr) return -1;
  const std::int64_t size = ff::avio_size(pb);
  // An output that cannot tell its size, such as a pipe, yields zero or an error code; the current
  // write position is used instead.
  return size > 0 ? size : ff::avio_seek(pb, 0, SEEK_CUR);
}

// The PSNR of a video stream (Y, U, V and all): from the last packet's
// errors, or at the end of the run from the encoder's totals.
std::array<double, 4> StreamPsnr(const TOutputStream& ost, const AVCodecContext& enc, int frame_number,
                                 bool is_last) {
  std::array<double, 4> psnr{};
  double error_sum = 0;
  double scale_sum = 0;
  for (int j = 0; j < 3; ++j) {
    double error = 0;
    // The error of a plane whose samples are all off by 255. For 1920x1080 that is 2073600 * 65025
    // = 134835840000.
    double scale = enc.width * enc.height * 255.0 * 255.0;
    if (is_last) {
      error = static_cast<double>(enc.error[j]);
      // The encoder's totals cover the whole run, so the scale has to cover as many frames.
      scale *= frame_number;
    } else {
      error = static_cast<double>(ost.error[static_cast<size_t>(j)]);
    }
    // A chroma plane counts as a quarter of the luma samples, as in 4:2:0.
    if (j != 0) scale /= 4;
    error_sum += error;
    scale_sum += scale;
    psnr[static_cast<size_t>(j)] = Psnr(error / scale);
  }
  // Computed from the summed errors over the summed scales (1 + 1/4 + 1/4 = 1.5 luma planes), not
  // as the mean of the three dB values.
  psnr[3] = Psnr(error_sum / scale_sum);
  return psnr;
}

// A video stream's part of the status line and of the -progress block.
std::string LineItems(const TProgressSnapshot& s, const TProgressVideo& v) {
  if (!v.main) return FormatText("q=%2.1f ", v.q);
  // The precision switches at 9.95 to hold the field at three characters: 9.94 prints as "9.9" and
  // 9.96 as " 10", where one decimal would give "10.0".
  std::string line = FormatText("frame=%5d fps=%3.*f q=%3.1f ", s.frame_number, s.fps < 9.95 ? 1 : 0, s.fps, v.q);
  // Without a histogram or PSNR the L lands right before the size, so the last line reads
  // "Lsize=".
  if (s.is_last) line += "L";
  line += v.qp_histogram;
  if (v.has_psnr) {
    line += "PSNR=";
    for (size_t j = 0; j < 3; ++j) line += FormatText("%c:%2.2f ", "YUV"[j], v.psnr[j]);
    line += FormatText("*:%2.2f ", v.psnr[3]);
  }
  return line;
}

std::string BlockItems(const TProgressSnapshot& s, const TProgressVideo& v) {
  // Frame count and fps are given once, by the main video stream; further ones add only their q,
  // under a key made of file and stream index.
  if (!v.main) return FormatText("stream_%d_%d_q=%.1f\n", v.file_index, v.index, v.q);
  std::string block =
      FormatText("frame=%d\nfps=%.2f\nstream_%d_%d_q=%.1f\n", s.frame_number, s.fps, v.file_index, v.index, v.q);
  if (v.has_psnr) {
    for (size_t j = 0; j < 3; ++j) {
      block += FormatText("stream_%d_%d_psnr_%c=%2.2f\n", v.file_index, v.index, "yuv"[j], v.psnr[j]);
    }
    block += FormatText("stream_%d_%d_psnr_all=%2.2f\n", v.file_index, v.index, v.psnr[3]);
  }
  return block;
}

// The output time split for display (of |pts|).
struct TClockTime {
  int hours = 0;
  int mins = 0;
  int secs = 0;
  int us = 0;
};

TClockTime SplitTime(std::int64_t pts) {
  // AV_NOPTS_VALUE is the smallest 64-bit integer and has no positive counterpart, so it must not
  // reach llabs. The sign is lost here; callers print it themselves.
  const std::int64_t abs_pts = pts != AV_NOPTS_VALUE ? std::llabs(pts) : 0;
  const std::int64_t total_secs = abs_pts / 1000000;
  // 3723456789 microseconds are 3723 whole seconds, which split into 1 h, 2 min, 3 s and 456789
  // us. Hours do not wrap at 24.
  return {static_cast<int>(total_secs / 3600), static_cast<int>((total_secs / 60) % 60),
          static_cast<int>(total_secs % 60), static_cast<int>(abs_pts % 1000000)};
}

}  // namespace

std::string FormatStatusLine(const TProgressSnapshot& s, bool without_speed) {
  std::string line;
  for (const TProgressVideo& v : s.video) line += LineItems(s, v);
  if (s.total_size < 0) {
    line += "size=N/A time=";
  } else {
    line += FormatText("size=%8.0fkB time=", static_cast<double>(s.total_size) / 1024);
  }
  if (s.pts == AV_NOPTS_VALUE) {
    line += "N/A ";
  } else {
    const TClockTime c = SplitTime(s.pts);
    if (s.pts < 0) line += "-";
    // Microseconds are cut to milliseconds, not rounded: 456789 gives 456, and 999999 gives 999
    // rather than a four-digit 1000.
    line += FormatText("%02d:%02d:%02d.%03d ", c.hours, c.mins, c.secs, c.us * 1000 / 1000000);
  }
  // A negative bitrate, size or speed stands for an unknown value throughout both formats.
  line += s.bitrate < 0 ? std::string("bitrate=N/A") : FormatText("bitrate=%6.1fkbits/s", s.bitrate);
  if (s.dup != 0 || s.drop != 0) line += FormatText(" dup=%d drop=%d", s.dup, s.drop);
  if (without_speed) return line;
  line += s.speed < 0 ? std::string(" speed=N/A") : FormatText(" speed=%4.3gx", s.speed);
  return line;
}

std::string FormatProgressBlock(const TProgressSnapshot& s) {
  std::string block;
  for (const TProgressVideo& v : s.video) block += BlockItems(s, v);
  block += s.bitrate < 0 ? std::string("bitrate=N/A\n") : FormatText("bitrate=%6.1fkbits/s\n", s.bitrate);
  block += s.total_size < 0 ? std::string("total_size=N/A\n") : FormatText("total_size=%" PRId64 "\n", s.total_size);
  if (s.pts == AV_NOPTS_VALUE) {
    block += "out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\n";
  } else {
    // out_time_ms carries microseconds too, as readers of the block expect.
    const TClockTime c = SplitTime(s.pts);
    block += FormatText("out_time_us=%" PRId64 "\nout_time_ms=%" PRId64 "\n", s.pts, s.pts);
    // The two raw values above carry their own sign, while the split time needs it put in front.
    block += FormatText("out_time=%s%02d:%02d:%02d.%06d\n", s.pts < 0 ? "-" : "", c.hours, c.mins, c.secs, c.us);
  }
  block += FormatText("dup_frames=%d\ndrop_frames=%d\n", s.dup, s.drop);
  block += s.speed < 0 ? std::string("speed=N/A\n") : FormatText("speed=%4.3gx\n", s.speed);
  // Stays the last key, so that a reader can take it as the end of one block.
  block += s.is_last ? "progress=end\n" : "progress=continue\n";
  return block;
}

std::int64_t TCustomFFmpeg::Now() const { return FReport.FClock ? FReport.FClock() : ff::av_gettime_relative(); }

TProgressVideo TCustomFFmpeg::MainVideoItems(const TOutputStream& ost, float q, int frame_number, bool is_last) {
  TProgressVideo v;
  v.file_index = ost.file_index;
  v.index = ost.index;
  v.q = q;
  v.main = true;
  if (FOpts.Fqp_hist) {
    const long qp = std::lrint(q);
    // Adds one count per snapshot, not per frame. Values outside the table are left out, among
    // them the -1 of a copied stream.
    if (qp >= 0 && qp < static_cast<long>(FCount.Fqp_histogram.size())) ++FCount.Fqp_histogram[static_cast<size_t>(qp)];
    for (size_t j = 0; j < 32; ++j) {
      const auto count = static_cast<unsigned>(FCount.Fqp_histogram[j]) + 1;
      // Each hex digit is the whole part of log2(count + 1): counts of 0, 1, 3 and 7 print as 0,
      // 1, 2 and 3.
      v.qp_histogram += FormatText("%X", static_cast<unsigned>(std::bit_width(count) - 1));
    }
  }
  const AVCodecContext* enc = ost.enc_ctx.get();
  // Before the last report a picture type must have been set on the stream; the last one works
  // from the encoder's totals and needs none.
  if (enc != nullptr && (enc->flags & AV_CODEC_FLAG_PSNR) != 0 && (ost.pict_type != 0 || is_last)) {
    v.has_psnr = true;
    v.psnr = StreamPsnr(ost, *enc, frame_number, is_last);
  }
  return v;
}

// Not a plain read: it adds to the quantiser histogram, may fix the start time for copied
// timestamps and, at the end, adds to the drop counter. Take one snapshot per report, and only
// once the report is certain to go out.
TProgressSnapshot TCustomFFmpeg::TakeProgressSnapshot(bool is_last, std::int64_t timer_start, std::int64_t cur_time) {
  TProgressSnapshot s;
  s.is_last = is_last;
  s.seconds = static_cast<double>(cur_time - timer_start) / 1000000.0;
  s.total_size = OutputSize(FRec.Foutput_files);

  std::int64_t pts = kNoStreamTime;
  bool vid = false;
  for (const auto& ost_holder : FRec.Foutput_streams) {
    TOutputStream& ost = *ost_holder;
    const bool video = MediaType(ost) == AVMEDIA_TYPE_VIDEO;
    s.q = ost.stream_copy ? -1.0f : static_cast<float>(ost.quality) / FF_QP2LAMBDA;
    // Tested before the main-stream branch below sets vid; the other way round the main stream
    // would be listed twice.
    if (vid && video) {
      TProgressVideo v;
      v.file_index = ost.file_index;
      v.index = ost.index;
      v.q = s.q;
      s.video.push_back(v);
    }
    if (!vid && video) {
      // A video stream without frames is skipped for the rest of the loop body, end time included.
      // vid stays false, so a later video stream can become the main one.
      if (ost.frame_number < 1) continue;
      s.frame_number = ost.frame_number;
      // Held at 0 for the first second, when dividing by a tiny time would give a wild figure.
      s.fps = s.seconds > 1 ? s.frame_number / s.seconds : 0;
      s.video.push_back(MainVideoItems(ost, s.q, s.frame_number, is_last));
      vid = true;
    }
    if (ost.st != nullptr) {
      if (const std::int64_t end = ff::av_stream_get_end_pts(ost.st); end != AV_NOPTS_VALUE) {
        // Brings every stream to microseconds so that they compare: 180000 at a 1/90000 time base
        // becomes 2000000.
        const std::int64_t e = ff::av_rescale_q(end, ost.st->time_base, AV_TIME_BASE_Q);
        s.duration_max = std::max(s.duration_max, e);
        pts = std::max(pts, e);
        if (FOpts.Fcopy_ts) {
          // With copied timestamps the first time above 1 becomes the base and is kept for later
          // reports. For a single stream that starts at 10000000, a later 12500000 shows as 2.5 s.
          // duration_max was updated before the subtraction and keeps the full time.
          if (FCount.Fcopy_ts_first_pts == AV_NOPTS_VALUE && pts > 1) FCount.Fcopy_ts_first_pts = pts;
          if (FCount.Fcopy_ts_first_pts != AV_NOPTS_VALUE) pts -= FCount.Fcopy_ts_first_pts;
        }
      }
    }
    // Added on the last report only; a second last report would count these drops again.
    if (is_last) FCount.Fnb_frames_drop += ost.last_dropped;
  }
  // No stream has a time yet: the time is unknown, not 2562047 hours ago.
  s.pts = pts == kNoStreamTime ? AV_NOPTS_VALUE : pts;
  const bool pts_known = s.pts != AV_NOPTS_VALUE;
  if (pts_known && s.pts != 0 && s.total_size >= 0) {
    // Bits per millisecond equal kbit/s: 1000000 bytes over 8 s give 8000000 / 8000 = 1000. Time 0
    // is kept out to avoid dividing by zero, and a negative time gives a negative rate, which
    // prints as N/A.
    s.bitrate = static_cast<double>(s.total_size) * 8 / (static_cast<double>(s.pts) / 1000.0);
  }
  // Seconds of output per second of real time: 10 s written in 4 s is 2.5x.
  if (pts_known && s.seconds != 0) s.speed = (static_cast<double>(s.pts) / 1000000) / s.seconds;
  s.dup = FCount.Fnb_frames_dup;
  s.drop = FCount.Fnb_frames_drop;
  return s;
}

void TCustomFFmpeg::ReportProgress(bool is_last, std::int64_t timer_start, std::int64_t cur_time) {
  // The last report passes even when nobody listens, because the final statistics depend on it.
  if (FOpts.Fprint_stats == 0 && !is_last && !FOpts.Fprogress_avio && !FEvents.FOnProgress) return;
  if (!is_last) {
    // -1 marks that no interval has started; the first call starts it.
    if (FCount.Flast_time == -1) FCount.Flast_time = cur_time;
    // The first report ignores the interval and waits until every output file has been dumped,
    // which keeps it from appearing among their descriptions. Later ones wait for the interval.
    if ((cur_time - FCount.Flast_time < FTiming.FReportInterval && !FCount.Ffirst_report) ||
        (FCount.Ffirst_report && FCount.Fnb_output_dumped < Fnb_output_files())) {
      return;
    }
    FCount.Flast_time = cur_time;
  }

  const TProgressSnapshot s = TakeProgressSnapshot(is_last, timer_start, cur_time);
  // Periodic lines are not logged while an event takes the numbers, but
  // each change of the dup/drop counters is.
  if ((s.dup != 0 || s.drop != 0) && FCount.FShowDupOrDrop && FEvents.FOnProgress) {
    FCount.FShowDupOrDrop = false;
    Note(llInfo, FormatStatusLine(s, true));
  }
  if (FEvents.FOnProgress) {
    // The event receives 0 for an unknown size, unlike the text formats, and fps rounded to a
    // whole number.
    FEvents.FOnProgress(this, -1, s.frame_number, static_cast<int>(std::lrint(s.fps)), s.q, static_cast<float>(s.bitrate),
                std::max<std::int64_t>(s.total_size, 0), s.duration_max, FRec.FOutputDuration);
  }
  // The last line is produced even with statistics turned off or a progress event attached.
  if ((FOpts.Fprint_stats != 0 && !FEvents.FOnProgress) || is_last) {
    const std::string line = FormatStatusLine(s);
    if (FEvents.FOnStatusLine) {
      FEvents.FOnStatusLine(line, is_last);
    } else {
      Note(llInfo, line);
    }
  }
  if (FOpts.Fprogress_avio) {
    const std::string block = FormatProgressBlock(s);
    FControl.FLastWrite = ff::av_gettime_relative();
    ff::avio_write(FOpts.Fprogress_avio.get(), reinterpret_cast<const unsigned char*>(block.data()),
                   static_cast<int>(block.size()));
    // Flushed after each block so that a reader sees it now and not when the buffer fills.
    ff::avio_flush(FOpts.Fprogress_avio.get());
    if (is_last) {
      // avio_closep closes the raw pointer, so the owner has to give it up first or it would be
      // closed twice. Its result can report an earlier write that failed.
      AVIOContext* target = FOpts.Fprogress_avio.release();
      const int ret = ff::avio_closep(&target);
      if (ret < 0) Note(llError, AVErrorText("Error closing progress log, loss of information possible", ret));
    }
  }

  // Cleared only after a report has gone out, so a call that returned early still counts as
  // waiting for the first one.
  FCount.Ffirst_report = 0;
  if (is_last) ReportFinalStats(s.total_size);
}

void TCustomFFmpeg::ReportFinalStats(std::int64_t total_size) {
  std::int64_t video_size = 0;
  std::int64_t audio_size = 0;
  std::int64_t subtitle_size = 0;
  std::int64_t other_size = 0;
  std::int64_t extra_size = 0;
  std::int64_t data_size = 0;
  bool pass1_used = true;
  for (const auto& ost : FRec.Foutput_streams) {
    switch (MediaType(*ost)) {
      case AVMEDIA_TYPE_VIDEO: video_size += ost->data_size; break;
      case AVMEDIA_TYPE_AUDIO: audio_size += ost->data_size; break;
      case AVMEDIA_TYPE_SUBTITLE: subtitle_size += ost->data_size; break;
      default: other_size += ost->data_size; break;
    }
    const int flags = ost->enc_ctx ? ost->enc_ctx->flags : 0;
    // Codec headers are summed apart from the packets and stay out of data_size, so they count
    // towards the overhead below where the file contains them.
    if (ost->enc_ctx) extra_size += ost->enc_ctx->extradata_size;
    data_size += ost->data_size;
    // Stays true only when every output stream runs a first pass and not a second. A stream
    // without an encoder has no flags and turns it false.
    if ((flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) != AV_CODEC_FLAG_PASS1) pass1_used = false;
  }

  std::string overhead = "unknown";
  // The overhead is what the container adds to the packets: 1050000 bytes for 1000000 of data is
  // 5%. An unknown size, or one below the packet total, leaves "unknown" instead of a negative
  // share.
  if (data_size != 0 && total_size > 0 && total_size >= data_size) {
    overhead = FormatText("%f%%", 100.0 * static_cast<double>(total_size - data_size) / static_cast<double>(data_size));
  }
  Note(llInfo, FormatText("video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
                          "muxing overhead: %s",
                          static_cast<double>(video_size) / 1024.0, static_cast<double>(audio_size) / 1024.0,
                          static_cast<double>(subtitle_size) / 1024.0, static_cast<double>(other_size) / 1024.0,
                          static_cast<double>(extra_size) / 1024.0, overhead.c_str()));

  for (size_t i = 0; i < FRec.Finput_files.size(); ++i) {
    const TInputFile& f = *FRec.Finput_files[i];
    Note(llVerbose, FormatText("Input file #%d (%s):", static_cast<int>(i), f.ctx ? f.ctx->url : ""));
    std::int64_t total_packets = 0;
    std::int64_t total_bytes = 0;
    for (int k = 0; k < f.nb_streams; ++k) {
      // The streams of all inputs share one array, and ist_index is where this file's part begins:
      // with ist_index 2, its stream 1 is entry 3.
      const TInputStream& ist = *FRec.Finput_streams[static_cast<size_t>(f.ist_index + k)];
      const AVMediaType type = ist.st->codecpar->codec_type;
      std::string text = FormatText("  Input stream #%d:%d (%s): %" PRId64 " packets read (%" PRId64 " bytes); ",
                                    static_cast<int>(i), k, MediaTypeName(type), ist.nb_packets, ist.data_size);
      // A stream that is not decoded shows only its packets; sample counts make sense for audio
      // alone.
      if (ist.decoding_needed) {
        text += FormatText("%" PRId64 " frames decoded", ist.frames_decoded);
        if (type == AVMEDIA_TYPE_AUDIO) text += FormatText(" (%" PRId64 " samples)", ist.samples_decoded);
        text += "; ";
      }
      Note(llVerbose, text);
      total_packets += ist.nb_packets;
      total_bytes += ist.data_size;
    }
    Note(llVerbose, FormatText("  Total: %" PRId64 " packets (%" PRId64 " bytes) demuxed", total_packets, total_bytes));
  }

  for (size_t i = 0; i < FRec.Foutput_files.size(); ++i) {
    const TOutputFile& of = *FRec.Foutput_files[i];
    Note(llVerbose, FormatText("Output file #%d (%s):", static_cast<int>(i), of.ctx ? of.ctx->url : ""));
    std::int64_t total_packets = 0;
    std::int64_t total_bytes = 0;
    // An output without a context lists no streams and reports totals of zero.
    const unsigned nb_streams = of.ctx ? of.ctx->nb_streams : 0;
    for (unsigned k = 0; k < nb_streams; ++k) {
      const TOutputStream& ost = *FRec.Foutput_streams[static_cast<size_t>(of.ost_index) + k];
      const AVMediaType type = MediaType(ost);
      std::string text =
          FormatText("  Output stream #%d:%u (%s): ", static_cast<int>(i), k, MediaTypeName(type));
      if (ost.encoding_needed) {
        text += FormatText("%" PRId64 " frames encoded", ost.frames_encoded);
        if (type == AVMEDIA_TYPE_AUDIO) text += FormatText(" (%" PRId64 " samples)", ost.samples_encoded);
        text += "; ";
      }
      text += FormatText("%" PRId64 " packets muxed (%" PRId64 " bytes); ", ost.packets_written, ost.data_size);
      Note(llVerbose, text);
      total_packets += ost.packets_written;
      total_bytes += ost.data_size;
    }
    Note(llVerbose, FormatText("  Total: %" PRId64 " packets (%" PRId64 " bytes) muxed", total_packets, total_bytes));
  }

  if (video_size + audio_size + subtitle_size + other_size + extra_size == 0) {
    std::string text = "Output file is empty, nothing was encoded";
    // The hint is dropped when all streams ran a first pass, where an empty output need not point
    // to a wrong range.
    if (!pass1_used) text += " (check -ss / -t / -frames parameters if used)";
    Note(llWarning, text);
  }
  // Entry 0 counts the frames that decoded, entry 1 the errors.
  Note(llInfo, FormatText("%" PRId64 " frames successfully decoded, %" PRId64 " decoding errors", FCount.Fdecode_error_stat[0],
                          FCount.Fdecode_error_stat[1]));
}

}  // namespace steadify
