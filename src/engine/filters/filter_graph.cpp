// The filter-graph records: simple graphs, the one-time preparation of
// complex graphs with the binding of their inputs, and the copies of frame
// parameters into graph inputs.
#include <algorithm>
#include <cstdlib>

#include "engine/core/ffmpeg_opt.h"
#include "engine/filters/filter_link.h"
#include "options/diag.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

// The pointers to the stream and the graph are not owned; the caller moves the result into
// fg->inputs, which owns it. Format -1 means the parameters are still unknown, which is what
// FilterGraphHasAllInputFormats tests for.
std::unique_ptr<TInputFilter> NewInputFilter(TFilterGraph* fg, TInputStream* ist) {
  auto ifilter = std::make_unique<TInputFilter>();
  ifilter->ist = ist;
  ifilter->graph = fg;
  ifilter->format = -1;
  ifilter->type_ = ist->st->codecpar->codec_type;
  return ifilter;
}

// What binding a graph input changes in an input stream.
struct StreamUse {
  // Cleared by a binding; the search for an unlabeled pad accepts only streams where it is still
  // set.
  bool discard;
  TDecodingNeeded decoding_needed;
  AVDiscard st_discard;
};

// Undoes the binding of fg's inputs after its preparation failed: no stream
// points into the graph or is read and decoded for it any more.
void UnbindInputs(TFilterGraph* fg, const std::vector<std::unique_ptr<TInputStream>>& streams,
                  const std::vector<StreamUse>& before) {
  // The streams hold plain pointers to the input filters, so these are taken out before clearing
  // fg->inputs destroys the objects.
  for (auto& ifilter : fg->inputs) {
    std::vector<TInputFilter*>& filters = ifilter->ist->filters;
    filters.erase(std::remove(filters.begin(), filters.end(), ifilter.get()), filters.end());
  }
  // `before` was filled from this same vector in order, so index i is the same stream in both.
  // Streams that were never bound just get their own values back.
  for (size_t i = 0; i < before.size(); ++i) {
    TInputStream& ist = *streams[i];
    ist.discard = before[i].discard;
    ist.decoding_needed = before[i].decoding_needed;
    ist.st->discard = before[i].st_discard;
  }
  fg->inputs.clear();
  // With both lists empty the graph counts as unprepared again, so InitComplexFilters would pick
  // it up on another call.
  fg->outputs.clear();
}

// The parameters a source needs, from a frame or from codec parameters
// (the fields have the same names in both).
template <typename Source>
int CopyInputParameters(TInputFilter* ifilter, const Source& src) {
  ifilter->format = src.format;
  ifilter->width = src.width;
  ifilter->height = src.height;
  ifilter->sample_aspect_ratio = src.sample_aspect_ratio;
  ifilter->sample_rate = src.sample_rate;
  UninitChannelLayout(ifilter->ch_layout);
  // Copying a custom layout allocates memory for its channel map and can fail; both callers turn a
  // negative result into ENOMEM.
  return ff::av_channel_layout_copy(&ifilter->ch_layout, &src.ch_layout);
}

}  // namespace

// Builds a graph record with one input and one output and links it both ways. The stream records
// keep plain pointers to the filters, which stay valid when the unique_ptrs move into the lists
// because the objects themselves do not move.
int TCustomFFmpegOpt::InitSimpleFilterGraph(TInputStream* ist, TOutputStream* ost) {
  auto fg = std::make_unique<TFilterGraph>();
  fg->index = Fnb_filtergraphs();

  auto ofilter = std::make_unique<TOutputFilter>();
  ofilter->ost = ost;
  ofilter->graph = fg.get();
  ofilter->format = -1;
  ofilter->type_ = ost->st != nullptr ? ost->st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
  ost->filter = ofilter.get();
  fg->outputs.push_back(std::move(ofilter));

  fg->inputs.push_back(NewInputFilter(fg.get(), ist));
  ist->filters.push_back(fg->inputs.back().get());

  FRec.Ffiltergraphs.push_back(std::move(fg));
  return 0;
}

// Can be called again after graphs are added, since prepared ones are skipped. The first failure
// ends the loop and leaves the graphs before it prepared.
int TCustomFFmpegOpt::InitComplexFilters() {
  for (auto& fg : FRec.Ffiltergraphs) {
    // A prepared graph has its pads; a graph without any has nothing to bind.
    if (FilterGraphIsSimple(fg.get()) || !fg->inputs.empty() || !fg->outputs.empty()) continue;
    const int ret = InitComplexFilterGraph(fg.get());
    if (ret < 0) return ret;
  }
  return 0;
}

