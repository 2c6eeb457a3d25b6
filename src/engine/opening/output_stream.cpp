// Creating the streams of an output file: the muxer stream and its record,
// the encoder or stream copy, and the per-stream settings every kind of
// stream shares; the audio and the other kinds' own settings.
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/core/ffmpeg_opt.h"
#include "engine/options/stream_values.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

// Bytes of queued packets after which the muxing queue's packet limit applies.
constexpr size_t kMuxingQueueDataThreshold = 50 * 1024 * 1024;

// -tag: a number (any base strtol reads), else the first four characters
// as a little-endian FourCC (a shorter text is padded with zero bytes).
std::uint32_t CodecTagOf(const std::string& text) {
  char* end = nullptr;
  // Base 0 lets strtol read 0x as hexadecimal and a leading 0 as octal. The text counts as a
  // number only when it was consumed to its end, so "avc1" stops at its first letter and falls
  // through to the FourCC branch, and "12ab" does too.
  const long number = std::strtol(text.c_str(), &end, 0);
  if (*end == '\0') return static_cast<std::uint32_t>(number);
  std::uint32_t tag = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) {
    // "avc1" gives 0x31637661: the first letter lands in the lowest byte. The cast to unsigned
    // char keeps a byte above 0x7F from being sign-extended over the bytes above it.
    tag |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  return tag;
}

// A time base given as a ratio; nullopt when it does not parse.
std::optional<AVRational> ParseTimeBase(const std::string& text) {
  AVRational q{};
  // A ratio that parses can still hold a zero or negative term, so a caller must test the signs it
  // needs; the two callers here differ in that.
  if (ff::av_parse_ratio(&q, text.c_str(), INT_MAX, 0, nullptr) < 0) return std::nullopt;
  return q;
}

}  // namespace

// The record has to exist before the two setting steps, which read its muxer stream, encoder and
// encoding context. A negative source_index means that no input stream feeds this one directly.
// The pointer returned is borrowed: FRec.Foutput_streams owns the record through a unique_ptr, so
// the address survives later additions.
TOutputStream* TCustomFFmpegOpt::NewOutputStream(TOptionsContext& o, AVFormatContext* oc, AVMediaType type,
                                                 int source_index) {
  TOutputStream& ost = AddOutputStreamRecord(o, oc, type);
  ApplyOutputStreamOptions(o, oc, ost);
  SetOutputStreamMuxing(o, oc, ost);
  ost.source_index = source_index;
  if (source_index >= 0) {
    // The input stream is read from now on.
    TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(source_index)].get();
    ost.sync_ist = ist;
    ist->discard = false;
    ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
  }
  ost.last_mux_dts = AV_NOPTS_VALUE;
  return &ost;
}

TOutputStream& TCustomFFmpegOpt::AddOutputStreamRecord(TOptionsContext& o, AVFormatContext* oc, AVMediaType type) {
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (st == nullptr) EngineError("Could not alloc stream.");
  // A map of two ids covers streams 0 and 1; stream 2 keeps the id it was created with.
  if (st->index < static_cast<int>(o.streamid_map.size())) st->id = o.streamid_map[static_cast<size_t>(st->index)];

  TOutputStream& ost = *FRec.Foutput_streams.emplace_back(std::make_unique<TOutputStream>());
  // Takes the output file being opened to be the last one counted, so the file must be counted
  // before its streams are made.
  ost.file_index = Fnb_output_files() - 1;
  ost.index = st->index;
  ost.st = st;
  ost.forced_kf_ref_pts = AV_NOPTS_VALUE;
  // ChooseEncoder reads the type from here, so it is set first.
  st->codecpar->codec_type = type;

  if (ChooseEncoder(o, oc, ost) < 0) {
    EngineErrorFmt("Error selecting an encoder for stream %d:%d", ost.file_index, ost.index);
  }

  // For a stream copy enc is null and the context gets generic defaults. It is still needed,
  // because the setting steps write flags, tag and quality to it without asking whether the stream
  // is encoded.
  ost.enc_ctx.reset(ff::avcodec_alloc_context3(ost.enc));
  if (!ost.enc_ctx) EngineError("Error allocating the encoding context.");
  ost.enc_ctx->codec_type = type;
  ost.ref_par.reset(ff::avcodec_parameters_alloc());
  if (!ost.ref_par) EngineError("Error allocating the encoding parameters.");

  // The stream gets its own filtered set of the codec options, and the two-pass set-up later adds
  // to that set. A runtime_error from the filtering is turned into an engine error here.
  try {
    ost.encoder_opts = FilterCodecOptions(o.g->codec_opts.get(), ost.enc ? ost.enc->id : AV_CODEC_ID_NONE, oc, st,
                                          ost.enc);
  } catch (const std::runtime_error& e) {
    EngineError(e.what());
  }
  ost.is_filter_codec_opts = true;
  return ost;
}

