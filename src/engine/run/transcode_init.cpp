// The one-time preparation of a conversion: decoders, the outputs that do
// not wait for filtered frames, program discards, the stream mapping.
#include <cinttypes>
#include <cstring>
#include <string>

#include "engine/core/ffmpeg.h"
#include "engine/options/refused_option.h"
#include "engine/run/ts_text.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Runs the stages of a conversion's setup in a fixed order, each one only while the shared ret is
// not negative. The first decoder to fail ends the decoder loop and skips the later stages, yet
// the stream mapping is still logged before the failure leaves through Fail. OpenDecoder installs
// the two codec callbacks, which find their input stream through the codec context's opaque
// pointer. ReportNewStream stands apart from this sequence and works on single packets of an input
// that is already open.
const char* MediaTypeName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "Video";
    case AVMEDIA_TYPE_AUDIO:
      return "Audio";
    case AVMEDIA_TYPE_DATA:
      return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
      return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "Attachment";
    default:
      return "Unknown";
  }
}

// A coder named like its codec is the libraries' own one.
const char* CoderName(const AVCodec* codec, const AVCodecDescriptor* desc) {
  if (codec == nullptr) return "?";
  // The h264 decoder shares its descriptor's name and prints as "native", while libx264 differs
  // from "h264" and prints under its own name. A missing descriptor also leads to the coder's own
  // name.
  if (desc != nullptr && std::strcmp(codec->name, desc->name) == 0) return "native";
  return codec->name;
}

// Called by the decoder, possibly on its own threads; must not throw.
int GetFrameBuffer(AVCodecContext* s, AVFrame* frame, int flags) {
  const auto* ist = static_cast<const TInputStream*>(s->opaque);
  // Both conditions are needed: once SelectHwPixelFormat has run, hwaccel_pix_fmt is
  // AV_PIX_FMT_NONE, which no real video format equals, so such frames get the default allocator
  // even if a hardware callback is set.
  if (ist->hwaccel_get_buffer != nullptr && frame->format == ist->hwaccel_pix_fmt) {
    return ist->hwaccel_get_buffer(s, frame, flags);
  }
  return ff::avcodec_default_get_buffer2(s, frame, flags);
}

// Decoding is done in software: the first format that is not a hardware
// surface, which every software decoder offers.
AVPixelFormat SelectHwPixelFormat(AVCodecContext* s, const AVPixelFormat* fmts) {
  auto* ist = static_cast<TInputStream*>(s->opaque);
  // The list ends with AV_PIX_FMT_NONE and is walked in the decoder's order: for {VAAPI, YUV420P,
  // NONE} the first is skipped as a hardware surface and YUV420P is returned.
  for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(*p);
    if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) continue;
    ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
    return *p;
  }
  // Reached when every entry is a hardware format or the list is empty; an empty list yields its
  // own terminator, AV_PIX_FMT_NONE.
  return fmts[0];
}

}  // namespace

// Failures found here come back as a code with its text instead of being logged, so that
// transcode_init can print the stream mapping first. A stream that needs no decoding only gets its
// timestamps reset and counts as success.
TStepResult TCustomFFmpeg::OpenDecoder(int ist_index) {
  TInputStream* ist = FRec.Finput_streams[static_cast<size_t>(ist_index)].get();
  if (ist->decoding_needed) {
    const AVCodec* codec = ist->avdec;
    AVCodecContext* dec = ist->dec_ctx.get();
    if (codec == nullptr) {
      return {AVERROR(EINVAL), FormatText("Decoder (codec %s) not found for input stream #%d:%d",
                                          ff::avcodec_get_name(dec->codec_id), ist->file_index, ist->st->index)};
    }
    // Must be set before avcodec_open2: both callbacks dereference this pointer without a null
    // check.
    dec->opaque = ist;
    dec->get_format = SelectHwPixelFormat;
    dec->get_buffer2 = GetFrameBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // Frame threads call GetFrameBuffer concurrently, which it allows; this
    // library version still wants to be told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    dec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif

    // decoding_needed is a set of bits, so one stream can serve an output and a filter at once.
    // AV_DICT_DONT_OVERWRITE leaves a compute_edt value given by the user in force.
    if (dec->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & kDecodingForOst)) {
      ff::av_dict_set(ist->decoder_opts.addr(), "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
      if (ist->decoding_needed & kDecodingForFilter) {
        Note(llWarning,
             "Warning using DVB subtitles for filtering and output at the same time is not fully supported, also "
             "see -compute_edt [0|1]");
      }
    }
    dec->pkt_timebase = ist->st->time_base;
    ff::av_dict_set(ist->decoder_opts.addr(), "threads", "auto", AV_DICT_DONT_OVERWRITE);
    // Unlike the "auto" default above, this replaces a thread count chosen by the user. An
    // attached picture is a single image, so frame threading would gain nothing and only delay it.
    if (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      ff::av_dict_set(ist->decoder_opts.addr(), "threads", "1", 0);
    }

    const int ret = ff::avcodec_open2(dec, codec, ist->decoder_opts.addr());
    if (ret == AVERROR_EXPERIMENTAL) EngineError("abort codec experimental");
    if (ret < 0) {
      return {ret, WithCause(RefusedCodecOption(codec, ist->decoder_opts.get()),
                             AVErrorText(FormatText("Error while opening decoder for input stream #%d:%d ",
                                                    ist->file_index, ist->st->index),
                                         ret))};
    }
    // Registered only once the open has succeeded, so the list holds no stream whose decoder was
    // refused. avcodec_open2 has by now left just the unrecognized entries in decoder_opts, which
    // is what the next call looks at.
    FCodecs.FDecoderList.Add(ist);
    CheckLeftoverOptions(ist->decoder_opts.get());
  }
  ist->next_pts = AV_NOPTS_VALUE;
  ist->next_dts = AV_NOPTS_VALUE;
  return {};
}

