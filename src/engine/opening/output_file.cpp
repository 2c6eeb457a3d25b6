// Opening an output file: the muxer context and the file record, the checks
// on the streams and options, the filter graphs of encoded streams, the
// output's I/O, and the rollback of a failed opening.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/files/local_files.h"
#include "engine/opening/opening_checks.h"
#include "engine/opening/output_file_builder.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/file_names.h"

namespace steadify {

// Parses the options, prepares the complex filter graphs and then runs one OutputFileBuilder,
// whose Build steps lead from the container context through streams, filters and I/O to the
// metadata. The steps share the engine's records and the borrowed pointer oc_; the file record is
// added early, so later steps reach it through File(), and new streams are those past the count
// taken in the constructor. A step gives up by throwing, and the caller must then run Rollback,
// which cuts the records back to the saved counts. The result is the index of the new file, or a
// negative value.
int TCustomFFmpegOpt::OpenOutputFile(TOptionsContext& o, const std::string& Options, const std::string& FileName,
                                     const std::string& Presets) {
  int ret = ParseOptions(&o, Options, Presets, "output file", LibraryFileName(FileName), ofOutput);
  if (ret < 0) return ret;
  ret = InitComplexFilters();
  if (ret < 0) {
    RecordFailure(AVErrorText("Error initializing complex filters", ret));
    return ret;
  }

  // Constructed after InitComplexFilters, so the counts and input marks it saves already include
  // what that call changed. A rollback returns to this point, not to the state before the option
  // parse.
  OutputFileBuilder builder(*this, o, FileName);
  try {
    builder.Build();
  } catch (const OutputOpenFailure& failure) {
    builder.Rollback();
    RecordFailure(failure.message);
    return -1;
  } catch (...) {
    // An engine error must leave the records as they were too, so the rollback runs before the
    // error is passed on; it is not turned into -1.
    builder.Rollback();
    throw;
  }
  return Fnb_output_files() - 1;
}

OutputFileBuilder::OutputFileBuilder(TCustomFFmpegOpt& engine, TOptionsContext& o, const std::string& FileName)
    : e_(engine),
      o_(o),
      file_name_(FileName),
      url_(LibraryFileName(FileName)),
      nb_output_files_(engine.FRec.Foutput_files.size()),
      nb_output_streams_(engine.FRec.Foutput_streams.size()) {
  // The marks are saved and put back by position, so the input streams must keep their order until
  // Rollback.
  for (const auto& ist : e_.FRec.Finput_streams) {
    input_marks_.push_back({ist->discard, ist->st->discard, ist->decoding_needed});
  }
}

void OutputFileBuilder::Fail(std::string message) { throw OutputOpenFailure{std::move(message)}; }

void OutputFileBuilder::FailLogged(TLogLevel level, std::string message) {
  e_.Note(level, message);
  Fail(std::move(message));
}

// The order matters. The stop time comes first because the file record copies recording_time;
// graph outputs are bound before the stream choice, which passes over the types they cover; flags,
// option checks and filters need the finished streams. MapMetadata sets the manual flags that the
// chapter and default steps read, and SetMetadata runs last so that it can override copied tags
// and address the chapters and programs just added.
void OutputFileBuilder::Build() {
  ApplyStopTime();
  CreateContext();
  BindUnlabelledComplexOutputs();
  if (o_.stream_maps.empty()) {
    SelectStreamsAutomatically();
  } else {
    MapStreams();
  }
  AddAttachments();
  ApplyCopyFlags();
  CheckStreamsPresent();
  CheckUnusedEncoderOptions();
  PrepareFiltering();
  OpenIO();
  MapMetadata();
  CopyChaptersFromInput();
  SetDefaultMetadata();
  AddPrograms();
  SetMetadata();
}

void OutputFileBuilder::ApplyStopTime() {
  if (!ResolveStopTime(o_, e_)) Fail(kStopBeforeStart);
}

void OutputFileBuilder::CreateContext() {
  AVFormatContext* oc = nullptr;
  const int ret = ff::avformat_alloc_output_context2(&oc, nullptr, o_.format.empty() ? nullptr : o_.format.c_str(),
                                                     url_.c_str());
  if (oc == nullptr) Fail(AVErrorText(file_name_, ret));
  ctx_.reset(oc);
  oc_ = oc;

  auto of = std::make_unique<TOutputFile>();
  // Place in the engine-wide list where this file's streams will begin: with 3 streams already
  // there, the first new one is number 3.
  of->ost_index = e_.Fnb_output_streams();
  of->recording_time = o_.recording_time;
  of->start_time = o_.start_time;
  of->limit_filesize = o_.limit_filesize;
  of->shortest = o_.shortest;
  e_.DictCopy(of->opts.addr(), o_.g->format_opts.get(), 0);
  // Ownership moves to the record while oc_ stays as a borrowed pointer. file_added_ is set after
  // the push, so Rollback knows whether the context is in the record or still in ctx_.
  of->ctx = std::move(ctx_);
  e_.FRec.Foutput_files.push_back(std::move(of));
  file_added_ = true;

  // INT64_MAX stands for no limit, so it must reach neither the container's duration nor the
  // engine's maximum.
  if (o_.recording_time != INT64_MAX) {
    oc->duration = o_.recording_time;
    e_.FRec.FOutputDuration = std::max(e_.FRec.FOutputDuration, o_.recording_time);
  }
  oc->interrupt_callback = e_.FWriteCallback;
  e_.RouteFileOpens(oc);
  if (o_.bitexact) oc->flags |= AVFMT_FLAG_BITEXACT;
}

void OutputFileBuilder::BindUnlabelledComplexOutputs() {
  for (auto& fg : e_.FRec.Ffiltergraphs) {
    for (auto& ofilter : fg->outputs) {
      // A pad without a name cannot be asked for by label, so the file being opened takes it.
      // Binding empties out_tmp, which keeps the next file from taking it again.
      if (!ofilter->out_tmp || ofilter->out_tmp->name != nullptr) continue;
      const AVMediaType type = ofilter->type_;
      BindComplexOutput(ofilter.get());
      if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) {
        taken_by_graph_[type] = true;
      }
    }
  }
}