void TCustomFFmpegOpt::ApplyOutputStreamOptions(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  AVStream* st = ost.st;
  // The second argument of the numeric lookups is the value used when the option was not given for
  // this stream; Str returns a null pointer instead.
  const StreamValues values(*this, oc, st);
  if (ost.enc != nullptr) ost.autoscale = values.Int(o.autoscale, 1);

  if (o.bitexact) ost.enc_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

  if (const std::string* text = values.Str(o.time_bases)) {
    const std::optional<AVRational> q = ParseTimeBase(*text);
    // "1:25" passes as 1/25, while "0:1" parses but is refused, since a stream's time base needs
    // two positive terms.
    if (!q || q->num <= 0 || q->den <= 0) EngineErrorFmt("Invalid time base: %s", text->c_str());
    st->time_base = *q;
  }
  if (const std::string* text = values.Str(o.enc_time_bases)) {
    // A numerator of 0 or -1 keeps its meaning for the encoder set-up.
    const std::optional<AVRational> q = ParseTimeBase(*text);
    // Only the denominator is tested: "0" parses to 0/1 and "-1" to -1/1, and both have to get
    // through.
    if (!q || q->den <= 0) EngineErrorFmt("Invalid time base: %s", text->c_str());
    ost.enc_timebase = *q;
  }

  ost.max_frames = values.Int64(o.max_frames, INT64_MAX);
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    for (const TSpecifierValue& frames : o.max_frames) {
      // An entry without a specifier is not tied to video. One warning per stream is enough, hence
      // the break. -vframes is rerouted to frames:v and so does not trigger it.
      if (frames.specifier.empty()) {
        Note(llWarning, "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");
        break;
      }
    }
  }

  ost.copy_prior_start = values.Int(o.copy_prior_start, -1);

  if (const std::string* bsfs = values.Str(o.bitstream_filters); bsfs != nullptr && !bsfs->empty()) {
    AVBSFContext* bsf = nullptr;
    const int ret = ff::av_bsf_list_parse_str(bsfs->c_str(), &bsf);
    if (ret < 0) {
      EngineErrorFmt("Error parsing bitstream filter sequence \"%s\": %s", bsfs->c_str(),
                     AVErrorText("", ret).c_str());
    }
    // bsf_ctx takes ownership of the parsed list. It is only allocated so far: input parameters
    // and time base must be set and av_bsf_init called before packets go through it.
    ost.bsf_ctx.reset(bsf);
  }

  if (const std::string* tag = values.Str(o.codec_tags)) {
    const std::uint32_t value = CodecTagOf(*tag);
    st->codecpar->codec_tag = value;
    ost.enc_ctx->codec_tag = value;
  }

  // Zero is a valid quality; only a negative value means unset. FF_QP2LAMBDA is 118, so 2.5
  // becomes a global_quality of 295.
  if (const double q = values.Double(o.qscale, -1); q >= 0) {
    ost.enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ost.enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * q);
  }

  if (const std::string* disposition = values.Str(o.disposition)) ost.disposition = *disposition;
}

