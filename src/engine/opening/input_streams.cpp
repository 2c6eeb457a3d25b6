// The stream records of an opened input: per-stream options, the decoder
// and its context, the hardware-decoding choice and the channel-layout guess.
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/ffmpeg_opt.h"
#include "options/diag.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

// A number (any base strtol reads) or else a FourCC of up to four
// characters, little-endian, missing characters counting as zero.
uint32_t ParseCodecTag(const std::string& text) {
  // Base 0 also accepts hex with 0x and octal with a leading zero. Text made only of digits, such
  // as "1234", is therefore a number and not a FourCC, and an empty text gives 0.
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 0);
  if (*end == '\0') return static_cast<uint32_t>(number);
  uint32_t tag = 0;
  // "avc1" becomes 0x31637661, with the first character in the lowest byte. The cast to unsigned
  // char keeps characters above 0x7F from being sign-extended into the higher bytes.
  for (size_t i = 0; i < 4 && i < text.size(); ++i) tag |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  return tag;
}

// The -hwaccel choice of a video stream. Decoding is always done in
// software: "none" and "auto" are the names there are.
void ChooseHwAccel(TCustomFFmpegOpt& engine, TOptionsContext& o, AVFormatContext* ic, TInputStream& ist) {
  const auto note = [&engine](TLogLevel level, const std::string& text) { engine.Note(level, text); };
  AVStream* st = ist.st;
  const TSpecifierValue* accel = engine.MatchPerStream(o.hwaccels, ic, st);
  const TSpecifierValue* output_format = engine.MatchPerStream(o.hwaccel_output_formats, ic, st);
  // Without -hwaccel the stream keeps its defaults, and an output format given alone has no
  // effect.
  if (accel == nullptr) return;
  std::string name = accel->u.str;

  if (output_format == nullptr) {
    // Must be tested before the names are merged below, since "nvdec" does not get this default.
    if (name == "cuvid") {
      note(llWarning,
           "WARNING: defaulting hwaccel_output_format to cuda for compatibility with old commandlines. This "
           "behaviour is DEPRECATED and will be removed in the future. Please explicitly set "
           "\"-hwaccel_output_format cuda\".");
      ist.hwaccel_output_format = AV_PIX_FMT_CUDA;
    } else {
      ist.hwaccel_output_format = AV_PIX_FMT_NONE;
    }
  } else {
    ist.hwaccel_output_format = ff::av_get_pix_fmt(output_format->u.str.c_str());
    if (ist.hwaccel_output_format == AV_PIX_FMT_NONE) {
      note(llFatal, FormatText("Unrecognised hwaccel output format: %s", output_format->u.str.c_str()));
    }
  }

  // Both names turn into "cuda", which is neither "none" nor "auto", so they end in the engine
  // error below and its text says cuda.
  if (name == "nvdec" || name == "cuvid") name = "cuda";
  if (name == "none") {
    ist.hwaccel_id = HWACCEL_NONE;
  } else if (name == "auto") {
    ist.hwaccel_id = HWACCEL_AUTO;
  } else {
    const std::string text = FormatText("Unrecognized hwaccel: %s.\r\nSupported hwaccels:", name.c_str());
    note(llFatal, "none ");
    note(llFatal, "auto ");
    engine.EngineError(text);
  }
}

}  // namespace

const AVCodec* TCustomFFmpegOpt::FindCodecByName(const char* Name, AVMediaType type, bool Encoder) {
  const char* kind = Encoder ? "encoder" : "decoder";
  // The name is tried first as that of a particular encoder or decoder. If there is none, it is
  // taken as the name of a codec, and the library's default implementation for that codec is used.
  // An encoder request for "h264" can thus find an encoder with a different name, which the
  // verbose note reports.
  const AVCodec* codec = Encoder ? ff::avcodec_find_encoder_by_name(Name) : ff::avcodec_find_decoder_by_name(Name);
  if (codec == nullptr) {
    if (const AVCodecDescriptor* desc = ff::avcodec_descriptor_get_by_name(Name)) {
      codec = Encoder ? ff::avcodec_find_encoder(desc->id) : ff::avcodec_find_decoder(desc->id);
      if (codec != nullptr) {
        Note(llVerbose, FormatText("Matched %s \"%s\" for codec \"%s\".", kind, codec->name, desc->name));
      }
    }
  }
  // EngineErrorFmt throws, so the type test on the next line does not meet a null codec.
  if (codec == nullptr) EngineErrorFmt("Unknown %s \"%s\"", kind, Name);
  if (codec->type != type) EngineErrorFmt("Invalid %s type \"%s\"", kind, Name);
  return codec;
}