void OutputFileBuilder::BindComplexOutput(TOutputFilter* ofilter) {
  // Recorded before InitOutputFilter runs, so that Rollback can give the pad back even when that
  // call throws.
  bound_outputs_.emplace_back(ofilter, std::move(ofilter->out_tmp));
  e_.InitOutputFilter(ofilter, o_, oc_);
}

bool OutputFileBuilder::TakenByGraph(AVMediaType type) const {
  // AVMEDIA_TYPE_UNKNOWN is -1, so the range is tested before the type serves as an array index.
  return type >= 0 && type < AVMEDIA_TYPE_NB && taken_by_graph_[type];
}

// Relies on streams being appended during the call, not inserted or reordered. With 3 streams on
// entry and 5 now, it gives numbers 3 and 4. The pointers are borrowed and end with Rollback's
// resize.
std::vector<TOutputStream*> OutputFileBuilder::NewStreams() const {
  std::vector<TOutputStream*> streams;
  for (size_t i = nb_output_streams_; i < e_.FRec.Foutput_streams.size(); ++i) {
    streams.push_back(e_.FRec.Foutput_streams[i].get());
  }
  return streams;
}

void OutputFileBuilder::ApplyCopyFlags() {
  // The first "flags" or "flags:<specifier>" entry; "flags2" and the like are
  // other options.
  const AVDictionaryEntry* flags = nullptr;
  // The search goes by prefix, so character 5 of the key decides. Passing the last hit back in
  // continues after it, and null means that no entry fits.
  while ((flags = ff::av_dict_get(o_.g->codec_opts.get(), "flags", flags, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (flags->key[5] == '\0' || flags->key[5] == ':') break;
  }
  if (flags == nullptr) return;
  const char* colon = std::strchr(flags->key, ':');
  for (TOutputStream* ost : NewStreams()) {
    if (!ost->stream_copy && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    // For "flags:v:0" the specifier handed on is "v:0". Without a colon the value goes to each
    // copied stream and attachment.
    if (colon != nullptr && e_.MatchStreamSpecifier(oc_, ost->st, colon + 1) <= 0) continue;
    if (ff::av_opt_set(ost->enc_ctx.get(), "flags", flags->value, 0) < 0) Fail("failed to set flags");
  }
}

void OutputFileBuilder::CheckStreamsPresent() {
  if (oc_->nb_streams != 0 || (oc_->oformat->flags & AVFMT_NOSTREAMS)) return;
  const int index = e_.Fnb_output_files() - 1;
  ff::av_dump_format(oc_, index, oc_->url, 1);
  Fail(FormatText("Output file #%d does not contain any stream", index));
}

// Needs the finished streams, since an option counts as taken when it is in the encoder_opts of
// one of them. The dictionaries are borrowed, not copied.
void OutputFileBuilder::CheckUnusedEncoderOptions() {
  std::vector<const AVDictionary*> taken;
  for (const TOutputStream* ost : NewStreams()) taken.push_back(ost->encoder_opts.get());
  std::string refusal = ReportUnusedCodecOptions(e_, TFileDirection::Output, e_.Fnb_output_files() - 1, file_name_,
                                                 o_.g->codec_opts.get(), taken);
  if (!refusal.empty()) Fail(std::move(refusal));
}

void OutputFileBuilder::PrepareFiltering() {
  for (TOutputStream* ost : NewStreams()) {
    TInputStream* ist = e_.GetSourceStream(*ost);
    if (ost->encoding_needed && ist != nullptr) {
      // The bit is or-ed in because other users of the input stream may have set theirs. Rollback
      // restores the saved value.
      ist->decoding_needed |= kDecodingForOst;
      const AVMediaType type = ost->st->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && e_.InitSimpleFilterGraph(ist, ost) < 0) {
        Fail(FormatText("Error initializing a simple filtergraph between streams %d:%d->%d:%d", ist->file_index,
                        ist->st->index, ost->file_index, ost->index));
      }
    }
    // Streams of complex graphs are constrained the same way.
    if (ost->filter != nullptr) SetFilterConstraints(*ost);
  }
}

// What the encoder context already fixes becomes a single value for the filter; otherwise the
// encoder's list of supported values is copied, and with neither the field stays as it is. Audio
// decides this separately for format, rate and layout, so a fixed rate can go with a list of
// formats.
void OutputFileBuilder::SetFilterConstraints(TOutputStream& ost) {
  TOutputFilter& f = *ost.filter;
  const AVCodecContext* enc_ctx = ost.enc_ctx.get();
  const AVCodec* enc = ost.enc;
  if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    f.frame_rate = ost.frame_rate;
    f.width = enc_ctx->width;
    f.height = enc_ctx->height;
    if (enc_ctx->pix_fmt != AV_PIX_FMT_NONE) {
      f.format = enc_ctx->pix_fmt;
    } else if (enc != nullptr && enc->pix_fmts != nullptr) {
      const AVPixelFormat* p = enc->pix_fmts;
      // The value is pushed before it is tested, so the end marker is copied too: a list of two
      // formats gives three entries. The audio lists below keep their terminators as well.
      do f.formats.push_back(*p); while (*p++ != AV_PIX_FMT_NONE);
    }
    return;
  }
  if (ost.st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return;
  if (enc_ctx->sample_fmt != AV_SAMPLE_FMT_NONE) {
    f.format = enc_ctx->sample_fmt;
  } else if (enc != nullptr && enc->sample_fmts != nullptr) {
    const AVSampleFormat* p = enc->sample_fmts;
    do f.formats.push_back(*p); while (*p++ != AV_SAMPLE_FMT_NONE);
  }
  if (enc_ctx->sample_rate != 0) {
    f.sample_rate = enc_ctx->sample_rate;
  } else if (enc != nullptr && enc->supported_samplerates != nullptr) {
    const int* p = enc->supported_samplerates;
    do f.sample_rates.push_back(*p); while (*p++ != 0);
  }
  if (enc_ctx->ch_layout.nb_channels != 0) {
    // The old layout may own memory, so it is released before it is overwritten. The new one is
    // derived from the channel count alone: 2 channels give stereo.
    UninitChannelLayout(f.ch_layout);
    ff::av_channel_layout_default(&f.ch_layout, enc_ctx->ch_layout.nb_channels);
  } else if (enc != nullptr && enc->ch_layouts != nullptr) {
    for (const AVChannelLayout* p = enc->ch_layouts;; ++p) {
      AVChannelLayout& copy = f.ch_layouts.emplace_back();
      if (p->nb_channels == 0) break;  // the zeroed terminator stays as it is
      if (ff::av_channel_layout_copy(&copy, p) < 0) e_.EngineError("av_mallocz_array() failed");
    }
  }
}

void OutputFileBuilder::OpenIO() {
  const AVOutputFormat* format = oc_->oformat;
  // Such a format needs a number pattern in the name: "img%03d.png" passes, "img.png" fails with
  // EINVAL.
  if ((format->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(oc_->url)) {
    Fail(AVErrorText(file_name_, AVERROR(EINVAL)));
  }
  if (!(format->flags & AVFMT_NOSTREAMS) && e_.FOpts.Finput_stream_potentially_available == 0) {
    Fail("No input streams but output needs an input stream");
  }
  // Muxers that open their files themselves (image sequences) included.
  RefuseInputAsOutput();
  if (!(format->flags & AVFMT_NOFILE)) {
    // Asked before the open, because opening for writing creates the file and the answer would
    // then be lost.
    const bool existed = LocalFileExists(oc_->url);
    const int ret = e_.OpenAvio(&oc_->pb, oc_->url, true, File().opts.addr());
    if (ret < 0) Fail(AVErrorText(file_name_, ret));
    // Taken after the open, when a new file exists and can be identified. Without a local identity
    // created stays false, so a rollback does not try to delete the target.
    File().local_file = LocalFileIdentity(oc_->url);
    File().created = File().local_file.has_value() && !existed;
  }

  if (o_.mux_preload != 0) {
    // Seconds become microseconds: 0.5 is stored as 500000.
    e_.DictSetInt(File().opts.addr(), "preload", static_cast<std::int64_t>(o_.mux_preload * AV_TIME_BASE), 0);
  }
  // Widened before scaling so that the single-precision 0.7 gives 699999.
  oc_->max_delay = static_cast<int>(static_cast<double>(o_.mux_max_delay) * AV_TIME_BASE);
}

// Closing comes before the check for an empty file because it writes out buffered data; until then
// a file could look empty with bytes still pending. avio_closep also clears s->pb, so a second
// call does nothing. Formats with AVFMT_NOFILE manage their own files and are left alone.
void TCustomFFmpegOpt::CloseOutputIO(AVFormatContext* s, bool created) {
  if (s == nullptr || s->pb == nullptr || s->oformat == nullptr || (s->oformat->flags & AVFMT_NOFILE) != 0) return;
  ff::avio_closep(&s->pb);
  if (created) DeleteIfEmptyRegularFile(s->url);
}

void OutputFileBuilder::RefuseInputAsOutput() {
  // Opening for writing truncates the file, so an input would be lost
  // before it was read.
  const int input = e_.FindInputOfOutput(oc_);
  if (input >= 0) Fail(FormatText("Output %s same as Input #%d - refused.", file_name_.c_str(), input));
}

// Works from the users to the owners: links from graphs to the new streams go first, then the
// stream records, then the file record, and last the container those streams belong to. If Build
// stopped before the context existed, ctx_ is null and file_added_ false, which the steps below
// accept.
void OutputFileBuilder::Rollback() noexcept {
  const std::vector<TOutputStream*> gone = NewStreams();
  const auto is_gone = [&](const TOutputStream* ost) {
    return ost != nullptr && std::find(gone.begin(), gone.end(), ost) != gone.end();
  };

  // Simple graphs of the removed streams go; complex-graph outputs stay,
  // without their stream and with their label, free for a later output.
  auto& graphs = e_.FRec.Ffiltergraphs;
  for (auto it = graphs.begin(); it != graphs.end();) {
    TFilterGraph& fg = **it;
    if (TCustomFFmpegOpt::FilterGraphIsSimple(&fg) && !fg.outputs.empty() && is_gone(fg.outputs[0]->ost)) {
      for (auto& ifilter : fg.inputs) {
        std::vector<TInputFilter*>& filters = ifilter->ist->filters;
        // Input streams hold plain pointers to the graph's input filters; these must go before the
        // erase destroys the filters, or they would dangle.
        filters.erase(std::remove(filters.begin(), filters.end(), ifilter.get()), filters.end());
      }
      it = graphs.erase(it);
      continue;
    }
    for (auto& ofilter : fg.outputs) {
      if (is_gone(ofilter->ost)) ofilter->ost = nullptr;
    }
    ++it;
  }
  // index mirrors the position in the list, which the erases may have shifted.
  for (size_t i = 0; i < graphs.size(); ++i) graphs[i]->index = static_cast<int>(i);

  for (auto& [ofilter, pad] : bound_outputs_) {
    // The plain pointers are still valid because the loop above erases simple graphs, not complex
    // ones.
    if (pad && !ofilter->out_tmp) ofilter->out_tmp = std::move(pad);
  }
  e_.FRec.Foutput_streams.resize(nb_output_streams_);

  bool created = false;
  if (file_added_) {
    created = File().created;
    // The context is taken out before the resize destroys the record, since closing the I/O still
    // needs its pb and url.
    ctx_ = std::move(File().ctx);
    e_.FRec.Foutput_files.resize(nb_output_files_);
  }
  TCustomFFmpegOpt::CloseOutputIO(ctx_.get(), created);
  ctx_.reset();

  // Without this, an input stream wanted by the failed file alone would keep its changed read and
  // decode marks.
  for (size_t i = 0; i < input_marks_.size() && i < e_.FRec.Finput_streams.size(); ++i) {
    TInputStream& ist = *e_.FRec.Finput_streams[i];
    ist.discard = input_marks_[i].discard;
    ist.st->discard = input_marks_[i].st_discard;
    ist.decoding_needed = input_marks_[i].decoding_needed;
  }
}

}  // namespace steadify
