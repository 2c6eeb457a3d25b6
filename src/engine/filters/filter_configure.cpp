// Building the library graph of a filter-graph record: sources, the
// filters the engine inserts, the graph text, sinks, and the replay of what
// waited for the configuration.
#include <cassert>
#include <cmath>

#include "engine/core/ffmpeg_opt.h"
#include "engine/filters/filter_formats.h"
#include "engine/filters/filter_link.h"
#include "options/diag.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

// "key=value" entries of a dictionary joined by ":".
std::string JoinDict(const OwnedDict& dict) {
  std::string text;
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // back continues the walk. Two entries give "flags=bicubic:threads=2"; an empty dictionary gives
  // an empty string, which callers take as nothing to pass on.
  while ((e = ff::av_dict_get(dict.get(), "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (!text.empty()) text += ':';
    text += e->key;
    text += '=';
    text += e->value;
  }
  return text;
}

// Text for the error message about simple graphs. It looks no further than the second pad, since
// one, none or several is all the message tells.
const char* PadCount(const AVFilterInOut* list) {
  if (list == nullptr) return "0";
  return list->next != nullptr ? ">1" : "1";
}

// Ends an input chain: the time range the input file asks for, then the
// pad of the parsed graph. With -copyts the timestamps keep the file's own
// origin, so the trim start moves with it; without accurate seeking there
// is no start to trim to.
int TrimAndLinkInput(AVFilterGraph* graph, const TInputFile& f, int copy_ts, int start_at_zero, FilterChainEnd& end,
                     const std::string& trim_name, const AVFilterInOut* in) {
  int64_t start = AV_NOPTS_VALUE;
  if (f.start_time != AV_NOPTS_VALUE && f.accurate_seek) {
    // Example with -copyts: a requested start of 10000000 and a file origin of 1500000 trim at
    // 11500000, or at 10000000 with start_at_zero. Without -copyts the trim starts at 0.
    start = 0;
    if (copy_ts) {
      start = f.start_time;
      if (!start_at_zero && f.ctx && f.ctx->start_time != AV_NOPTS_VALUE) start += f.ctx->start_time;
    }
  }
  // Called even when there is no start, because recording_time may still limit the input.
  const int ret = InsertTrim(graph, start, f.recording_time, end, trim_name);
  if (ret < 0) return ret;
  return LinkChainTo(end, in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

}  // namespace

// The filters belong to the graph, so the records drop their pointers to them before the graph is
// freed. Queued frames and end marks in the inputs are left alone; ReplayQueuedFilterInput needs
// them after the next build.
void TCustomFFmpegOpt::CleanupFilterGraph(TFilterGraph* fg) {
  for (auto& ifilter : fg->inputs) ifilter->filter = nullptr;
  for (auto& ofilter : fg->outputs) ofilter->filter = nullptr;
  fg->graph.reset();
}

// Discards the current graph and builds a new one from the text. Afterwards the record holds
// either a complete graph or none: a negative result and an exception both go through
// CleanupFilterGraph, so no caller finds a half-linked graph or filter pointers into a freed one.
int TCustomFFmpegOpt::ConfigureFilterGraph(TFilterGraph* fg) {
  const bool simple = FilterGraphIsSimple(fg);
  // A simple graph's text is its output stream's filter text.
  const std::string text = simple ? fg->outputs[0]->ost->avfilter : *fg->graph_desc;

  CleanupFilterGraph(fg);
  fg->graph.reset(ff::avfilter_graph_alloc());
  if (!fg->graph) return AVERROR(ENOMEM);

  int ret = 0;
  try {
    ret = BuildFilterGraph(fg, simple, text);
  } catch (...) {
    CleanupFilterGraph(fg);
    throw;
  }
  if (ret < 0) CleanupFilterGraph(fg);
  return ret;
}

// The order of the steps matters. Graph options come before parsing, because filters pick them up
// as they are created. Hardware devices come after it, when there are filters to give them to, but
// before configuration uses them. All pads must be linked before avfilter_graph_config, and the
// sinks' negotiated parameters can be read only after it. Queued input goes in last, once the
// graph can take frames. A failing step returns at once and leaves the cleanup to
// ConfigureFilterGraph.
int TCustomFFmpegOpt::BuildFilterGraph(TFilterGraph* fg, bool simple, const std::string& text) {
  AVFilterGraph* graph = fg->graph.get();
  int ret = SetFilterGraphOptions(fg, simple);
  if (ret < 0) return ret;

  AVFilterInOut* raw_inputs = nullptr;
  AVFilterInOut* raw_outputs = nullptr;
  ret = ff::avfilter_graph_parse2(graph, text.c_str(), &raw_inputs, &raw_outputs);
  // Both lists get their owners before ret is looked at, so every return below frees them.
  AVFilterInOutPtr inputs(raw_inputs);
  AVFilterInOutPtr outputs(raw_outputs);
  if (ret < 0) return ret;
  ret = ShareFilterHwDevice(graph);
  if (ret < 0) return ret;

  if (simple && (inputs == nullptr || inputs->next != nullptr || outputs == nullptr || outputs->next != nullptr)) {
    return FailFmt(llError, AVERROR(EINVAL),
                   "Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 output. However, it had %s "
                   "input(s) and %s output(s). Please adjust, or use a complex filtergraph (-filter_complex) instead.",
                   text.c_str(), PadCount(inputs.get()), PadCount(outputs.get()));
  }
  ret = ConfigureFilterPads(fg, inputs.get(), outputs.get());
  if (ret < 0) return ret;
  inputs.reset();
  outputs.reset();

  // Must precede the configuration, which is where the library would insert its conversion
  // filters.
  if (!FOpts.Fauto_conversion_filters) ff::avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
  ret = ff::avfilter_graph_config(graph, nullptr);
  if (ret < 0) return ret;
  ret = KeepNegotiatedSinkParameters(fg);
  if (ret < 0) return ret;
  // Tells later builds that this graph has run before. ConfigureInputAudioFilter then leaves out
  // first_pts=0.
  fg->reconfiguration = true;
  ret = MatchSinksToEncoders(fg);
  if (ret < 0) return ret;
  return ReplayQueuedFilterInput(fg);
}

// A simple graph serves one output stream and takes scaler, resampler and thread settings from it.
// A complex graph may feed several streams, so it gets just the common thread count.
int TCustomFFmpegOpt::SetFilterGraphOptions(TFilterGraph* fg, bool simple) {
  AVFilterGraph* graph = fg->graph.get();
  if (!simple) {
    graph->nb_threads = FOpts.Ffilter_complex_nbthreads;
    return 0;
  }
  TOutputStream* ost = fg->outputs[0]->ost;
  graph->nb_threads = FOpts.Ffilter_nbthreads;
  const std::string sws_args = JoinDict(ost->sws_dict);
  if (!sws_args.empty()) {
    // The graph frees this string together with itself, so it needs a copy made with the library's
    // allocator.
    graph->scale_sws_opts = ff::av_strdup(sws_args.c_str());
    if (graph->scale_sws_opts == nullptr) return AVERROR(ENOMEM);
  }
  const std::string swr_args = JoinDict(ost->swr_opts);
  if (!swr_args.empty()) {
    const int ret = ff::av_opt_set(graph, "aresample_swr_opts", swr_args.c_str(), 0);
    if (ret < 0) return ret;
  }
  // Set after nb_threads on purpose: the graph's "threads" option writes the same field, so a
  // thread count given for the encoder wins over the general filter setting.
  if (const char* threads = ost->encoder_opts.Value("threads")) {
    const int ret = ff::av_opt_set(graph, "threads", threads, 0);
    if (ret < 0) return ret;
  }
  return 0;
}

// Gives each filter now in the graph its own reference, which is released with that filter.
// BuildFilterGraph calls this right after parsing, so it reaches the filters named in the text,
// not the sources, sinks and helper filters created later.
int TCustomFFmpegOpt::ShareFilterHwDevice(AVFilterGraph* graph) {
  if (FOpts.Ffilter_hw_device == nullptr || !FOpts.Ffilter_hw_device->device_ref) return 0;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    graph->filters[i]->hw_device_ctx = ff::av_buffer_ref(FOpts.Ffilter_hw_device->device_ref.get());
    if (graph->filters[i]->hw_device_ctx == nullptr) return AVERROR(ENOMEM);
  }
  return 0;
}

// Pairs open pads and records by position: the first pad in the parsed list belongs to inputs[0],
// the second to inputs[1], and likewise for outputs. Reordering either side would connect streams
// to the wrong pads. Inputs are done first, and the first failure ends the work.
int TCustomFFmpegOpt::ConfigureFilterPads(TFilterGraph* fg, AVFilterInOut* inputs, AVFilterInOut* outputs) {
  // The pads were counted when the records were made from the same text.
  size_t i = 0;
  for (AVFilterInOut* cur = inputs; cur != nullptr; cur = cur->next, ++i) {
    assert(i < fg->inputs.size());
    const int ret = ConfigureInputFilter(fg, fg->inputs[i].get(), cur);
    if (ret < 0) return ret;
  }
  i = 0;
  for (AVFilterInOut* cur = outputs; cur != nullptr; cur = cur->next, ++i) {
    assert(i < fg->outputs.size());
    // Its own failure says more than the open pad the graph would report.
    const int ret = ConfigureOutputFilter(fg, fg->outputs[i].get(), cur);
    if (ret < 0) return ret;
  }
  return 0;
}

// Copies what the sinks settled on into the output records, replacing the values requested there
// before. ConfigureOutputVideoFilter reads width and height from the same fields, so on a later
// build the size found here becomes the requested one and, with autoscale on, a scaler holds the
// output to it even if the input's size has changed.
int TCustomFFmpegOpt::KeepNegotiatedSinkParameters(TFilterGraph* fg) {
  for (auto& ofilter : fg->outputs) {
    AVFilterContext* sink = ofilter->filter;
    ofilter->format = ff::av_buffersink_get_format(sink);
    ofilter->width = ff::av_buffersink_get_w(sink);
    ofilter->height = ff::av_buffersink_get_h(sink);
    ofilter->sample_rate = ff::av_buffersink_get_sample_rate(sink);
    // The old layout is released first, since a custom one can own memory that the next call would
    // overwrite.
    UninitChannelLayout(ofilter->ch_layout);
    const int ret = ff::av_buffersink_get_ch_layout(sink, &ofilter->ch_layout);
    if (ret < 0) return ret;
  }
  return 0;
}

// Checks that every output has an encoder and adapts audio sinks to it. Runs after the
// configuration, when the sinks exist and are linked, and before queued input is replayed, so the
// first frames already come out in the right size.
int TCustomFFmpegOpt::MatchSinksToEncoders(TFilterGraph* fg) {
  for (auto& ofilter : fg->outputs) {
    TOutputStream* ost = ofilter->ost;
    if (ost->enc == nullptr) {
      return FailFmt(llError, AVERROR(EINVAL), "Encoder (codec %s) not found for output stream #%d:%d",
                     ff::avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index);
    }
    // Such encoders want the same number of samples in every frame but the last. With a frame_size
    // of 1024 the sink regroups its audio into frames of 1024 samples, whatever sizes the filters
    // deliver.
    if (ost->enc->type == AVMEDIA_TYPE_AUDIO && (ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0) {
      ff::av_buffersink_set_frame_size(ofilter->filter, static_cast<unsigned>(ost->enc_ctx->frame_size));
    }
  }
  return 0;
}

// Feeds in what arrived before the graph existed: the waiting frames of all inputs, then the end
// marks, then the waiting subtitles. Frames have to go before the end mark of their input, because
// a source refuses frames once it has been ended.
int TCustomFFmpegOpt::ReplayQueuedFilterInput(TFilterGraph* fg) {
  for (auto& ifilter : fg->inputs) {
    while (!ifilter->frame_queue.empty()) {
      // Taken off the queue before it is sent, so a failure frees this frame and leaves the later
      // ones queued.
      AVFramePtr frame = std::move(ifilter->frame_queue.front());
      ifilter->frame_queue.pop_front();
      const int ret = ff::av_buffersrc_add_frame(ifilter->filter, frame.get());
      if (ret < 0) return ret;
    }
  }
  for (auto& ifilter : fg->inputs) {
    if (!ifilter->eof) continue;
    // A null frame is how a buffer source is told that no more input follows.
    const int ret = ff::av_buffersrc_add_frame(ifilter->filter, nullptr);
    if (ret < 0) return ret;
  }
  for (auto& ifilter : fg->inputs) {
    TInputStream* ist = ifilter->ist;
    // Inputs without a canvas have no subtitles to draw; the frame is allocated by
    // PrepareSubtitleCanvas during the same build.
    if (!ist->sub2video.frame) continue;
    while (!ist->sub2video.sub_queue.empty()) {
      AVSubtitlePtr sub = std::move(ist->sub2video.sub_queue.front());
      ist->sub2video.sub_queue.pop_front();
      UpdateSubtitleCanvas(ist, INT64_MIN, sub.get());
    }
  }
  return 0;
}

int TCustomFFmpegOpt::ConfigureInputFilter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  if (ist->avdec == nullptr) {
    return FailFmt(llError, AVERROR_DECODER_NOT_FOUND, "No decoder for stream #%d:%d, filtering impossible",
                   ist->file_index, ist->st->index);
  }
  // The pad's type decides, not the stream's. A stream that does not suit the pad is turned down
  // in the method called here, where the message can name the mismatch.
  switch (ff::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return ConfigureInputVideoFilter(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
      return ConfigureInputAudioFilter(fg, ifilter, in);
    default:
      EngineError("Never occur");
  }
}

// Settles the size and pixel format under which a subtitle stream enters a video graph and
// allocates the frame it is drawn on. ConfigureInputVideoFilter must call this before it writes
// the source's arguments, which are read from the fields set here.
int TCustomFFmpegOpt::PrepareSubtitleCanvas(TInputFilter* ifilter) {
  TInputStream* ist = ifilter->ist;
  if (ifilter->width == 0 || ifilter->height == 0) {
    // The canvas covers the largest picture of the same file.
    int w = 0;
    int h = 0;
    const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
    for (int i = 0; i < f.nb_streams; ++i) {
      const AVCodecParameters* par = FRec.Finput_streams[static_cast<size_t>(f.ist_index + i)]->st->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      // Width and height are maximised separately, so streams of 1280x720 and 640x960 give a
      // canvas of 1280x960, a size neither of them has.
      w = std::max(w, par->width);
      h = std::max(h, par->height);
    }
    // Reached when the file has no video stream with a known size; the canvas is then at least
    // 720x576.
    if (w == 0 || h == 0) {
      w = std::max(w, 720);
      h = std::max(h, 576);
    }
    LibLog(AV_LOG_INFO, "sub2video: using %dx%d canvas", w, h);
    ist->sub2video.w = ifilter->width = w;
    ist->sub2video.h = ifilter->height = h;
    // A size known to the decoder replaces the one the buffer source will declare; sub2video.w and
    // sub2video.h keep the canvas size.
    if (ist->dec_ctx->width != 0) ifilter->width = ist->dec_ctx->width;
    if (ist->dec_ctx->height != 0) ifilter->height = ist->dec_ctx->height;
  } else {
    // A size the input already has (-canvas_size) is the canvas's size too.
    ist->sub2video.w = ifilter->width;
    ist->sub2video.h = ifilter->height;
  }
  // This format has an alpha channel, so the canvas can stay transparent wherever no subtitle is
  // drawn.
  ifilter->format = AV_PIX_FMT_RGB32;
  ist->sub2video.frame.reset(ff::av_frame_alloc());
  if (!ist->sub2video.frame) return AVERROR(ENOMEM);
  // INT64_MIN lies below any real timestamp, so state from an earlier build cannot carry over into
  // this one.
  ist->sub2video.last_pts = INT64_MIN;
  ist->sub2video.end_pts = INT64_MIN;
  ist->sub2video.initialize = true;
  return 0;
}

// Builds the chain from a buffer source to the graph's open pad: rotation, deinterlacing, then the
// trim. The variable end marks the last filter so far, and each insertion moves it on, so the
// order of the calls is the order in which frames pass. Subtitle streams are accepted too, as
// pictures drawn on a canvas.
int TCustomFFmpegOpt::ConfigureInputVideoFilter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    return Fail(llError, AVERROR(EINVAL), "Cannot connect video filter to audio input");
  }
  // A forced rate also sets the time base to its inverse: 30000/1001 gives 1001/30000, one tick
  // per frame. Otherwise the stream's own time base is kept and the rate is the library's guess.
  const bool forced_rate = ist->framerate.num != 0;
  const AVRational tb = forced_rate ? AVRational{ist->framerate.den, ist->framerate.num} : ist->st->time_base;
  const AVRational fr = forced_rate ? ist->framerate : ff::av_guess_frame_rate(f.ctx.get(), ist->st, nullptr);

  int ret = 0;
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    ret = PrepareSubtitleCanvas(ifilter);
    if (ret < 0) return ret;
  }

  AVRational sar = ifilter->sample_aspect_ratio;
  // A zero denominator means the ratio was never set. 0/1 is the valid way to say unknown.
  if (sar.den == 0) sar = AVRational{0, 1};
  std::string args = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ifilter->width,
                                ifilter->height, ifilter->format, tb.num, tb.den, sar.num, sar.den);
  // The rate is left out when unknown, rather than passing a fraction with a zero in it.
  if (fr.num != 0 && fr.den != 0) args += FormatText(":frame_rate=%d/%d", fr.num, fr.den);
  const std::string name = FormatText("graph %d input from stream %d:%d", fg->index, ist->file_index, ist->st->index);

  // Carries the hardware frames context, a pointer that the argument text cannot hold. The other
  // fields keep their unset defaults, so the values given in the text stay in force.
  AVMallocPtr<AVBufferSrcParameters> par(ff::av_buffersrc_parameters_alloc());
  if (!par) return AVERROR(ENOMEM);
  par->hw_frames_ctx = ifilter->hw_frames_ctx.get();  // referenced anew by the source
  ret = ff::avfilter_graph_create_filter(&ifilter->filter, ff::avfilter_get_by_name("buffer"), name.c_str(),
                                         args.c_str(), nullptr, fg->graph.get());
  if (ret < 0) return ret;
  ret = ff::av_buffersrc_parameters_set(ifilter->filter, par.get());
  if (ret < 0) return ret;

  AVFilterGraph* graph = fg->graph.get();
  FilterChainEnd end{ifilter->filter, 0};
  if (ist->autorotate) {
    const double theta = DisplayRotation(ist->st);
    // Angles within one degree of a quarter or half turn get exact filters: 89.6 counts as 90. For
    // quarter turns this also matters for the picture size, because transpose swaps width and
    // height while rotate keeps them unless told otherwise. An angle of 45 becomes
    // "45.000000*PI/180", as rotate expects radians.
    if (std::fabs(theta - 90) < 1.0) {
      ret = InsertFilter(graph, end, "transpose", "transpose", "clock");
    } else if (std::fabs(theta - 180) < 1.0) {
      ret = InsertFilter(graph, end, "hflip", "hflip", nullptr);
      if (ret >= 0) ret = InsertFilter(graph, end, "vflip", "vflip", nullptr);
    } else if (std::fabs(theta - 270) < 1.0) {
      ret = InsertFilter(graph, end, "transpose", "transpose", "cclock");
    } else if (std::fabs(theta) > 1.0) {
      ret = InsertFilter(graph, end, "rotate", "rotate", FormatText("%f*PI/180", theta).c_str());
    }
    if (ret < 0) return ret;
  }
  if (FOpts.Fdo_deinterlace) {
    ret = InsertFilter(graph, end, "yadif", FormatText("deinterlace_in_%d_%d", ist->file_index, ist->st->index),
                       nullptr);
    if (ret < 0) return ret;
  }
  return TrimAndLinkInput(graph, f, FOpts.Fcopy_ts, FOpts.Fstart_at_zero, end,
                          FormatText("trim_in_%d_%d", ist->file_index, ist->st->index), in);
}