// Called twice per stream, by Build before probing and by AddInputStreamRecord afterwards. A
// forced decoder also replaces the codec id in the stream's parameters, which later steps read.
// Without a matching option the result may be null when the library has no decoder for the id, and
// callers have to allow for that.
const AVCodec* TCustomFFmpegOpt::ChooseDecoder(TOptionsContext& o, AVFormatContext* ic, AVStream* st) {
  if (const TSpecifierValue* name = MatchPerStream(o.codec_names, ic, st)) {
    const AVCodec* codec = FindCodecByName(name->u.str.c_str(), st->codecpar->codec_type, false);
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  return ff::avcodec_find_decoder(st->codecpar->codec_id);
}

void TCustomFFmpegOpt::GuessInputChannelLayout(TInputStream& ist) {
  AVChannelLayout& layout = ist.dec_ctx->ch_layout;
  // Leaves a layout alone when its order is already known or when it has more channels than the
  // limit: with a limit of 2, a six-channel stream stays unspecified.
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels > ist.guess_layout_max) return;
  AVChannelLayout guess{};
  // The guess is made in a local variable, so the stream's layout is untouched when no default
  // exists for that channel count.
  ff::av_channel_layout_default(&guess, layout.nb_channels);
  if (guess.order == AV_CHANNEL_ORDER_UNSPEC) return;  // no standard layout for that many channels
  UninitChannelLayout(layout);
  layout = guess;  // a default layout owns no memory
  char text[256] = {};
  ff::av_channel_layout_describe(&layout, text, sizeof text);
  Note(llWarning, FormatText("Guessed Channel Layout for Input Stream #%d.%d : %s", ist.file_index, ist.st->index,
                             text));
}

// Each stream goes through the same sequence: the record with its decoder, the decoder context
// filled from the stream's parameters, then the options for its media type, which write into that
// context.
void TCustomFFmpegOpt::AddInputStreams(TOptionsContext& o, AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    TInputStream& ist = AddInputStreamRecord(o, ic, ic->streams[i]);
    CreateDecoderContext(o, ic, ist);
    ApplyInputStreamTypeOptions(o, ic, ist);
    // Copies the context back into the stream's parameters, so that changes made on the context,
    // such as a guessed channel layout, show there too.
    if (ff::avcodec_parameters_from_context(ist.st->codecpar, ist.dec_ctx.get()) < 0) {
      EngineError("Error initializing the decoder context.");
    }
  }
}

TInputStream& TCustomFFmpegOpt::AddInputStreamRecord(TOptionsContext& o, AVFormatContext* ic, AVStream* st) {
  AVCodecParameters* par = st->codecpar;
  // The records are held by pointer, so the reference taken below stays good when the vector grows
  // for later streams.
  FRec.Finput_streams.push_back(std::make_unique<TInputStream>());
  TInputStream& ist = *FRec.Finput_streams.back();
  ist.st = st;
  // The file's own record is added after its streams, so the present count is already this file's
  // index.
  ist.file_index = Fnb_input_files();
  // Unused until an output stream claims it.
  ist.discard = true;
  st->discard = AVDISCARD_ALL;
  ist.nb_samples = 0;
  // An empty range, with the minimum above the maximum, so the first timestamp compared with it
  // replaces either end.
  ist.min_pts = INT64_MAX;
  ist.max_pts = INT64_MIN;
  ist.hw_device_ctx = &FOpts.Fhw_device_ctx;
  ist.qsv_device = &FOpts.Fqsv_device;

  ist.ts_scale = 1.0;
  if (const TSpecifierValue* v = MatchPerStream(o.ts_scale, ic, st)) ist.ts_scale = v->u.dbl;
  ist.autorotate = true;
  if (const TSpecifierValue* v = MatchPerStream(o.autorotate, ic, st)) ist.autorotate = v->u.i;
  // Has to happen before CreateDecoderContext, which copies the parameters, tag included, into the
  // decoder context.
  if (const TSpecifierValue* v = MatchPerStream(o.codec_tags, ic, st)) par->codec_tag = ParseCodecTag(v->u.str);

  ist.avdec = ChooseDecoder(o, ic, st);
  // Runs after ChooseDecoder because a forced decoder may have changed par->codec_id, and the
  // filter works with that id.
  ist.decoder_opts = FilterCodecOptions(o.g->codec_opts.get(), par->codec_id, ic, st, ist.avdec);

  ist.reinit_filters = -1;
  if (const TSpecifierValue* v = MatchPerStream(o.reinit_filters, ic, st)) ist.reinit_filters = v->u.i;

  // The default for the user's own discard level. Disabling the media type raises it to
  // AVDISCARD_ALL, and a matching -discard option, read later in CreateDecoderContext, replaces
  // either value.
  ist.user_set_discard = AVDISCARD_NONE;
  if ((o.video_disable && par->codec_type == AVMEDIA_TYPE_VIDEO) ||
      (o.audio_disable && par->codec_type == AVMEDIA_TYPE_AUDIO) ||
      (o.subtitle_disable && par->codec_type == AVMEDIA_TYPE_SUBTITLE) ||
      (o.data_disable && par->codec_type == AVMEDIA_TYPE_DATA)) {
    ist.user_set_discard = AVDISCARD_ALL;
  }
  ist.filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  return ist;
}