// Parses the description in a temporary graph just to learn its open pads, then binds each input
// pad to a stream and records each output pad for InitOutputFilter. Failures arrive as a negative
// code from the parser or as an exception from the binding; the exception is passed on after the
// bindings are undone.
int TCustomFFmpegOpt::InitComplexFilterGraph(TFilterGraph* fg) {
  AVFilterGraphPtr graph(ff::avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  // This graph is parsed but never run, so worker threads would have nothing to do.
  graph->nb_threads = 1;

  AVFilterInOut* raw_inputs = nullptr;
  AVFilterInOut* raw_outputs = nullptr;
  const int ret = ff::avfilter_graph_parse2(graph.get(), fg->graph_desc->c_str(), &raw_inputs, &raw_outputs);
  // Ownership is taken before `ret` is checked, so anything the parser handed back is released on
  // the error path too.
  AVFilterInOutPtr inputs(raw_inputs);
  AVFilterInOutPtr outputs(raw_outputs);
  if (ret < 0) return ret;

  std::vector<StreamUse> before;
  // Taken for every stream before the first binding. Two pads may bind the same stream, and a
  // snapshot made per pad would then record a state already changed.
  for (auto& ist : FRec.Finput_streams) before.push_back({ist->discard, ist->decoding_needed, ist->st->discard});
  try {
    for (AVFilterInOut* cur = inputs.get(); cur != nullptr; cur = cur->next) InitInputFilter(fg, cur);

    while (outputs) {
      // Detach the head: it lives on in out_tmp until the output is bound.
      AVFilterInOutPtr cur(outputs.release());
      outputs.reset(cur->next);
      // avfilter_inout_free follows the next links, so a node still joined to the list would take
      // the remaining outputs with it.
      cur->next = nullptr;
      auto ofilter = std::make_unique<TOutputFilter>();
      ofilter->graph = fg;
      ofilter->format = -1;
      // The pad's type is reached through filter_ctx, so it has to be read before that pointer is
      // cleared below.
      ofilter->type_ = ff::avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
      ofilter->name = DescribeFilterLink(cur.get(), false);
      // The temporary graph goes away below; only the label and the pad's
      // type are used from here on.
      cur->filter_ctx = nullptr;
      ofilter->out_tmp = std::move(cur);
      fg->outputs.push_back(std::move(ofilter));
    }
  } catch (...) {
    UnbindInputs(fg, FRec.Finput_streams, before);
    throw;
  }
  return 0;
}

// Finds the stream for one open input pad: by its label, or the first idle stream of the right
// type if it has none. Only after every check has passed is the stream marked as used and linked,
// so a rejected pad changes nothing itself.
void TCustomFFmpegOpt::InitInputFilter(TFilterGraph* fg, AVFilterInOut* in) {
  const AVMediaType type = ff::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
    EngineError("Only video and audio filters supported currently.");
  }
  const char* desc = fg->graph_desc ? fg->graph_desc->c_str() : "";

  TInputStream* ist = nullptr;
  if (in->name != nullptr) {
    char* rest = nullptr;
    // For the label "1:a:0" this gives file 1 and leaves ":a:0" in `rest`; the colon is then
    // skipped and "a:0" is the specifier.
    const long file_idx = std::strtol(in->name, &rest, 0);
    if (file_idx < 0 || file_idx >= Fnb_input_files()) {
      EngineErrorFmt("Invalid file index %d in filtergraph description %s.", static_cast<int>(file_idx), desc);
    }
    const TInputFile& file = *FRec.Finput_files[static_cast<size_t>(file_idx)];
    const char* specifier = *rest == ':' ? rest + 1 : rest;
    AVFormatContext* s = file.ctx.get();
    // Streams that appeared after the file was opened have no record.
    const int nb_streams = std::min(file.nb_streams, static_cast<int>(s->nb_streams));
    for (int i = 0; i < nb_streams; ++i) {
      AVStream* st = s->streams[i];
      const AVMediaType stream_type = st->codecpar->codec_type;
      // The pad's own type is required, except that a subtitle stream may also feed a video pad.
      if (stream_type != type && !(stream_type == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO)) continue;
      if (check_stream_specifier(s, st, specifier) == 1) {
        // `i` counts within the file while the records of all files share one list: with ist_index
        // 4, stream 1 of the file is record 5. The first match wins.
        ist = FRec.Finput_streams[static_cast<size_t>(file.ist_index + i)].get();
        break;
      }
    }
    if (ist == nullptr) {
      EngineErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", specifier, desc);
    }
    // A label asks for this very stream, so one the user disabled is an error; the search for
    // unlabeled pads simply passes over such streams.
    if (ist->user_set_discard == AVDISCARD_ALL) {
      EngineErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches a disabled input stream.", specifier,
                     desc);
    }
  } else {
    for (auto& candidate : FRec.Finput_streams) {
      if (candidate->user_set_discard == AVDISCARD_ALL) continue;
      if (!candidate->dec_ctx || candidate->dec_ctx->codec_type != type) continue;
      // Binding clears this flag, so two unlabeled video pads get two different streams, and a
      // stream already in use is not taken a second time.
      if (candidate->discard) {
        ist = candidate.get();
        break;
      }
    }
    if (ist == nullptr) {
      EngineErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s", in->pad_idx,
                     in->filter_ctx->name);
    }
  }

  ist->discard = false;
  // Or-ed in so that reasons for decoding set earlier are kept.
  ist->decoding_needed |= kDecodingForFilter;
  ist->st->discard = AVDISCARD_NONE;

  auto ifilter = NewInputFilter(fg, ist);
  ifilter->name = DescribeFilterLink(in, true);
  // The graph's list comes first: UnbindInputs walks it to find the pointers to remove from the
  // streams. After the move `ifilter` is empty, hence back().get() on the next line.
  fg->inputs.push_back(std::move(ifilter));
  ist->filters.push_back(fg->inputs.back().get());
}