// Builds the audio chain in the same way: source, resampling for -async, volume, trim. Filters
// that stand for an option are announced with the equivalent -af text before they are inserted.
int TCustomFFmpegOpt::ConfigureInputAudioFilter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
  if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_AUDIO) {
    return Fail(llError, AVERROR(EINVAL), "Cannot connect audio filter to non audio input");
  }
  const char* sample_fmt = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(ifilter->format));
  // The time base is one over the sample rate, so timestamps count samples: at 48000 Hz a
  // timestamp of 48000 is one second.
  std::string args = FormatText("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, ifilter->sample_rate,
                                ifilter->sample_rate, sample_fmt != nullptr ? sample_fmt : "none");
  // A layout of unspecified order has a channel count but no name to write, so just the count is
  // passed.
  if (ifilter->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    args += ":channel_layout=" + ChannelLayoutText(ifilter->ch_layout);
  } else {
    args += FormatText(":channels=%d", ifilter->ch_layout.nb_channels);
  }
  const std::string name = FormatText("graph_%d_in_%d_%d", fg->index, ist->file_index, ist->st->index);
  int ret = ff::avfilter_graph_create_filter(&ifilter->filter, ff::avfilter_get_by_name("abuffer"), name.c_str(),
                                             args.c_str(), nullptr, fg->graph.get());
  if (ret < 0) return ret;

  AVFilterGraph* graph = fg->graph.get();
  FilterChainEnd end{ifilter->filter, 0};
  // Inserts an audio filter that an engine option stands for, after `note`
  // has told which.
  auto insert_forwarded = [&](const char* filter_name, const std::string& filter_args, const std::string& note) {
    Note(llInfo, note);
    return InsertFilter(graph, end, filter_name,
                        FormatText("graph_%d_%s_in_%d_%d", fg->index, filter_name, ist->file_index, ist->st->index),
                        filter_args.c_str());
  };
  if (FOpts.Faudio_sync_method > 0) {
    std::string resample = FormatText("async=%d", FOpts.Faudio_sync_method);
    // The single-precision threshold never equals the double 0.1, so the
    // default is passed on too.
    if (static_cast<double>(FOpts.Faudio_drift_threshold) != 0.1) {
      resample += FormatText(":min_hard_comp=%f", static_cast<double>(FOpts.Faudio_drift_threshold));
    }
    // With first_pts=0 the resampler fills the time before the first sample with silence. That is
    // right at the start of a stream, but after a rebuild at 60 seconds it would add a minute of
    // silence.
    if (!fg->reconfiguration) resample += ":first_pts=0";
    ret = insert_forwarded("aresample", resample,
                           FormatText("%s is forwarded to lavfi similarly to -af %s=%s.", "-async", "aresample",
                                      resample.c_str()));
    if (ret < 0) return ret;
  }
  // 256 stands for unchanged volume and needs no filter; 128 is passed on as 0.500000.
  if (FOpts.Faudio_volume != 256) {
    Note(llWarning, "-vol has been deprecated. Use the volume audio filter instead.");
    const std::string volume = FormatText("%f", FOpts.Faudio_volume / 256.0);
    ret = insert_forwarded("volume", volume,
                           FormatText("%s is forwarded to lavfi similarly to -af %s=%s", "-vol", "volume",
                                      volume.c_str()));
    if (ret < 0) return ret;
  }
  return TrimAndLinkInput(graph, f, FOpts.Fcopy_ts, FOpts.Fstart_at_zero, end,
                          FormatText("trim for input stream %d:%d", ist->file_index, ist->st->index), in);
}

