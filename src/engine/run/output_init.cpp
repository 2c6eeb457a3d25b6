// Preparing an output stream for the run: the encoder from what its filter
// graph delivers, or the parameters of a stream copy; its bitstream filter;
// the file header once every stream of the file is ready, with the packets
// that waited for it; the SDP text of RTP outputs.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/ffmpeg.h"
#include "engine/files/fifo_io.h"
#include "engine/options/refused_option.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/option_parser.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace steadify {
namespace {

// Names of the constants a "expr:" -force_key_frames expression may use, in
// the order of TOutputStream::forced_keyframes_expr_const_values.
constexpr const char* kForcedKeyframesConstNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t",
                                                      nullptr};
// Each enumerator is the position of its name in the array above. av_expr_parse() resolves a name
// to that position, so a change to one list must be made in the other, or an expression would read
// the wrong value.
enum { kFkfN, kFkfNForced, kFkfPrevForcedN, kFkfPrevForcedT, kFkfT };

// rfind() with start position 0 can match only at the very beginning, so the text is not searched
// further; a text shorter than the prefix gives false.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Evaluates a disposition text ("default", "+forced-dub", "0", ...) as the
// stream class's flags option over `disposition`, which changes only on
// success. In this library version a stream is no options object of its own
// (its first member is its index), so the class is searched through a
// stand-in object that holds nothing but the class.
int EvalDisposition(const std::string& text, int& disposition) {
  const AVClass* stream_class = ff::av_stream_get_class();
  void* stand_in = static_cast<void*>(&stream_class);
  // AV_OPT_SEARCH_FAKE_OBJ tells the lookup that the object is only a pointer to a class pointer,
  // so nothing behind the class is read.
  const AVOption* o = ff::av_opt_find(stand_in, "disposition", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (o == nullptr) return AVERROR_OPTION_NOT_FOUND;
  // The evaluation starts from the present bits because signed parts of the text work on them.
  // With default and dub set (1 and 2, so 3), "+forced-dub" adds 0x40 and removes 2, giving 0x41;
  // a plain "forced" replaces everything and gives 0x40.
  int value = disposition;
  const int ret = ff::av_opt_eval_flags(stand_in, o, text.c_str(), &value);
  if (ret >= 0) disposition = value;
  return ret;
}

// Null for a stream without a filter graph output, or when that output has no sink context yet.
// ChooseOutputFrameRate() tests for this, while the audio and video setup hand the result straight
// to the buffersink getters and so need a configured graph.
AVFilterContext* OutputSink(const TOutputStream* ost) {
  return ost->filter != nullptr ? ost->filter->filter : nullptr;
}

// Brings a fraction to lowest terms, so 2/50 becomes 1/25; a term beyond INT_MAX would be
// approximated.
AVRational Reduced(AVRational q) {
  AVRational r{};
  ff::av_reduce(&r.num, &r.den, q.num, q.den, INT_MAX);
  return r;
}

}  // namespace

// Returns at once for a stream that is already initialized, so it can be called repeatedly. The
// frame may be null; it is used only by the video encoder setup, which takes colour and field
// properties from it.
int TCustomFFmpeg::EnsureOutputStreamInitialized(TOutputStream* ost, AVFrame* frame) {
  if (ost->initialized) return 0;
  return InitOutputStream(ost, frame);
}

// Same as above for callers that cannot hand on an error code: the text raised is the last error
// recorded on the way down.
void TCustomFFmpeg::EnsureOutputStreamInitializedOrRaise(TOutputStream* ost, AVFrame* frame) {
  if (EnsureOutputStreamInitialized(ost, frame) < 0) EngineError(LastError());
}

// Callers return the result of this directly as their own, and InitOutputStream() recognises
// failure by a negative value, so the code passed in has to be negative.
int TCustomFFmpeg::FailOutputStream(const TOutputStream* ost, int code, const std::string& cause) {
  return Fail(llError, code,
              FormatText("Error initializing output stream %d:%d -- %s", ost->file_index, ost->index, cause.c_str()));
}

// A stream that is neither encoded nor copied skips the first block and gets only its disposition
// and bitstream filter. Each step runs only if the one before it succeeded, and the first negative
// code ends the setup with the stream still marked uninitialized.
int TCustomFFmpeg::InitOutputStream(TOutputStream* ost, AVFrame* frame) {
  int ret = 0;
  if (ost->encoding_needed) {
    ret = SetupEncoder(ost, frame);
    if (ret >= 0) ret = OpenOutputEncoder(ost);
    if (ret >= 0) ret = CopyEncoderParametersToStream(ost);
  } else if (ost->stream_copy) {
    ret = SetupStreamCopy(ost);
  }
  // This comes after the setup above because both paths first take over the disposition of the
  // input stream; the user's text is then evaluated on top of it.
  if (ret >= 0) ret = ApplyOutputDisposition(ost);
  // The filter goes last since it reads the finished codec parameters and time base of the stream
  // and then replaces them with its own output values.
  if (ret >= 0) ret = InitBitstreamFilter(ost);
  if (ret < 0) return ret;

  // The flag must be set before the header check, which looks at every stream of the file
  // including this one. Otherwise the last stream to become ready would never trigger the header.
  ost->initialized = 1;
  ret = WriteHeaderIfReady(FRec.Foutput_files[static_cast<size_t>(ost->file_index)].get(), ost->file_index);
  // The header's own failure was logged with its cause.
  if (ret < 0) return FailOutputStream(ost, ret, LastError());
  return 0;
}