// Creates the output stream for a pad recorded by InitComplexFilterGraph, whose type_ selects the
// kind of stream. The options are checked after creation because they are read from the new
// stream's record.
void TCustomFFmpegOpt::InitOutputFilter(TOutputFilter* ofilter, TOptionsContext& o, AVFormatContext* oc) {
  TOutputStream* ost = nullptr;
  switch (ofilter->type_) {
    case AVMEDIA_TYPE_VIDEO:
      ost = NewVideoStream(o, oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = NewAudioStream(o, oc, -1);
      break;
    default:
      EngineError("Only video and audio filters are supported currently.");
  }
  // The frames come from the graph, so no single input stream is the source.
  ost->source_index = -1;
  ost->filter = ofilter;
  ofilter->ost = ost;
  ofilter->format = -1;

  // Stream copy passes encoded packets along undecoded, while a graph delivers frames that need an
  // encoder.
  if (ost->stream_copy) {
    EngineErrorFmt("Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. Filtering "
                   "and streamcopy cannot be used together.",
                   ost->file_index, ost->index);
  }
  if (ost->filters || ost->filters_script) {
    // When both are set, the text is the one reported. Otherwise the enclosing condition
    // guarantees that filters_script holds a value to dereference.
    const bool text = ost->filters.has_value();
    const char* option = text ? "-vf/-af/-filter" : "-filter_script";
    EngineErrorFmt("%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed from a "
                   "complex filtergraph.\r\n%s and -filter_complex cannot be used together for the same stream.",
                   text ? "Filtergraph" : "Filtergraph script",
                   text ? ost->filters->c_str() : ost->filters_script->c_str(), option, ost->file_index, ost->index,
                   option);
  }
  // The detached pad was kept only until an output stream was bound to it.
  ofilter->out_tmp.reset();
}

// type_ is the stream's type, not the pad's, so a subtitle stream feeding a video pad does not
// hold the graph back. A graph without inputs is ready at once.
bool TCustomFFmpegOpt::FilterGraphHasAllInputFormats(const TFilterGraph* fg) {
  for (const auto& ifilter : fg->inputs) {
    if (ifilter->format < 0 && (ifilter->type_ == AVMEDIA_TYPE_AUDIO || ifilter->type_ == AVMEDIA_TYPE_VIDEO)) {
      return false;
    }
  }
  return true;
}

int TCustomFFmpegOpt::SetInputFilterParameters(TInputFilter* ifilter, const AVFrame* frame) {
  // Dropped first, so that a software frame following hardware frames does not leave the old
  // context behind.
  ifilter->hw_frames_ctx.reset();
  if (CopyInputParameters(ifilter, *frame) < 0) return AVERROR(ENOMEM);
  if (frame->hw_frames_ctx != nullptr) {
    // The input takes its own reference, which keeps the context alive after the frame is
    // released.
    ifilter->hw_frames_ctx.reset(ff::av_buffer_ref(frame->hw_frames_ctx));
    if (!ifilter->hw_frames_ctx) return AVERROR(ENOMEM);
  }
  return 0;
}

// Fills the same fields without a frame. Codec parameters carry no hardware frames context, so the
// one in the input filter is left as it is, and a format of -1 still counts as unknown.
int TCustomFFmpegOpt::SetInputFilterParametersFromCodecpar(TInputFilter* ifilter, const AVCodecParameters* par) {
  return CopyInputParameters(ifilter, *par) < 0 ? AVERROR(ENOMEM) : 0;
}

}  // namespace steadify