void TCustomFFmpegOpt::SetOutputStreamMuxing(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  const StreamValues values(*this, oc, ost.st);
  ost.max_muxing_queue_size = values.Int(o.max_muxing_queue_size, kDefaultMaxMuxingQueueSize);
  ost.muxing_queue_data_size = 0;
  ost.muxing_queue_data_threshold =
      static_cast<size_t>(values.Int(o.muxing_queue_data_threshold, static_cast<int>(kMuxingQueueDataThreshold)));

  // Such a container stores codec headers once, in its own header, so the encoder must know before
  // it is opened to put them in extradata.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost.enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // These are copies, so the 24-bit setting below changes this stream's resampler options and not
  // those of the group.
  DictCopy(ost.sws_dict.addr(), o.g->sws_dict.get(), 0);
  DictCopy(ost.swr_opts.addr(), o.g->swr_opts.get(), 0);
  DictCopy(ost.resample_opts.addr(), o.g->resample_opts.get(), 0);
  // 24-bit PCM is encoded from 32-bit samples, so the resampler is told how many of the bits
  // count. Flags of 0 replace a value given by the user.
  if (ost.enc != nullptr && ff::av_get_exact_bits_per_sample(ost.enc->id) == 24) {
    DictSet(ost.swr_opts.addr(), "output_sample_bits", "24", 0);
  }
}

// The media type must already be in codecpar. Success leaves either stream_copy set, or
// encoding_needed set together with an encoder; the later steps tell the two apart by testing enc
// or stream_copy.
int TCustomFFmpegOpt::ChooseEncoder(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  const AVMediaType type = ost.st->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
    ost.stream_copy = true;
    ost.encoding_needed = false;
    return 0;
  }
  const std::string* name = StreamValues(*this, oc, ost.st).Str(o.codec_names);
  if (name == nullptr) {
    // The output name counts besides the format: for an image sequence "out.png" selects PNG.
    const AVCodecID id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    ost.st->codecpar->codec_id = id;
    ost.enc = ff::avcodec_find_encoder(id);
    if (ost.enc == nullptr) {
      return FailFmt(llFatal, AVERROR_ENCODER_NOT_FOUND,
                     "Automatic encoder selection failed for output stream #%d:%d. Default encoder for format %s "
                     "(codec %s) is probably disabled. Please choose an encoder manually.",
                     ost.file_index, ost.index, oc->oformat->name, ff::avcodec_get_name(id));
    }
  } else if (*name == "copy") {
    ost.stream_copy = true;
  } else {
    // The name is an encoder's, such as libx264, and the codec id is then taken from the encoder
    // found, H.264 in that case.
    ost.enc = FindCodecByName(name->c_str(), type, true);
    ost.st->codecpar->codec_id = ost.enc->id;
  }
  ost.encoding_needed = !ost.stream_copy;
  return 0;
}

std::optional<std::string> TCustomFFmpegOpt::get_ost_filters(TOptionsContext&, AVFormatContext*,
                                                             TOutputStream& ost) {
  if (ost.filters_script && ost.filters) {
    EngineErrorFmt("Both -filter and -filter_script set for output stream #%d:%d.", ost.file_index, ost.index);
  }
  if (ost.filters_script) return ReadFileText(*ost.filters_script);
  if (ost.filters) return *ost.filters;
  // The pass-through filter gives the stream a graph to run through even when the user named none.
  // An empty optional is left to mean that the script file could not be read.
  return ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
}

void TCustomFFmpegOpt::CheckStreamcopyFilters(const TOutputStream& ost) {
  if (!ost.filters && !ost.filters_script) return;
  // When both are set, the message names the inline graph.
  const bool script = !ost.filters;
  EngineErrorFmt(
      "%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
      "Filtering and streamcopy cannot be used together.",
      script ? "Filtergraph script" : "Filtergraph", script ? ost.filters_script->c_str() : ost.filters->c_str(),
      ff::av_get_media_type_string(ost.st->codecpar->codec_type), ost.file_index, ost.index);
}