// Whatever the encoder reads while opening, such as the subtitle header and the option defaults,
// has to be in place before avcodec_open2(); the frame size and the leftover options can be read
// only after it.
int TCustomFFmpeg::OpenOutputEncoder(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  int ret = CopySubtitleHeader(ost);
  if (ret < 0) return ret;
  SetEncoderOptionDefaults(ost);
  ret = CheckSubtitleConversion(ost);
  if (ret < 0) return ret;

  ret = ff::avcodec_open2(enc, ost->enc, ost->encoder_opts.addr());
  // An encoder marked experimental is raised as an error at once; other failures travel back as a
  // code.
  if (ret == AVERROR_EXPERIMENTAL) EngineError("abort codec experimental");
  if (ret < 0) {
    return FailOutputStream(
        ost, ret,
        WithCause(RefusedCodecOption(ost->enc, ost->encoder_opts.get()),
                  FormatText("Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters "
                             "such as bit_rate, rate, width or height. Please check error log message(reported by "
                             "FFLogger) to find out more detail information.",
                             ost->file_index, ost->index, ff::av_get_media_type_string(enc->codec_type))));
  }
  ost->is_avcodec_opened = true;
  // Encoders without the variable frame size capability want a fixed number of samples per frame,
  // known only now that the encoder is open. The sink is told to cut its output to that size, for
  // example 1024 samples for AAC.
  if (ost->enc->type == AVMEDIA_TYPE_AUDIO && (ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0 &&
      ost->filter != nullptr && ost->filter->filter != nullptr) {
    ff::av_buffersink_set_frame_size(ost->filter->filter, static_cast<unsigned>(enc->frame_size));
  }
  FCodecs.FEncoderList.Add(ost);
  // avcodec_open2() takes the options it recognised out of the dictionary, so what remains here is
  // what the encoder did not know.
  CheckLeftoverOptions(ost->encoder_opts.get());
  // Catches a value such as 128 written where 128000 was meant. Zero means no rate was set, and
  // Codec 2 is exempt because its real rates lie below 1000 bits per second.
  if (enc->bit_rate != 0 && enc->bit_rate < 1000 && enc->codec_id != AV_CODEC_ID_CODEC2) {
    Note(llWarning, "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  }
  return 0;
}

// Hands the decoder's subtitle header to the encoder, because text encoders read their styles from
// it when they open. Without a source stream, a decoder or a header there is nothing to do, and
// that counts as success.
int TCustomFFmpeg::CopySubtitleHeader(TOutputStream* ost) {
  const TInputStream* ist = GetSourceStream(*ost);
  if (ist == nullptr || !ist->dec_ctx || ist->dec_ctx->subtitle_header == nullptr) return 0;
  AVCodecContext* enc = ost->enc_ctx.get();
  const int size = ist->dec_ctx->subtitle_header_size;
  // The context frees this buffer itself, so it must come from the library's allocator. The extra
  // zeroed byte terminates the text and is not counted in subtitle_header_size.
  enc->subtitle_header = static_cast<std::uint8_t*>(ff::av_mallocz(static_cast<size_t>(size) + 1));
  if (enc->subtitle_header == nullptr) return FailOutputStream(ost, AVERROR(ENOMEM), "av_mallocz() failed");
  std::memcpy(enc->subtitle_header, ist->dec_ctx->subtitle_header, static_cast<size_t>(size));
  enc->subtitle_header_size = size;
  return 0;
}

void TCustomFFmpeg::SetEncoderOptionDefaults(TOutputStream* ost) {
  // Flag 0 overwrites an existing entry, so mjpeg runs with one thread even if the user asked for
  // more. The test that follows then finds a value and leaves it alone.
  if (std::strcmp(ost->enc->name, "mjpeg") == 0) ff::av_dict_set(ost->encoder_opts.addr(), "threads", "1", 0);
  if (ost->encoder_opts.Value("threads") == nullptr) {
    ff::av_dict_set(ost->encoder_opts.addr(), "threads", "auto", 0);
  }
  // The encoders' own defaults are no longer public; an audio encoder that
  // kept the generic bit-rate default has none of its own.
  if (ost->enc->type == AVMEDIA_TYPE_AUDIO && ost->enc_ctx->bit_rate == 200000 &&
      ost->encoder_opts.Value("b") == nullptr && ost->encoder_opts.Value("ab") == nullptr) {
    ff::av_dict_set(ost->encoder_opts.addr(), "b", "128000", 0);
  }
}

// Compares the kinds of the two codecs, text or bitmap. SubRip to ASS passes, while DVD subtitles
// to a text format are refused. If a descriptor is missing or names neither kind, the check lets
// the stream through and leaves the decision to the encoder.
int TCustomFFmpeg::CheckSubtitleConversion(TOutputStream* ost) {
  const TInputStream* ist = GetSourceStream(*ost);
  if (ist == nullptr || !ist->dec_ctx || ost->enc->type != AVMEDIA_TYPE_SUBTITLE) return 0;
  const AVCodecDescriptor* in = ff::avcodec_descriptor_get(ist->dec_ctx->codec_id);
  const AVCodecDescriptor* out = ff::avcodec_descriptor_get(ost->enc_ctx->codec_id);
  constexpr int kKinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
  if (in != nullptr && out != nullptr && (in->props & kKinds) != 0 && (out->props & kKinds) != 0 &&
      (in->props & kKinds) != (out->props & kKinds)) {
    return FailOutputStream(ost, AVERROR_INVALIDDATA,
                            "Subtitle encoding currently only possible from text to text or bitmap to bitmap");
  }
  return 0;
}

// Runs after the encoder was opened, since opening is what fills in values such as the extradata
// that the muxer needs in the stream parameters.
int TCustomFFmpeg::CopyEncoderParametersToStream(TOutputStream* ost) {
  const TInputStream* ist = GetSourceStream(*ost);
  const AVCodecContext* enc = ost->enc_ctx.get();
  if (ff::avcodec_parameters_from_context(ost->st->codecpar, enc) < 0) {
    EngineError("Error initializing the output stream codec context.");
  }
  for (int i = 0; i < enc->nb_coded_side_data; ++i) {
    const AVPacketSideData& sd_src = enc->coded_side_data[i];
    std::uint8_t* dst = ff::av_stream_new_side_data(ost->st, sd_src.type, sd_src.size);
    if (dst == nullptr) return FailOutputStream(ost, AVERROR(ENOMEM), "av_stream_new_side_data() failed");
    std::memcpy(dst, sd_src.data, sd_src.size);
  }
  // Side data of the input follows that of the encoder, and av_stream_new_side_data() replaces an
  // entry of the same type, so the input's entry wins where both exist.
  if (ist != nullptr) {
    for (int i = 0; i < ist->st->nb_side_data; ++i) {
      const AVPacketSideData& sd = ist->st->side_data[i];
      // These properties describe the rate control buffer of the input's bitstream, which no
      // longer holds after encoding; copying them would overwrite the encoder's own.
      if (sd.type == AV_PKT_DATA_CPB_PROPERTIES) continue;
      std::uint8_t* dst = ff::av_stream_new_side_data(ost->st, sd.type, sd.size);
      if (dst == nullptr) return FailOutputStream(ost, AVERROR(ENOMEM), "av_stream_new_side_data() failed");
      std::memcpy(dst, sd.data, sd.size);
      // The graph already turned the picture upright.
      if (ist->autorotate && sd.type == AV_PKT_DATA_DISPLAYMATRIX) {
        ff::av_display_rotation_set(reinterpret_cast<int32_t*>(dst), 0);
      }
    }
  }
  // A time base already set is kept. Otherwise the encoder's serves as a hint, which the muxer may
  // still change while writing the header.
  if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0) ost->st->time_base = Reduced(enc->time_base);
  if (ost->st->duration <= 0 && ist != nullptr && ist->st->duration > 0) {
    // An estimate for the muxer, converted between time bases: 900000 ticks of 1/90000 are 10
    // seconds, which gives 250 ticks of 1/25.
    ost->st->duration = ff::av_rescale_q(ist->st->duration, ist->st->time_base, ost->st->time_base);
  }
  return 0;
}

int TCustomFFmpeg::ApplyOutputDisposition(TOutputStream* ost) {
  if (ost->disposition.empty()) return 0;
  const int ret = EvalDisposition(ost->disposition, ost->st->disposition);
  if (ret >= 0) return 0;
  Note(llError, FormatText("Invalid disposition \"%s\" for output stream #%d:%d.", ost->disposition.c_str(),
                           ost->file_index, ost->index));
  return FailOutputStream(ost, ret, "av_opt_eval_flags() failed()");
}

int TCustomFFmpeg::SetupEncoder(TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  SetEncoderTag(FRec.Foutput_files[static_cast<size_t>(ost->file_index)].get(), ost);
  // A null value deletes the key, so a rotate tag already in the metadata does not reach the
  // header of the encoded stream.
  ff::av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
  SetEncodedDisposition(ost);
  // The frame rate has to be settled before SetupVideoEncoder(), which derives the encoder's time
  // base from it.
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) ChooseOutputFrameRate(ost);

  int ret = 0;
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      ret = SetupAudioEncoder(ost);
      break;
    case AVMEDIA_TYPE_VIDEO:
      ret = SetupVideoEncoder(ost, frame);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      // Subtitle times are counted in microseconds. Where no size was given, the source's is used,
      // because bitmap subtitles are placed on a canvas of known size.
      enc->time_base = AV_TIME_BASE_Q;
      if (const TInputStream* ist = GetSourceStream(*ost); enc->width == 0 && ist != nullptr) {
        enc->width = ist->st->codecpar->width;
        enc->height = ist->st->codecpar->height;
      }
      break;
    case AVMEDIA_TYPE_DATA:
      break;
    default:
      return FailOutputStream(ost, -1, "invalid codec_type of output stream");
  }
  if (ret < 0) return ret;
  // The time base for packets until the header is written; WriteHeaderIfReady() exchanges it for
  // the stream's final one if no packet is queued by then.
  ost->mux_timebase = enc->time_base;
  return 0;
}