void TCustomFFmpegOpt::CreateDecoderContext(TOptionsContext& o, AVFormatContext* ic, TInputStream& ist) {
  // avdec may be null here; the library then allocates a generic context without codec-specific
  // defaults.
  ist.dec_ctx.reset(ff::avcodec_alloc_context3(ist.avdec));
  if (!ist.dec_ctx) EngineError("Error allocating the decoder context.");
  if (ff::avcodec_parameters_to_context(ist.dec_ctx.get(), ist.st->codecpar) < 0) {
    EngineError("Error initializing the decoder context.");
  }

  // Evaluated on the real decoder context: a bad value is logged with the
  // object as context, and the class's naming reads the object's fields.
  if (const TSpecifierValue* v = MatchPerStream(o.discard, ic, ist.st)) {
    // The skip_frame option is looked up only for its named values: "nokey", for example,
    // evaluates to AVDISCARD_NONKEY. The result goes into user_set_discard, and the context's own
    // skip_frame is not changed.
    const AVOption* skip_frame = ff::av_opt_find(ist.dec_ctx.get(), "skip_frame", nullptr, 0, 0);
    if (skip_frame == nullptr ||
        ff::av_opt_eval_int(ist.dec_ctx.get(), skip_frame, v->u.str.c_str(), &ist.user_set_discard) < 0) {
      EngineErrorFmt("Error parsing discard %s.", v->u.str.c_str());
    }
  }
  if (o.bitexact) ist.dec_ctx->flags |= AV_CODEC_FLAG_BITEXACT;
}

void TCustomFFmpegOpt::ApplyInputStreamTypeOptions(TOptionsContext& o, AVFormatContext* ic, TInputStream& ist) {
  AVStream* st = ist.st;
  AVCodecParameters* par = st->codecpar;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      if (ist.avdec == nullptr) ist.avdec = ff::avcodec_find_decoder(par->codec_id);
      // The container's average rate goes into the decoder context, while a rate given with -r is
      // kept apart in ist.framerate. It may be a fraction such as 30000/1001 or a name such as
      // ntsc.
      ist.dec_ctx->framerate = st->avg_frame_rate;
      if (const TSpecifierValue* v = MatchPerStream(o.frame_rates, ic, st)) {
        if (ff::av_parse_video_rate(&ist.framerate, v->u.str.c_str()) < 0) {
          EngineErrorFmt("Error parsing framerate %s.", v->u.str.c_str());
        }
      }
      ist.top_field_first = -1;
      if (const TSpecifierValue* v = MatchPerStream(o.top_field_first, ic, st)) ist.top_field_first = v->u.i;
      ChooseHwAccel(*this, o, ic, ist);
      if (const TSpecifierValue* v = MatchPerStream(o.hwaccel_devices, ic, st)) ist.hwaccel_device = v->u.str;
      ist.hwaccel_pix_fmt = AV_PIX_FMT_NONE;
      break;
    }
    case AVMEDIA_TYPE_AUDIO:
      // The limit has to be in place before GuessInputChannelLayout compares with it. Without an
      // option each channel count may be guessed; a limit of 0 turns guessing off.
      ist.guess_layout_max = INT_MAX;
      if (const TSpecifierValue* v = MatchPerStream(o.guess_layout_max, ic, st)) ist.guess_layout_max = v->u.i;
      GuessInputChannelLayout(ist);
      break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_SUBTITLE:
      if (ist.avdec == nullptr) ist.avdec = ff::avcodec_find_decoder(par->codec_id);
      if (const TSpecifierValue* v = MatchPerStream(o.fix_sub_duration, ic, st)) ist.fix_sub_duration = v->u.i;
      if (const TSpecifierValue* v = MatchPerStream(o.canvas_sizes, ic, st)) {
        // A size such as 640x480 is written straight into the decoder context as width 640 and
        // height 480.
        if (ff::av_parse_video_size(&ist.dec_ctx->width, &ist.dec_ctx->height, v->u.str.c_str()) < 0) {
          EngineErrorFmt("Invalid canvas size: %s.", v->u.str.c_str());
        }
      }
      break;
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
      break;
    default:
      EngineError("Never occur");
  }
}

}  // namespace steadify