// Returns 0 or a negative error code. On failure, decoders opened so far stay open;
// TranscodeSynchronously then calls ReleaseStreamResources.
int TCustomFFmpeg::transcode_init() {
  // What the options asked to be written is written by the run, never by
  // an opening (a dry run writes nothing).
  DumpAttachments();
  // Leaves before any decoder is opened, hence without a stream mapping in the log.
  if (const int ret = OpenProgressTarget(); ret < 0) return ret;
  for (const auto& ost : FRec.Foutput_streams) (void)OpenTwoPassLog(*ost);

  for (const auto& of : FRec.Foutput_files) {
    // One output of another format is enough to clear the flag for the whole run: with an rtp and
    // an mp4 output it ends at 0.
    if (std::strcmp(of->ctx->oformat->name, "rtp") != 0) FCount.Fwant_sdp = 0;
  }

  // A complex graph fed by one stream counts as that stream's output.
  for (const auto& fg : FRec.Ffiltergraphs) {
    if (FilterGraphIsSimple(fg.get()) || fg->inputs.size() != 1) continue;
    for (const auto& ofilter : fg->outputs) {
      TOutputStream* ost = ofilter->ost;
      // Skips graph outputs tied to no stream and keeps a source that was already assigned.
      if (ost == nullptr || ost->source_index >= 0) continue;
      for (int k = Fnb_input_streams() - 1; k >= 0; --k) {
        // The graph knows its input only by pointer, so the index is found by comparing addresses.
        // Without a match source_index stays negative.
        if (FRec.Finput_streams[static_cast<size_t>(k)].get() == fg->inputs[0]->ist) {
          ost->source_index = k;
          break;
        }
      }
    }
  }

  // The failure's text, logged and recorded after the stream mapping.
  std::string error;
  int ret = 0;
  for (int i = 0; i < Fnb_input_streams(); ++i) {
    TStepResult opened = OpenDecoder(i);
    ret = opened.code;
    if (ret < 0) {
      error = std::move(opened.error);
      break;
    }
  }
  if (ret < 0) {
    // Encoders are not open yet; give back what a two-pass set-up read.
    for (const auto& ost : FRec.Foutput_streams) {
      if (!ost->encoding_needed) continue;
      // av_freep also nulls the pointer, so a later teardown of the context cannot free the buffer
      // twice.
      ff::av_freep(&ost->enc_ctx->stats_in);
      FCodecs.FEncoderList.Remove(ost.get());
    }
  }

  if (ret >= 0) {
    for (const auto& ost : FRec.Foutput_streams) {
      const AVMediaType type = ost->enc_ctx->codec_type;
      // Encoded video and audio wait for their filters, which settle the frame properties; copied
      // streams, subtitles, data and attachments have nothing to wait for and are initialized now
      // with a null frame.
      if (!ost->stream_copy && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) continue;
      ret = EnsureOutputStreamInitialized(ost.get(), nullptr);
      if (ret < 0) break;
    }
  }

  if (ret >= 0) {
    // A program nobody reads from is not demuxed.
    for (const auto& f : FRec.Finput_files) {
      AVFormatContext* ic = f->ctx.get();
      for (unsigned p = 0; p < ic->nb_programs; ++p) {
        AVProgram* program = ic->programs[p];
        // Starts from "discard" and is lifted by the first stream in use, so a program without
        // streams stays discarded.
        AVDiscard discard = AVDISCARD_ALL;
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
          // stream_index counts within the file, while Finput_streams spans all files: with
          // ist_index 3, the program's stream 1 is entry 4.
          if (!FRec.Finput_streams[f->ist_index + program->stream_index[k]]->discard) {
            discard = AVDISCARD_DEFAULT;
            break;
          }
        }
        program->discard = discard;
      }
    }
  }

  if (ret >= 0) {
    for (int i = 0; i < Fnb_output_files(); ++i) {
      TOutputFile* of = FRec.Foutput_files[static_cast<size_t>(i)].get();
      // Only formats that allow a file without streams, and only when there are none: the
      // initialization loop above has no stream to visit for such a file, so its header is asked
      // for here.
      if ((of->ctx->oformat->flags & AVFMT_NOSTREAMS) == 0 || of->ctx->nb_streams != 0) continue;
      ret = WriteHeaderIfReady(of, i);
      if (ret < 0) break;
    }
  }

  LogStreamMapping();
  if (ret < 0) {
    // Only a decoder failure has filled in its own text; the later stages get the plain
    // description of their code.
    if (error.empty()) error = AVErrorText("", ret);
    return Fail(llError, ret, error);
  }
  return 0;
}