// With a source stream the disposition is simply inherited. Without one, as for the output of a
// complex graph, an audio or video stream becomes the default only if it is the sole stream of its
// type in the file; of two such video streams neither is marked.
void TCustomFFmpeg::SetEncodedDisposition(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (const TInputStream* ist = GetSourceStream(*ost)) {
    ost->st->disposition = ist->st->disposition;
    if (ist->dec_ctx) enc->chroma_sample_location = ist->dec_ctx->chroma_sample_location;
    return;
  }
  const AVFormatContext* oc = FRec.Foutput_files[static_cast<size_t>(ost->file_index)]->ctx.get();
  bool same_type = false;
  for (unsigned j = 0; j < oc->nb_streams; ++j) {
    const AVStream* st = oc->streams[j];
    if (st != ost->st && st->codecpar->codec_type == ost->st->codecpar->codec_type) same_type = true;
  }
  if (!same_type && (enc->codec_type == AVMEDIA_TYPE_AUDIO || enc->codec_type == AVMEDIA_TYPE_VIDEO)) {
    ost->st->disposition = AV_DISPOSITION_DEFAULT;
  }
}

// The first known rate wins, in this order: the one already set on the stream, the sink's, the
// rate held for the input stream, its r_frame_rate, then 25. The result is afterwards limited by
// the maximum and fitted to what the encoder accepts.
void TCustomFFmpeg::ChooseOutputFrameRate(TOutputStream* ost) {
  const TInputStream* ist = GetSourceStream(*ost);
  const AVFilterContext* sink = OutputSink(ost);
  if (ost->frame_rate.num == 0 && sink != nullptr) ost->frame_rate = ff::av_buffersink_get_frame_rate(sink);
  if (ist != nullptr && ost->frame_rate.num == 0) ost->frame_rate = ist->framerate;
  if (ist != nullptr && ost->frame_rate.num == 0) ost->frame_rate = ist->st->r_frame_rate;
  if (ist != nullptr && ost->frame_rate.num == 0 && ost->max_frame_rate.num == 0) {
    ost->frame_rate = AVRational{25, 1};
    Note(llWarning, FormatText("No information about the input framerate is available. Falling back to a default "
                               "value of 25fps for output stream #%d:%d. Use the -r option if you want a different "
                               "framerate.",
                               ost->file_index, ost->index));
  }
  // With a maximum of 30, a rate of 60 becomes 30 and 24 stays. The denominator is tested
  // separately because an unset 0/0 evaluates to NaN, for which the comparison is false.
  if (ost->max_frame_rate.num != 0 &&
      (av_q2d(ost->frame_rate) > av_q2d(ost->max_frame_rate) || ost->frame_rate.den == 0)) {
    ost->frame_rate = ost->max_frame_rate;
  }
  // Picks the nearest supported rate, so 29 becomes 30 from a list of 24, 25 and 30. A forced rate
  // is handed to the encoder unchanged.
  if (ost->enc->supported_framerates != nullptr && !ost->force_fps) {
    const int idx = ff::av_find_nearest_q_idx(ost->frame_rate, ost->enc->supported_framerates);
    ost->frame_rate = ost->enc->supported_framerates[idx];
  }
  // MPEG-4 stores its time resolution in 16 bits, so both terms must fit into 65535. 30000/1001
  // passes unchanged; larger terms are approximated.
  if (ost->enc_ctx->codec_id == AV_CODEC_ID_MPEG4) {
    ff::av_reduce(&ost->frame_rate.num, &ost->frame_rate.den, ost->frame_rate.num, ost->frame_rate.den, 65535);
  }
}