TOutputStream* TCustomFFmpegOpt::NewAudioStream(TOptionsContext& o, AVFormatContext* oc, int source_index) {
  TOutputStream& ost = *NewOutputStream(o, oc, AVMEDIA_TYPE_AUDIO, source_index);
  AVCodecContext* enc_ctx = ost.enc_ctx.get();
  enc_ctx->codec_type = AVMEDIA_TYPE_AUDIO;
  const StreamValues values(*this, oc, ost.st);
  // Filters are stored before the copy test because CheckStreamcopyFilters looks for them in the
  // record. For a copy the remaining audio options are not looked up at all.
  if (const std::string* script = values.Str(o.filter_scripts)) ost.filters_script = *script;
  if (const std::string* filters = values.Str(o.filters)) ost.filters = *filters;

  if (ost.stream_copy) {
    CheckStreamcopyFilters(ost);
    return &ost;
  }
  if (const int channels = values.Int(o.audio_channels, 0); channels != 0) {
    // A count without a layout: the graph's output side picks the layout.
    UninitChannelLayout(enc_ctx->ch_layout);
    enc_ctx->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    enc_ctx->ch_layout.nb_channels = channels;
  }
  if (const std::string* name = values.Str(o.sample_fmts)) {
    enc_ctx->sample_fmt = ff::av_get_sample_fmt(name->c_str());
    if (enc_ctx->sample_fmt == AV_SAMPLE_FMT_NONE) EngineErrorFmt("Invalid sample format \"%s\"", name->c_str());
  }
  enc_ctx->sample_rate = values.Int(o.audio_sample_rate, enc_ctx->sample_rate);
  if (const std::string* apad = values.Str(o.apad)) ost.apad = *apad;

  std::optional<std::string> filters = get_ost_filters(o, oc, ost);
  if (!filters) EngineError("get_ost_filters() failed");
  ost.avfilter = std::move(*filters);

  ApplyChannelMaps(o, ost);
  return &ost;
}

void TCustomFFmpegOpt::ApplyChannelMaps(const TOptionsContext& o, TOutputStream& ost) {
  const TInputStream* ist = GetSourceStream(ost);
  for (const TAudioChannelMap& map : o.audio_channel_maps) {
    // An index of -1 in the map matches any output file or stream.
    if ((map.ofile_idx != -1 && map.ofile_idx != ost.file_index) ||
        (map.ostream_idx != -1 && map.ostream_idx != ost.index)) {
      continue;
    }
    const bool muted = map.channel_idx == -1;
    // A muted channel needs no source, so it works even when no single input stream lies behind
    // the output. A real channel is then reported and skipped, which also keeps the null pointer
    // out of the comparison below.
    if (!muted && ist == nullptr) {
      NoteFmt(llFatal, "Cannot determine input stream for channel mapping %d.%d", ost.file_index, ost.index);
      continue;
    }
    if (muted || (map.file_idx == ist->file_index && map.stream_idx == ist->st->index)) {
      // Entries follow the order in which the maps were given: channels 1 and then 0 of a stereo
      // source give {1, 0}, and a muted one adds -1.
      ost.audio_channels_map.push_back(map.channel_idx);
    }
  }
}

TOutputStream* TCustomFFmpegOpt::NewSubtitleStream(TOptionsContext& o, AVFormatContext* oc, int source_index) {
  TOutputStream& ost = *NewOutputStream(o, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
  ost.enc_ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
  const StreamValues values(*this, oc, ost.st);
  ost.copy_initial_nonkeyframes = values.Int(o.copy_initial_nonkeyframes, 0);
  if (!ost.stream_copy) {
    if (const std::string* size = values.Str(o.frame_sizes)) {
      if (ff::av_parse_video_size(&ost.enc_ctx->width, &ost.enc_ctx->height, size->c_str()) < 0) {
        EngineErrorFmt("Invalid frame size: %s.", size->c_str());
      }
    }
  }
  return &ost;
}

TOutputStream* TCustomFFmpegOpt::NewDataStream(TOptionsContext& o, AVFormatContext* oc, int source_index) {
  TOutputStream& ost = *NewOutputStream(o, oc, AVMEDIA_TYPE_DATA, source_index);
  // ChooseEncoder already turns data streams into copies, so this only fires if that rule changes.
  if (!ost.stream_copy) EngineError("Data stream encoding not supported yet (only streamcopy)");
  return &ost;
}

TOutputStream* TCustomFFmpegOpt::NewUnknownStream(TOptionsContext& o, AVFormatContext* oc, int source_index) {
  TOutputStream& ost = *NewOutputStream(o, oc, AVMEDIA_TYPE_UNKNOWN, source_index);
  if (!ost.stream_copy) EngineError("Unknown stream encoding not supported yet (only streamcopy)");
  return &ost;
}

TOutputStream* TCustomFFmpegOpt::NewAttachmentStream(TOptionsContext& o, AVFormatContext* oc, int source_index) {
  TOutputStream& ost = *NewOutputStream(o, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
  ost.stream_copy = true;
  // No encoder runs for an attachment, so its encoding side counts as finished from the start.
  ost.finished = kEncoderFinished;
  return &ost;
}

}  // namespace steadify