// Complex graphs are shown from both ends, inputs first and outputs second, while a simple graph
// appears as a direct stream-to-stream line. This also runs after a failed setup, so coders may be
// null and print as "?".
void TCustomFFmpeg::LogStreamMapping() {
  Note(llInfo, "Stream mapping:");
  const bool several_graphs = Fnb_filtergraphs() > 1;
  for (const auto& ist : FRec.Finput_streams) {
    for (const TInputFilter* ifilter : ist->filters) {
      if (FilterGraphIsSimple(ifilter->graph)) continue;
      std::string line = FormatText("  Stream #%d:%d (%s) -> %s", ist->file_index, ist->st->index,
                                    ist->avdec != nullptr ? ist->avdec->name : "?", ifilter->name.c_str());
      if (several_graphs) line += FormatText(" (graph %d)", ifilter->graph->index);
      Note(llInfo, line);
    }
  }

  for (const auto& ost : FRec.Foutput_streams) {
    const AVMediaType type = ost->enc_ctx->codec_type;
    // Tested first because an attachment comes from a file on disk and not from an input stream.
    if (!ost->attachment_filename.empty()) {
      Note(llInfo, FormatText("  File %s -> Stream #%d:%d", ost->attachment_filename.c_str(), ost->file_index,
                              ost->index));
      continue;
    }
    // A complex graph may mix several inputs, so the filter output's label stands where a source
    // stream would.
    if (ost->filter != nullptr && !FilterGraphIsSimple(ost->filter->graph)) {
      std::string line = "  " + ost->filter->name;
      if (several_graphs) line += FormatText(" (graph %d)", ost->filter->graph->index);
      line += FormatText(" -> Stream #%d:%d (%s)", ost->file_index, ost->index,
                         ost->enc != nullptr ? ost->enc->name : "?");
      line += FormatText(" (%s)", MediaTypeName(type));
      Note(llInfo, line);
      continue;
    }

    const TInputStream* ist = GetSourceStream(*ost);
    if (ist == nullptr) continue;
    std::string line = FormatText("  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index, ost->file_index,
                                  ost->index);
    if (ost->sync_ist != nullptr && ost->sync_ist != ist) {
      line += FormatText(" [sync #%d:%d]", ost->sync_ist->file_index, ost->sync_ist->st->index);
    }
    if (ost->stream_copy) {
      line += " (copy)";
    } else {
      // An mpeg2video source encoded by libx264 gives "(mpeg2video (native) -> h264 (libx264))":
      // codec name outside, coder inside.
      const AVCodecDescriptor* in_desc = ff::avcodec_descriptor_get(ist->st->codecpar->codec_id);
      const AVCodecDescriptor* out_desc = ff::avcodec_descriptor_get(ost->st->codecpar->codec_id);
      line += FormatText(" (%s (%s) -> %s (%s))", in_desc != nullptr ? in_desc->name : "?",
                         CoderName(ist->avdec, in_desc), out_desc != nullptr ? out_desc->name : "?",
                         CoderName(ost->enc, out_desc));
    }
    line += FormatText(" (%s)", MediaTypeName(type));
    Note(llInfo, line);
  }
}

void TCustomFFmpeg::ReportNewStream(int input_index, const AVPacket* pkt) {
  TInputFile* f = FRec.Finput_files[static_cast<size_t>(input_index)].get();
  AVStream* st = f->ctx->streams[pkt->stream_index];
  // nb_streams_warn is one past the highest index dealt with. At 2, a packet of stream 3 is
  // reported and raises it to 4, so later packets of that stream pass silently.
  if (pkt->stream_index < f->nb_streams_warn) return;
  const std::string dts = TsTimeText(pkt->dts, st->time_base);
  ff::av_log(f->ctx.get(), AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
             ff::av_get_media_type_string(st->codecpar->codec_type), input_index, pkt->stream_index, pkt->pos,
             dts.c_str());
  f->nb_streams_warn = pkt->stream_index + 1;
}

}  // namespace steadify