int TCustomFFmpeg::SetupAudioEncoder(TOutputStream* ost) {
  const TInputStream* ist = GetSourceStream(*ost);
  AVCodecContext* enc = ost->enc_ctx.get();
  const AVFilterContext* sink = OutputSink(ost);
  enc->sample_fmt = static_cast<AVSampleFormat>(ff::av_buffersink_get_format(sink));
  enc->sample_rate = ff::av_buffersink_get_sample_rate(sink);
  // The previous layout is released before the sink's is stored, since a layout with a custom
  // channel order owns allocated memory.
  UninitChannelLayout(enc->ch_layout);
  const int ret = ff::av_buffersink_get_ch_layout(sink, &enc->ch_layout);
  // The library says nothing of its own here: the last error stands as the cause.
  if (ret < 0) return FailOutputStream(ost, ret, LastError());
  if (ist != nullptr && ist->dec_ctx) {
    // The shift turns bytes into bits. A 24-bit source keeps 24 in a 32-bit sample format but is
    // limited to 16 in a 16-bit one.
    enc->bits_per_raw_sample =
        std::min(ist->dec_ctx->bits_per_raw_sample, ff::av_get_bytes_per_sample(enc->sample_fmt) << 3);
  }
  // One tick per sample by default, for example 1/48000, so timestamps count samples exactly.
  enc->time_base = ChooseEncoderTimeBase(ost, AVRational{1, enc->sample_rate});
  return 0;
}