int TCustomFFmpegOpt::ConfigureOutputFilter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  // An output pad without a stream has nowhere to deliver to. This has to be tested first, since
  // both methods below use ost without a check.
  if (ofilter->ost == nullptr) EngineErrorFmt("Filter %s has an unconnected output", ofilter->name.c_str());
  switch (ff::avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return ConfigureOutputVideoFilter(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO:
      return ConfigureOutputAudioFilter(fg, ofilter, out);
    default:
      EngineError("Never occur");
  }
}

// Works from the graph's open pad towards a new sink: scaler, pixel format, trim, then the link to
// the sink. The format filter follows the scaler, so its choice applies to the scaled picture.
int TCustomFFmpegOpt::ConfigureOutputVideoFilter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  const TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
  AVFilterGraph* graph = fg->graph.get();
  const std::string name = FormatText("out_%d_%d", ost->file_index, ost->index);
  int ret = ff::avfilter_graph_create_filter(&ofilter->filter, ff::avfilter_get_by_name("buffersink"), name.c_str(),
                                             nullptr, nullptr, graph);
  if (ret < 0) return ret;

  FilterChainEnd end{out->filter_ctx, static_cast<unsigned>(out->pad_idx)};
  // One nonzero side is enough. The scale filter reads a zero as the input's own size, so "1280:0"
  // changes the width alone. Scaler options follow the size, as in "1280:720:flags=bicubic".
  if ((ofilter->width != 0 || ofilter->height != 0) && ost->autoscale) {
    std::string args = FormatText("%d:%d", ofilter->width, ofilter->height);
    const std::string sws_args = JoinDict(ost->sws_dict);
    if (!sws_args.empty()) args += ":" + sws_args;
    ret = InsertFilter(graph, end, "scale", FormatText("scaler_out_%d_%d", ost->file_index, ost->index),
                       args.c_str());
    if (ret < 0) return ret;
  }
  // No value means that the output's format is left to the graph's negotiation.
  if (const std::optional<std::string> pix_fmts = ChoosePixelFormats(ofilter, graph)) {
    ret = InsertFilter(graph, end, "format", FormatText("format_output_%d_%d", ost->file_index, ost->index),
                       pix_fmts->c_str());
    if (ret < 0) return ret;
  }
  ret = InsertTrim(graph, of.start_time, of.recording_time, end,
                   FormatText("trim_out_%d_%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  return LinkChainTo(end, ofilter->filter, 0);
}

// Works from the graph's open pad towards a new sink: channel mapping, format limits, padding,
// trim. Mapping comes first because it changes the channel count that the format limits then apply
// to.
int TCustomFFmpegOpt::ConfigureOutputAudioFilter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  const TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
  AVCodecContext* enc_ctx = ost->enc_ctx.get();
  AVFilterGraph* graph = fg->graph.get();
  const std::string name = FormatText("out_%d_%d", ost->file_index, ost->index);
  int ret = ff::avfilter_graph_create_filter(&ofilter->filter, ff::avfilter_get_by_name("abuffersink"),
                                             name.c_str(), nullptr, nullptr, graph);
  if (ret < 0) return ret;
  // Lets the sink accept any number of channels, including layouts without a known name. The
  // option belongs to the sink's private data, hence the search in child objects.
  ret = ff::av_opt_set_int(ofilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return ret;

  FilterChainEnd end{out->filter_ctx, static_cast<unsigned>(out->pad_idx)};
  if (!ost->audio_channels_map.empty()) {
    AVChannelLayout mapped{};
    ff::av_channel_layout_default(&mapped, static_cast<int>(ost->audio_channels_map.size()));
    // The layout named first is pan's output. A map of {1, 0} gives "stereo|c0=c1|c1=c0", which
    // swaps the channels; {0, -1} gives "stereo|c0=c0", and the unnamed right channel is silent.
    std::string args = ChannelLayoutText(mapped);
    UninitChannelLayout(mapped);
    for (size_t i = 0; i < ost->audio_channels_map.size(); ++i) {
      const int channel = ost->audio_channels_map[i];
      if (channel != -1) args += FormatText("|c%d=c%d", static_cast<int>(i), channel);
    }
    Note(llInfo, FormatText("%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel", "pan", args.c_str()));
    ret = InsertFilter(graph, end, "pan", "pan", args.c_str());
    if (ret < 0) return ret;
  }

  if (enc_ctx != nullptr && enc_ctx->ch_layout.nb_channels != 0 &&
      enc_ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // The encoder knows how many channels it has but not which. The count is copied out before the
    // layout is released, then the default layout for it is filled in, such as stereo for 2.
    const int channels = enc_ctx->ch_layout.nb_channels;
    UninitChannelLayout(enc_ctx->ch_layout);
    ff::av_channel_layout_default(&enc_ctx->ch_layout, channels);
  }

  const std::optional<std::string> sample_fmts = ChooseSampleFormats(ofilter);
  const std::optional<std::string> sample_rates = ChooseSampleRates(ofilter);
  const std::optional<std::string> channel_layouts = ChooseChannelLayouts(ofilter);
  // Each list limits one property, and a missing one leaves that property free. Formats and rates
  // alone give "sample_fmts=s16:sample_rates=48000:". With no list at all the filter is not
  // inserted.
  if (sample_fmts || sample_rates || channel_layouts) {
    std::string args;
    if (sample_fmts) args += "sample_fmts=" + *sample_fmts + ":";
    if (sample_rates) args += "sample_rates=" + *sample_rates + ":";
    if (channel_layouts) args += "channel_layouts=" + *channel_layouts + ":";
    ret = InsertFilter(graph, end, "aformat", FormatText("format_output_%d_%d", ost->file_index, ost->index),
                       args.c_str());
    if (ret < 0) return ret;
  }

  // apad adds silence without end, so something else must stop the output. That is the video
  // stream together with -shortest, and without both no padding is added.
  if (ost->apad && of.shortest) {
    bool has_video = false;
    for (unsigned i = 0; i < of.ctx->nb_streams; ++i) {
      if (of.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) has_video = true;
    }
    if (has_video) {
      Note(llInfo, FormatText("%s is forwarded to lavfi similarly to -af %s=%s.", "-apad", "apad", ost->apad->c_str()));
      ret = InsertFilter(graph, end, "apad", "apad", ost->apad->c_str());
      if (ret < 0) return ret;
    }
  }

  // Placed after the padding, so a recording time also cuts off the silence added by apad.
  ret = InsertTrim(graph, of.start_time, of.recording_time, end,
                   FormatText("trim for output stream %d:%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  return LinkChainTo(end, ofilter->filter, 0);
}

}  // namespace steadify