int TCustomFFmpeg::SetupVideoEncoder(TOutputStream* ost, AVFrame* frame) {
  const TInputStream* ist = GetSourceStream(*ost);
  AVCodecContext* enc = ost->enc_ctx.get();
  AVFormatContext* oc = FRec.Foutput_files[static_cast<size_t>(ost->file_index)]->ctx.get();
  const AVFilterContext* sink = OutputSink(ost);
  // The default is the inverse of the frame rate, one tick per frame: 25/1 gives 1/25. An unknown
  // rate with numerator 0 yields a denominator of 0, and the next line then falls back to the
  // sink's time base.
  enc->time_base = ChooseEncoderTimeBase(ost, AVRational{ost->frame_rate.den, ost->frame_rate.num});
  if (enc->time_base.num == 0 || enc->time_base.den == 0) enc->time_base = ff::av_buffersink_get_time_base(sink);
  const TVideoSync vsync = FOpts.Fvideo_sync_method;
  // Below 0.001 means more than 1000 ticks per second. The warning concerns only constant frame
  // rate output, where every tick wants a frame; automatic mode counts as constant when the muxer
  // lacks the variable rate flag.
  if (av_q2d(enc->time_base) < 0.001 && vsync != TVideoSync::Passthrough &&
      (vsync == TVideoSync::Cfr || vsync == TVideoSync::VsCfr ||
       (vsync == TVideoSync::Auto && (oc->oformat->flags & AVFMT_VARIABLE_FPS) == 0))) {
    ff::av_log(oc, AV_LOG_WARNING,
               "Frame rate very high for a muxer not efficiently supporting it.\n"
               "Please consider specifying a lower framerate, a different muxer or -vsync 2\n");
  }
  enc->width = ff::av_buffersink_get_w(sink);
  enc->height = ff::av_buffersink_get_h(sink);
  // The user gives the aspect ratio of the whole picture, the encoder wants that of one pixel.
  // 16:9 at 720x576 gives 16/9 * 576/720 = 64/45. Stream and encoder receive the same value.
  enc->sample_aspect_ratio = ost->st->sample_aspect_ratio =
      ost->frame_aspect_ratio.num != 0 ? ff::av_mul_q(ost->frame_aspect_ratio, AVRational{enc->height, enc->width})
                                       : ff::av_buffersink_get_sample_aspect_ratio(sink);
  enc->pix_fmt = static_cast<AVPixelFormat>(ff::av_buffersink_get_format(sink));
  const AVCodecContext* dec = ist != nullptr ? ist->dec_ctx.get() : nullptr;
  if (dec != nullptr) {
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(enc->pix_fmt);
    enc->bits_per_raw_sample = std::min(dec->bits_per_raw_sample, desc != nullptr ? desc->comp[0].depth : 0);
  }
  // Colour properties are known only from a real filtered frame. They come late on purpose: the
  // chroma location here replaces the decoder's, which SetEncodedDisposition() had stored.
  if (frame != nullptr) {
    enc->color_range = frame->color_range;
    enc->color_primaries = frame->color_primaries;
    enc->color_trc = frame->color_trc;
    enc->colorspace = frame->colorspace;
    enc->chroma_sample_location = frame->chroma_location;
  }
  enc->framerate = ost->frame_rate;
  ost->st->avg_frame_rate = ost->frame_rate;
  // The decoder's bit depth is meaningful only if size and pixel format came through the graph
  // unchanged; in any other case the configured value replaces the one computed above.
  if (dec == nullptr || enc->width != dec->width || enc->height != dec->height || enc->pix_fmt != dec->pix_fmt) {
    enc->bits_per_raw_sample = FOpts.Fframe_bits_per_raw_sample;
  }
  SetEncoderFieldOrder(ost, frame);
  // Needs the time base chosen above, because listed key frame times are converted into it.
  return PrepareForcedKeyFrames(ost);
}

// A negative top_field_first means the user chose nothing. The order set from the option first is
// final only without a frame; with one, the frame decides, and the option acts by changing the
// frame's own flag when interlaced coding is enabled.
void TCustomFFmpeg::SetEncoderFieldOrder(TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (ost->top_field_first == 0) {
    enc->field_order = AV_FIELD_BB;
  } else if (ost->top_field_first == 1) {
    enc->field_order = AV_FIELD_TT;
  }
  if (frame == nullptr) return;
  if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) != 0 && ost->top_field_first >= 0) {
    frame->top_field_first = ost->top_field_first != 0;
  }
  if (frame->interlaced_frame) {
    if (enc->codec_id == AV_CODEC_ID_MJPEG) {
      enc->field_order = frame->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
      enc->field_order = frame->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
    }
  } else {
    enc->field_order = AV_FIELD_PROGRESSIVE;
  }
}

// Handles three forms: an expression after "expr:", whose five characters are skipped; "source",
// which needs no preparation here; and otherwise a list of times for ParseForcedKeyFrames().
int TCustomFFmpeg::PrepareForcedKeyFrames(TOutputStream* ost) {
  const std::string& forced = ost->forced_keyframes;
  if (StartsWith(forced, "expr:")) {
    AVExpr* expr = nullptr;
    const int ret = ff::av_expr_parse(&expr, forced.c_str() + 5, kForcedKeyframesConstNames, nullptr, nullptr,
                                      nullptr, nullptr, 0, nullptr);
    if (ret < 0) {
      const std::string cause = FormatText("Invalid force_key_frames expression \"%s\"", forced.c_str() + 5);
      Note(llError, cause);
      return FailOutputStream(ost, ret, cause);
    }
    // The stream takes ownership of the parsed expression, and an earlier one is released by the
    // reset.
    ost->forced_keyframes_pexpr.reset(expr);
    auto& values = ost->forced_keyframes_expr_const_values;
    values[kFkfN] = 0;
    values[kFkfNForced] = 0;
    // No key frame has been forced yet. NaN lets an expression recognise this with isnan(), which
    // 0 would not, being a valid frame number and time.
    values[kFkfPrevForcedN] = NAN;
    values[kFkfPrevForcedT] = NAN;
  } else if (!forced.empty() && !StartsWith(forced, "source")) {
    ParseForcedKeyFrames(forced, ost, ost->enc_ctx.get());
  }
  return 0;
}

// The sign of the numerator selects the source: positive is an explicit time base, negative asks
// for that of the input stream, and zero takes the caller's default. A negative value without an
// input stream also ends at the default, after a warning.
AVRational TCustomFFmpeg::ChooseEncoderTimeBase(TOutputStream* ost, AVRational default_tb) {
  if (ost->enc_timebase.num > 0) return ost->enc_timebase;
  if (ost->enc_timebase.num < 0) {
    if (const TInputStream* ist = GetSourceStream(*ost)) return ist->st->time_base;
    ff::av_log(FRec.Foutput_files[static_cast<size_t>(ost->file_index)]->ctx.get(), AV_LOG_WARNING,
               "Input stream data not available, using default time base\n");
  }
  return default_tb;
}

void TCustomFFmpeg::SetEncoderTag(TOutputFile* of, TOutputStream* ost) {
  if (ff::av_dict_get(ost->st->metadata, "encoder", nullptr, 0) != nullptr) return;
  AVFormatContext* oc = of->ctx.get();
  int format_flags = 0;
  int codec_flags = ost->enc_ctx->flags;
  // The muxer options are still plain text at this point and take effect only with the header, so
  // the flags are evaluated here into a local copy. The encoder's flags below are treated the same
  // way, starting from those already set in its context.
  if (const char* fflags = of->opts.Value("fflags")) {
    const AVOption* o = ff::av_opt_find(oc, "fflags", nullptr, 0, 0);
    if (o == nullptr) return;
    ff::av_opt_eval_flags(oc, o, fflags, &format_flags);
  }
  if (const char* flags = ost->encoder_opts.Value("flags")) {
    const AVOption* o = ff::av_opt_find(ost->enc_ctx.get(), "flags", nullptr, 0, 0);
    if (o == nullptr) return;
    ff::av_opt_eval_flags(ost->enc_ctx.get(), o, flags, &codec_flags);
  }
  // Either flag is enough to drop the library version from the tag, so that the output does not
  // differ between library versions.
  const bool bitexact = (format_flags & AVFMT_FLAG_BITEXACT) != 0 || (codec_flags & AV_CODEC_FLAG_BITEXACT) != 0;
  const std::string tag = std::string(bitexact ? "Lavc " : LIBAVCODEC_IDENT " ") + ost->enc->name;
  ff::av_dict_set(&ost->st->metadata, "encoder", tag.c_str(), 0);
}

// Turns a comma separated list into sorted timestamps in the encoder's time base. Items are times
// or "chapters" with an optional offset, which stands for the start of every chapter in the
// output. The chapters and enc->time_base must therefore be set before the call.
void TCustomFFmpeg::ParseForcedKeyFrames(const std::string& text, TOutputStream* ost, AVCodecContext* enc) {
  const AVFormatContext* oc = FRec.Foutput_files[static_cast<size_t>(ost->file_index)]->ctx.get();
  auto time_of = [this](const std::string& item) {
    try {
      return ReadTimeOption("duration", "force_key_frames", item.c_str());
    } catch (const std::runtime_error& e) {
      EngineError(e.what());
    }
  };
  std::vector<std::int64_t> pts;
  size_t pos = 0;
  while (true) {
    const size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (StartsWith(item, "chapters")) {
      // The word "chapters" is 8 characters long, and whatever follows is the offset. At 1/25, a
      // chapter starting at 90 seconds gives 2250, and an offset of -200000 microseconds moves it
      // to 2245.
      const std::int64_t offset = item.size() > 8 ? time_of(item.substr(8)) : 0;
      for (unsigned j = 0; j < oc->nb_chapters; ++j) {
        const AVChapter* c = oc->chapters[j];
        pts.push_back(ff::av_rescale_q(c->start, c->time_base, enc->time_base) +
                      ff::av_rescale_q(offset, AV_TIME_BASE_Q, enc->time_base));
      }
    } else {
      // Times are read in microseconds: 5 seconds are 5000000, which becomes 125 at a time base of
      // 1/25.
      pts.push_back(ff::av_rescale_q(time_of(item), AV_TIME_BASE_Q, enc->time_base));
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // Chapters and times may be given in any order, while the index below starts at the first entry
  // and so expects the earliest time there. Equal times are kept.
  std::sort(pts.begin(), pts.end());
  ost->forced_kf_pts = std::move(pts);
  ost->forced_kf_index = 0;
}

// The order matters: the parameters come first because the type-specific step reads the copied
// ones and the reference set, and the timing before the side data leaves the stream's time base
// ready for the bitstream filter.
int TCustomFFmpeg::SetupStreamCopy(TOutputStream* ost) {
  const TInputStream* ist = GetSourceStream(*ost);
  assert(ist != nullptr && ost->filter == nullptr);
  int ret = CopyCodecParameters(ost, ist);
  if (ret >= 0) ret = CopyStreamTiming(ost, ist);
  if (ret >= 0) ret = CopyStreamSideData(ost, ist);
  if (ret >= 0) ret = FitCopiedStreamToType(ost, ist);
  if (ret < 0) return ret;
  ost->mux_timebase = ist->st->time_base;
  return 0;
}

// Logs the bare cause as fatal before the usual failure report, which adds the file and stream
// number.
int TCustomFFmpeg::RefuseStreamCopy(const TOutputStream* ost, int code, const std::string& cause) {
  Note(llFatal, cause);
  return FailOutputStream(ost, code, cause);
}

int TCustomFFmpeg::CopyCodecParameters(TOutputStream* ost, const TInputStream* ist) {
  AVCodecParameters* par_dst = ost->st->codecpar;
  AVCodecParameters* par_src = ost->ref_par.get();
  AVCodecContext* ctx = ost->enc_ctx.get();
  const AVOutputFormat* oformat = FRec.Foutput_files[static_cast<size_t>(ost->file_index)]->ctx->oformat;
  std::uint32_t codec_tag = par_dst->codec_tag;

  // The context is never opened here. It only carries the input's parameters so that the user's
  // codec options can be applied to them before they are read back as the reference set.
  int ret = ff::avcodec_parameters_to_context(ctx, ist->st->codecpar);
  if (ret >= 0) ret = ff::av_opt_set_dict(ctx, ost->encoder_opts.addr());
  if (ret < 0) return RefuseStreamCopy(ost, ret, "Error setting up codec context options.");
  ret = ff::avcodec_parameters_from_context(par_src, ctx);
  if (ret < 0) return RefuseStreamCopy(ost, ret, "Error getting reference codec parameters.");

  // A tag already set on the output wins. The input's is kept if the muxer has no tag table, maps
  // the tag to the same codec, or has no tag for this codec. Otherwise it stays 0 and the muxer
  // chooses: H.264 tagged H264 in AVI becomes avc1 in MP4.
  if (codec_tag == 0) {
    unsigned tag_for_id = 0;
    if (oformat->codec_tag == nullptr || ff::av_codec_get_id(oformat->codec_tag, par_src->codec_tag) == par_src->codec_id ||
        !ff::av_codec_get_tag2(oformat->codec_tag, par_src->codec_id, &tag_for_id)) {
      codec_tag = par_src->codec_tag;
    }
  }
  ret = ff::avcodec_parameters_copy(par_dst, par_src);
  if (ret < 0) return RefuseStreamCopy(ost, ret, "avcodec_parameters_copy() failed");
  // The copy above overwrote the tag with the input's, so the chosen one is put back.
  par_dst->codec_tag = codec_tag;
  return 0;
}

int TCustomFFmpeg::CopyStreamTiming(TOutputStream* ost, const TInputStream* ist) {
  if (ost->frame_rate.num == 0) ost->frame_rate = ist->framerate;
  ost->st->avg_frame_rate = ost->frame_rate;
  const int ret = ff::avformat_transfer_internal_stream_timing_info(
      FRec.Foutput_files[static_cast<size_t>(ost->file_index)]->ctx->oformat, ost->st, ist->st,
      static_cast<AVTimebaseSource>(FOpts.Fcopy_tb));
  if (ret < 0) return RefuseStreamCopy(ost, ret, "avformat_transfer_internal_stream_timing_info() failed");
  // The codec time base is only a fallback for when the transfer left no valid one.
  if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0) {
    ost->st->time_base = Reduced(ff::av_stream_get_codec_timebase(ost->st));
  }
  if (ost->st->duration <= 0 && ist->st->duration > 0) {
    ost->st->duration = ff::av_rescale_q(ist->st->duration, ist->st->time_base, ost->st->time_base);
  }
  return 0;
}

int TCustomFFmpeg::CopyStreamSideData(TOutputStream* ost, const TInputStream* ist) {
  ost->st->disposition = ist->st->disposition;
  // Unlike the encoding path this copies every entry, since the bitstream they describe is passed
  // on unchanged.
  for (int i = 0; i < ist->st->nb_side_data; ++i) {
    const AVPacketSideData& sd = ist->st->side_data[i];
    std::uint8_t* dst = ff::av_stream_new_side_data(ost->st, sd.type, sd.size);
    if (dst == nullptr) return RefuseStreamCopy(ost, AVERROR(ENOMEM), "av_stream_new_side_data() failed");
    std::memcpy(dst, sd.data, sd.size);
  }
  // Must follow the loop: the new matrix of 3 by 3 integers replaces one copied from the input,
  // which would otherwise overwrite the user's angle.
  if (ost->rotate_overridden) {
    auto* sd = reinterpret_cast<int32_t*>(
        ff::av_stream_new_side_data(ost->st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
    if (sd != nullptr) ff::av_display_rotation_set(sd, -ost->rotate_override_value);
  }
  return 0;
}

// Refuses settings that need decoded frames, which a copy never produces, so that they are not
// silently ignored. Afterwards it adjusts the few fields that audio and video need; other types
// pass unchanged.
int TCustomFFmpeg::FitCopiedStreamToType(TOutputStream* ost, const TInputStream* ist) {
  AVCodecParameters* par_dst = ost->st->codecpar;
  switch (par_dst->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // 256 is the only volume setting a copied stream accepts.
      if (FOpts.Faudio_volume != 256) {
        return RefuseStreamCopy(ost, AVERROR(EINVAL),
                                "-acodec/-c:audio copy and -vol are incompatible (frames are not decoded)");
      }
      if (FEvents.FOnInputAudioHook || FEvents.FOnOutputAudioHook) {
        return RefuseStreamCopy(ost, AVERROR(EINVAL),
                                "-acodec/-c:audio copy and AudioHook are incompatible (frames are not decoded)");
      }
      // For MP3 these values are no usable block size; 1152 and 576 are the sample counts of a
      // frame. Zero marks the field as unknown for the muxer.
      if ((par_dst->block_align == 1 || par_dst->block_align == 1152 || par_dst->block_align == 576) &&
          par_dst->codec_id == AV_CODEC_ID_MP3) {
        par_dst->block_align = 0;
      }
      if (par_dst->codec_id == AV_CODEC_ID_AC3) par_dst->block_align = 0;
      return 0;
    case AVMEDIA_TYPE_VIDEO:
      if (FEvents.FOnInputVideoHook || FEvents.FOnOutputVideoHook) {
        return RefuseStreamCopy(ost, AVERROR(EINVAL),
                                "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)");
      }
      if (FEvents.FOnInputFrameHook || FEvents.FOnOutputFrameHook) {
        return RefuseStreamCopy(ost, AVERROR(EINVAL),
                                "-vcodec/-c:video copy and FrameHook are incompatible (frames are not decoded)");
      }
      if (FHooks.FPostHooks.load() != 0) {
        return RefuseStreamCopy(ost, AVERROR(EINVAL),
                                "-vcodec/-c:video copy and Preview are incompatible (frames are not decoded)");
      }
      SetCopiedAspectRatio(ost, ist);
      // For video this replaces the average rate that CopyStreamTiming() had stored.
      ost->st->avg_frame_rate = ist->st->avg_frame_rate;
      ost->st->r_frame_rate = ist->st->r_frame_rate;
      return 0;
    default:
      return 0;
  }
}

void TCustomFFmpeg::SetCopiedAspectRatio(TOutputStream* ost, const TInputStream* ist) {
  AVCodecParameters* par_dst = ost->st->codecpar;
  AVRational sar{};
  if (ost->frame_aspect_ratio.num != 0) {
    // Same conversion from picture to pixel shape as for encoding: 4:3 at 720x480 gives 4/3 *
    // 480/720 = 8/9.
    sar = ff::av_mul_q(ost->frame_aspect_ratio, AVRational{par_dst->height, par_dst->width});
    Note(llWarning, "Overriding aspect ratio with stream copy may produce invalid files");
  } else if (ist->st->sample_aspect_ratio.num != 0) {
    sar = ist->st->sample_aspect_ratio;
  } else {
    sar = ost->ref_par->sample_aspect_ratio;
  }
  // Both places must agree, because libavformat refuses to write a header when the stream and its
  // parameters differ in aspect ratio.
  ost->st->sample_aspect_ratio = par_dst->sample_aspect_ratio = sar;
}

// The parameters pass through the filter and back: the stream's go in, av_bsf_init() computes the
// result, and that returns to the stream. The header then describes the filtered packets, for
// example with extradata the filter has rewritten.
int TCustomFFmpeg::InitBitstreamFilter(TOutputStream* ost) {
  AVBSFContext* ctx = ost->bsf_ctx.get();
  if (ctx == nullptr) return 0;
  int ret = ff::avcodec_parameters_copy(ctx->par_in, ost->st->codecpar);
  if (ret < 0) return FailOutputStream(ost, ret, "avcodec_parameters_copy() failed");
  ctx->time_base_in = ost->st->time_base;
  ret = ff::av_bsf_init(ctx);
  if (ret < 0) {
    const std::string cause = FormatText("Error initializing bitstream filter: %s", ctx->filter->name);
    Note(llError, cause);
    return FailOutputStream(ost, ret, cause);
  }
  ret = ff::avcodec_parameters_copy(ost->st->codecpar, ctx->par_out);
  if (ret < 0) return FailOutputStream(ost, ret, "avcodec_parameters_copy() failed");
  ost->st->time_base = ctx->time_base_out;
  return 0;
}

// Called each time a stream becomes ready; until the last one is, it returns 0 and nothing is
// written. The streams of a file lie next to each other in the global list, starting at ost_index.
int TCustomFFmpeg::WriteHeaderIfReady(TOutputFile* of, int file_index) {
  AVFormatContext* oc = of->ctx.get();
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    if (!FRec.Foutput_streams[static_cast<size_t>(of->ost_index) + i]->initialized) return 0;
  }
  oc->interrupt_callback = FWriteCallback;
  FControl.FLastWrite = ff::av_gettime_relative();
  const int ret = ff::avformat_write_header(oc, of->opts.addr());
  if (ret < 0) {
    return Fail(llError, ret,
                WithCause(RefusedFormatOption(oc->oformat, of->opts.get()),
                          AVErrorText(FormatText("Could not write header for output file #%d (incorrect codec "
                                                 "parameters ?)",
                                                 file_index),
                                      ret)));
  }
  // Set before WriteSdp(), which gives up as long as any output file lacks this mark.
  of->header_written = 1;
  ff::av_dump_format(oc, file_index, oc->url, 1);
  ++FCount.Fnb_output_dumped;
  if (!FOpts.Fsdp_filename.empty() || FCount.Fwant_sdp) WriteSdp();

  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    TOutputStream* ost = FRec.Foutput_streams[static_cast<size_t>(of->ost_index) + i].get();
    // Nothing was converted to the muxing time base yet: the muxer's own
    // (now final) time base avoids a second rounding.
    if (ost->muxing_queue.empty()) ost->mux_timebase = ost->st->time_base;
    // Packets leave the queue in the order they arrived. Each is taken out and its size subtracted
    // before it is written, so the queue's byte count always matches what is still waiting.
    while (!ost->muxing_queue.empty()) {
      AVPacketPtr pkt = std::move(ost->muxing_queue.front());
      ost->muxing_queue.pop_front();
      ost->muxing_queue_data_size -= static_cast<size_t>(pkt->size);
      WritePacket(of, pkt.get(), ost, true);
    }
  }
  return 0;
}

// One text describes all RTP outputs together, so nothing happens until every output file has its
// header. As each header calls this again, the last one completes it.
void TCustomFFmpeg::WriteSdp() {
  std::vector<AVFormatContext*> rtp;
  for (const auto& of : FRec.Foutput_files) {
    if (!of->header_written) return;
    if (std::strcmp(of->ctx->oformat->name, "rtp") == 0) rtp.push_back(of->ctx.get());
  }
  if (rtp.empty()) return;
  // The buffer starts zeroed, so the text read from it is terminated even if nothing was written.
  std::vector<char> sdp(16384);
  ff::av_sdp_create(rtp.data(), static_cast<int>(rtp.size()), sdp.data(), static_cast<int>(sdp.size()));
  std::string text(sdp.data());
  if (FOpts.Fsdp_filename.empty()) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    // A text of nothing but white space has no first position and becomes empty instead of being
    // cut at an invalid index.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    Note(llInfo, "SDP:\n" + text);
    return;
  }
  AVIOContext* pb = nullptr;
  const char* url = FOpts.Fsdp_filename.c_str();
  // A name that is also an input file is refused before opening, since opening it for writing
  // would destroy that input.
  if (FindInputFile(url) >= 0 || OpenAvio(&pb, url, true) < 0) {
    Note(llError, FormatText("Failed to open sdp file \"%s\"", FOpts.Fsdp_filename.c_str()));
    return;
  }
  ff::avio_write(pb, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  ff::avio_closep(&pb);
  // Clearing the name keeps the file from being written a second time; a later call can then only
  // log the text.
  FOpts.Fsdp_filename.clear();
}

}  // namespace steadify
