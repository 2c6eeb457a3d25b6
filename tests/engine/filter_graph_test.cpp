// Filter graphs: the records of simple and complex graphs, the binding of
// complex-graph inputs, and the library graphs built from them, walked
// filter by filter.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/ffmpeg.h"
#include "engine_test_support.h"
#include "options/diag.h"
#include "options/option_parser.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::WithLibraries;

// One filter of a configured graph as the walk sees it.
struct Step {
  std::string name;    // instance name
  std::string filter;  // filter type
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) { return os << s.name << " (" << s.filter << ")"; }

// The chain from a source to its sink along first pads. The library's own
// conversion filters (auto_*) come and go with the formats involved and are
// left out.
std::vector<Step> Chain(const AVFilterContext* source) {
  std::vector<Step> steps;
  for (const AVFilterContext* ctx = source; ctx != nullptr;
       ctx = ctx->nb_outputs > 0 && ctx->outputs[0] != nullptr ? ctx->outputs[0]->dst : nullptr) {
    if (std::string_view(ctx->name).starts_with("auto_")) continue;
    steps.push_back({ctx->name, ctx->filter->name});
  }
  return steps;
}

AVFilterContext* FindFilter(const TFilterGraph& fg, const std::string& name) {
  return ff::avfilter_graph_get_filter(fg.graph.get(), name.c_str());
}

// An option of a configured filter instance, as the library prints it.
std::string Option(AVFilterContext* ctx, const char* key) {
  uint8_t* value = nullptr;
  if (ff::av_opt_get(ctx, key, AV_OPT_SEARCH_CHILDREN, &value) < 0) return "<unset>";
  std::string text = reinterpret_cast<const char*>(value);
  ff::av_free(value);
  return text;
}

int64_t IntOption(AVFilterContext* ctx, const char* key) {
  int64_t value = -1;
  EXPECT_GE(ff::av_opt_get_int(ctx, key, AV_OPT_SEARCH_CHILDREN, &value), 0) << key;
  return value;
}

// A blank frame with the input's parameters.
AVFramePtr BlankFrame(const TInputFilter& ifilter, int64_t pts) {
  AVFramePtr frame(ff::av_frame_alloc());
  frame->format = ifilter.format;
  frame->width = ifilter.width;
  frame->height = ifilter.height;
  frame->pts = pts;
  EXPECT_EQ(ff::av_frame_get_buffer(frame.get(), 0), 0);
  for (AVBufferRef* buf : frame->buf) {
    if (buf != nullptr) std::memset(buf->data, 0x80, buf->size);
  }
  return frame;
}

// The three levels a file name crosses inside a -vf option string.
// Level 1, a filter option value: the option parser un-escapes "\\" and
// "'" and splits at ':' and '='.
// Level 2, the graph text: the graph parser un-escapes again and splits at
// '[', ']', ',' and ';'.
// Level 3, one word of an option string for the engine's splitter: double
// quotes, with backslashes doubled only where they precede a quote.
std::string Escape(const std::string& text, const char* specials) {
  std::string out;
  for (char c : text) {
    if (std::strchr(specials, c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}
std::string EscapeOptionValue(const std::string& value) { return Escape(value, "\\':= "); }
std::string EscapeGraphArgs(const std::string& args) { return Escape(args, "\\'[],; "); }
std::string QuoteWord(const std::string& word) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

class FilterGraphs : public WithLibraries {
 protected:
  // Opens a lavfi input graph as input file 0.., the way the input opener
  // leaves it: every stream unused, with its decoder context.
  int OpenLavfiInput(const std::string& graph, int64_t start_time = AV_NOPTS_VALUE, int accurate_seek = 1) {
    return OpenInput(graph, "lavfi", start_time, accurate_seek);
  }
  int OpenInput(const std::string& url, const char* format, int64_t start_time = AV_NOPTS_VALUE,
                int accurate_seek = 1) {
    AVFormatContext* raw = nullptr;
    const AVInputFormat* fmt = format != nullptr ? ff::av_find_input_format(format) : nullptr;
    if (ff::avformat_open_input(&raw, url.c_str(), fmt, nullptr) < 0) return -1;
    auto f = std::make_unique<TInputFile>();
    f->ctx.reset(raw);
    if (ff::avformat_find_stream_info(raw, nullptr) < 0) return -1;
    f->ist_index = engine_->Fnb_input_streams();
    f->nb_streams = static_cast<int>(raw->nb_streams);
    f->start_time = start_time;
    f->recording_time = INT64_MAX;
    f->accurate_seek = accurate_seek;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      auto ist = std::make_unique<TInputStream>();
      ist->file_index = engine_->Fnb_input_files();
      ist->st = raw->streams[i];
      ist->discard = 1;
      ist->st->discard = AVDISCARD_ALL;
      ist->autorotate = 1;
      ist->avdec = ff::avcodec_find_decoder(ist->st->codecpar->codec_id);
      ist->dec_ctx.reset(ff::avcodec_alloc_context3(ist->avdec));
      ff::avcodec_parameters_to_context(ist->dec_ctx.get(), ist->st->codecpar);
      engine_->Finput_streams.push_back(std::move(ist));
    }
    engine_->Finput_files.push_back(std::move(f));
    return engine_->Fnb_input_files() - 1;
  }

  // An encoded output stream fed from input stream `source` through a
  // simple graph whose text is `filters`, in an output file of the muxer
  // guessed from `file_name`.
  TOutputStream* AddOutput(const std::string& file_name, int source, const std::string& filters,
                           const char* encoder) {
    if (engine_->Foutput_files.empty()) {
      auto of = std::make_unique<TOutputFile>();
      AVFormatContext* oc = nullptr;
      EXPECT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, nullptr, file_name.c_str()), 0);
      of->ctx.reset(oc);
      of->recording_time = INT64_MAX;
      of->start_time = AV_NOPTS_VALUE;
      engine_->Foutput_files.push_back(std::move(of));
    }
    TOutputFile& of = *engine_->Foutput_files.back();
    TInputStream* ist = engine_->Finput_streams[static_cast<size_t>(source)].get();
    auto ost = std::make_unique<TOutputStream>();
    ost->file_index = 0;
    ost->st = ff::avformat_new_stream(of.ctx.get(), nullptr);
    ost->index = ost->st->index;
    ost->source_index = source;
    ost->enc = ff::avcodec_find_encoder_by_name(encoder);
    ost->enc_ctx.reset(ff::avcodec_alloc_context3(ost->enc));
    ost->st->codecpar->codec_type = ost->enc->type;
    ost->st->codecpar->codec_id = ost->enc->id;
    ost->encoding_needed = 1;
    ost->autoscale = 1;
    ost->avfilter = filters;
    ist->discard = 0;
    ist->st->discard = AVDISCARD_NONE;
    ist->decoding_needed |= 1;
    TOutputStream* raw = ost.get();
    engine_->Foutput_streams.push_back(std::move(ost));
    EXPECT_EQ(engine_->InitSimpleFilterGraph(ist, raw), 0);
    if (raw->enc->type == AVMEDIA_TYPE_AUDIO) {
      TOutputFilter& ofilter = *raw->filter;
      for (const AVSampleFormat* p = raw->enc->sample_fmts; p && *p != AV_SAMPLE_FMT_NONE; ++p) ofilter.formats.push_back(*p);
      ofilter.formats.push_back(AV_SAMPLE_FMT_NONE);
    }
    return raw;
  }

  // Gives every input of fg its stream's parameters, as the first decoded
  // frames would, and configures it.
  int Configure(TFilterGraph& fg) {
    for (auto& ifilter : fg.inputs) {
      EXPECT_EQ(TCustomFFmpegOpt::SetInputFilterParametersFromCodecpar(ifilter.get(), ifilter->ist->st->codecpar), 0);
    }
    return engine_->ConfigureFilterGraph(&fg);
  }

  TFilterGraph& Graph(int index) { return *engine_->Ffiltergraphs[static_cast<size_t>(index)]; }

  // Stores a complex graph through the engine's own -filter_complex option.
  void AddFilterComplex(const std::string& text) {
    engine_->BuildOptionTable();
    TOptionsContext o;
    engine_->InitOptionsContext(o);
    EXPECT_EQ(engine_->ParseOptions(&o, "-filter_complex " + QuoteWord(text), "", "output file", "out.mkv", ofOutput),
              0)
        << engine_->FLastErrMsg;
    engine_->FreeOptionsContext(o);
  }

  // Drains a configured sink to its end; the number of frames it gave.
  static int DrainSink(AVFilterContext* sink) {
    AVFramePtr frame(ff::av_frame_alloc());
    int count = 0;
    int ret = 0;
    while ((ret = ff::av_buffersink_get_frame(sink, frame.get())) >= 0) {
      ++count;
      ff::av_frame_unref(frame.get());
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    return count;
  }

 protected:
  // A fresh engine for the next case of a table.
  void Reset() { engine_ = std::make_unique<TCustomFFmpeg>(); }

  std::unique_ptr<TCustomFFmpeg> engine_ = std::make_unique<TCustomFFmpeg>();
};

const char kVideo[] = "testsrc=size=64x48:rate=10";
const char kVideoAudio[] = "testsrc=size=64x48:rate=10[out0];sine=frequency=440:sample_rate=8000[out1]";

TEST_F(FilterGraphs, MainRoadVideoAndAudioChains) {
  ASSERT_EQ(OpenLavfiInput(kVideoAudio), 0);
  AddOutput("out.mp4", 0, "hflip", "libx264");
  AddOutput("out.mp4", 1, "anull", "aac");
  ASSERT_EQ(engine_->Fnb_filtergraphs(), 2);
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphIsSimple(&Graph(0)));
  EXPECT_FALSE(TCustomFFmpegOpt::FilterGraphIsConfigured(&Graph(0)));
  EXPECT_FALSE(TCustomFFmpegOpt::FilterGraphHasAllInputFormats(&Graph(0)));

  ASSERT_EQ(Configure(Graph(0)), 0);
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphIsConfigured(&Graph(0)));
  EXPECT_EQ(Chain(Graph(0).inputs[0]->filter),
            (std::vector<Step>{{"graph 0 input from stream 0:0", "buffer"},
                               {"Parsed_hflip_0", "hflip"},
                               {"format_output_0_0", "format"},
                               {"out_0_0", "buffersink"}}));
  EXPECT_EQ(Graph(0).outputs[0]->filter, FindFilter(Graph(0), "out_0_0"));
  EXPECT_EQ(Graph(0).reconfiguration, 1);
  // The negotiated values are kept for later configurations.
  EXPECT_EQ(Graph(0).outputs[0]->width, 64);
  EXPECT_EQ(Graph(0).outputs[0]->height, 48);
  EXPECT_EQ(Graph(0).outputs[0]->format, ff::av_buffersink_get_format(Graph(0).outputs[0]->filter));
  // A reconfiguration rebuilds the graph and scales to the size negotiated first.
  ASSERT_EQ(engine_->ConfigureFilterGraph(&Graph(0)), 0);
  AVFilterContext* scaler = FindFilter(Graph(0), "scaler_out_0_0");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(Option(scaler, "w"), "64");
  EXPECT_EQ(Option(scaler, "h"), "48");

  ASSERT_EQ(Configure(Graph(1)), 0);
  EXPECT_EQ(Chain(Graph(1).inputs[0]->filter), (std::vector<Step>{{"graph_1_in_0_1", "abuffer"},
                                                                    {"Parsed_anull_0", "anull"},
                                                                    {"format_output_0_1", "aformat"},
                                                                    {"out_0_1", "abuffersink"}}));
  EXPECT_EQ(Option(FindFilter(Graph(1), "format_output_0_1"), "sample_fmts"), "fltp");
  EXPECT_EQ(Graph(1).outputs[0]->format, AV_SAMPLE_FMT_FLTP);
}


// The stabiliser's two passes: the -vf texts with an awkward transforms-file
// path reach the filters exactly, frames queued before the configuration
// are replayed, and the end of stream reaches the sink.
TEST_F(FilterGraphs, StabiliserPassesKeepTheTransformsPathExact) {
  TempDir dir;
  const std::string trf = dir / "take 1: a,b;c[d]e'f\"g\\h.trf";
  const std::string pass1 = "vidstabdetect=" + EscapeGraphArgs("shakiness=5:accuracy=15:result=" + EscapeOptionValue(trf));
  const std::string pass2 = "vidstabtransform=" + EscapeGraphArgs("smoothing=10:input=" + EscapeOptionValue(trf)) +
                            ",unsharp=5:5:0.8:3:3:0.4";
  // The option string's own splitter is the outermost level.
  const std::vector<std::string> words = SplitCommandLine("-vf " + QuoteWord(pass1) + " -y");
  ASSERT_EQ(words.size(), 3u);

  ASSERT_EQ(OpenLavfiInput("testsrc=size=160x120:rate=10,format=yuv420p"), 0);
  AddOutput("out.mp4", 0, words[1], "libx264");
  TFilterGraph& fg = Graph(0);
  TInputFilter& in = *fg.inputs[0];
  ASSERT_EQ(TCustomFFmpegOpt::SetInputFilterParametersFromCodecpar(&in, in.ist->st->codecpar), 0);
  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) in.frame_queue.push_back(BlankFrame(in, i));
  in.eof = 1;
  ASSERT_EQ(engine_->ConfigureFilterGraph(&fg), 0) << engine_->FLastErrMsg;
  EXPECT_EQ(Chain(in.filter), (std::vector<Step>{{"graph 0 input from stream 0:0", "buffer"},
                                                   {"Parsed_vidstabdetect_0", "vidstabdetect"},
                                                   {"format_output_0_0", "format"},
                                                   {"out_0_0", "buffersink"}}));
  AVFilterContext* detect = FindFilter(fg, "Parsed_vidstabdetect_0");
  EXPECT_EQ(Option(detect, "result"), trf);
  EXPECT_EQ(IntOption(detect, "shakiness"), 5);
  EXPECT_EQ(IntOption(detect, "accuracy"), 15);
  EXPECT_TRUE(in.frame_queue.empty());
  EXPECT_EQ(DrainSink(fg.outputs[0]->filter), kFrames);
  TCustomFFmpegOpt::CleanupFilterGraph(&fg);  // the detector finishes its file
  EXPECT_EQ(in.filter, nullptr);
  EXPECT_EQ(fg.outputs[0]->filter, nullptr);
  ASSERT_TRUE(std::filesystem::exists(trf));

  // Pass 2 reads the file at configuration time, so a wrong path fails here.
  const std::vector<std::string> words2 = SplitCommandLine("-vf " + QuoteWord(pass2));
  ASSERT_EQ(words2.size(), 2u);
  Reset();
  ASSERT_EQ(OpenLavfiInput("testsrc=size=160x120:rate=10,format=yuv420p"), 0);
  AddOutput("out.mp4", 0, words2[1], "libx264");
  ASSERT_EQ(Configure(Graph(0)), 0);
  EXPECT_EQ(Chain(Graph(0).inputs[0]->filter), (std::vector<Step>{{"graph 0 input from stream 0:0", "buffer"},
                                                   {"Parsed_vidstabtransform_0", "vidstabtransform"},
                                                   {"Parsed_unsharp_1", "unsharp"},
                                                   {"format_output_0_0", "format"},
                                                   {"out_0_0", "buffersink"}}));
  AVFilterContext* transform = FindFilter(Graph(0), "Parsed_vidstabtransform_0");
  EXPECT_EQ(Option(transform, "input"), trf);
  EXPECT_EQ(IntOption(transform, "smoothing"), 10);
  AVFilterContext* unsharp = FindFilter(Graph(0), "Parsed_unsharp_1");
  EXPECT_EQ(IntOption(unsharp, "luma_msize_x"), 5);
  EXPECT_EQ(IntOption(unsharp, "luma_msize_y"), 5);
  EXPECT_EQ(Option(unsharp, "luma_amount"), "0.800000");
  EXPECT_EQ(IntOption(unsharp, "chroma_msize_x"), 3);
  EXPECT_EQ(IntOption(unsharp, "chroma_msize_y"), 3);
  EXPECT_EQ(Option(unsharp, "chroma_amount"), "0.400000");
}

TEST_F(FilterGraphs, OutputSizeInsertsTheScalerUnlessAutoscaleIsOff) {
  for (int autoscale : {1, 0}) {
    SCOPED_TRACE(autoscale);
    Reset();
    ASSERT_EQ(OpenLavfiInput(kVideo), 0);
    TOutputStream* ost = AddOutput("out.mp4", 0, "null", "libx264");
    ost->autoscale = autoscale;
    ost->filter->width = 640;
    ost->filter->height = 360;
    ff::av_dict_set(ost->sws_dict.addr(), "flags", "lanczos", 0);
    ASSERT_EQ(Configure(Graph(0)), 0);
    AVFilterContext* scaler = FindFilter(Graph(0), "scaler_out_0_0");
    if (!autoscale) {
      EXPECT_EQ(scaler, nullptr);
      continue;
    }
    EXPECT_EQ(Chain(Graph(0).inputs[0]->filter),
              (std::vector<Step>{{"graph 0 input from stream 0:0", "buffer"},
                                 {"Parsed_null_0", "null"},
                                 {"scaler_out_0_0", "scale"},
                                 {"format_output_0_0", "format"},
                                 {"out_0_0", "buffersink"}}));
    EXPECT_EQ(Option(scaler, "w"), "640");
    EXPECT_EQ(Option(scaler, "h"), "360");
    EXPECT_EQ(Option(scaler, "flags"), "lanczos");
    // The scaler options also reach the graph's own conversions.
    EXPECT_STREQ(Graph(0).graph->scale_sws_opts, "flags=lanczos");
    EXPECT_EQ(ff::av_buffersink_get_w(Graph(0).outputs[0]->filter), 640);
  }
}

// "+" before the pixel format keeps the format: no automatic conversion in
// the whole graph, so an input of another format cannot be configured.
TEST_F(FilterGraphs, KeptPixelFormatSwitchesAutomaticConversionOff) {
  struct Case {
    const char* input;
    bool configures;
  };
  for (const Case& c : {Case{"testsrc=size=64x48:rate=10,format=yuv420p", true}, Case{kVideo, false}}) {
    SCOPED_TRACE(c.input);
    Reset();
    ASSERT_EQ(OpenLavfiInput(c.input), 0);
    TOutputStream* ost = AddOutput("out.mp4", 0, "null", "libx264");
    ost->keep_pix_fmt = 1;
    ost->enc_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    TFilterGraph& fg = Graph(0);
    const int ret = Configure(fg);
    if (!c.configures) {
      EXPECT_LT(ret, 0);
      // Nothing of the failed graph is left behind.
      EXPECT_EQ(fg.graph, nullptr);
      EXPECT_EQ(fg.inputs[0]->filter, nullptr);
      EXPECT_EQ(fg.outputs[0]->filter, nullptr);
      EXPECT_EQ(fg.reconfiguration, 0);
      continue;
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(fg.graph->disable_auto_convert, static_cast<unsigned>(AVFILTER_AUTO_CONVERT_NONE));
    EXPECT_EQ(Option(FindFilter(fg, "format_output_0_0"), "pix_fmts"), "yuv420p");
  }
}

TEST_F(FilterGraphs, EncoderPixelFormatIsMadeAcceptable) {
  ASSERT_EQ(OpenLavfiInput(kVideo), 0);
  TOutputStream* ost = AddOutput("out.avi", 0, "null", "mpeg4");
  ost->enc_ctx->pix_fmt = AV_PIX_FMT_RGB24;  // mpeg4 takes yuv420p only
  LogCapture log;
  ASSERT_EQ(Configure(Graph(0)), 0);
  EXPECT_EQ(Option(FindFilter(Graph(0), "format_output_0_0"), "pix_fmts"), "yuv420p");
  EXPECT_TRUE(log.Has("Incompatible pixel format \"rgb24\" for codec \"mpeg4\", auto-selecting format \"yuv420p\""))
      << log.All();
}

// Time ranges of the input and the output file become trim filters.
TEST_F(FilterGraphs, TimeRangesInsertTrims) {
  struct Case {
    const char* label;
    int64_t in_start;
    int accurate_seek;
    int copy_ts;
    int64_t out_start;
    int64_t out_duration;
    std::vector<Step> chain;
    int64_t in_starti;  // of trim_in_0_0
  };
  const Step src{"graph 0 input from stream 0:0", "buffer"};
  const Step null{"Parsed_null_0", "null"};
  const Step fmt{"format_output_0_0", "format"};
  const Step sink{"out_0_0", "buffersink"};
  const Step trim_in{"trim_in_0_0", "trim"};
  const Step trim_out{"trim_out_0_0", "trim"};
  const Case cases[] = {
      {"-ss 10 on the input: already shifted", 10000000, 1, 0, AV_NOPTS_VALUE, INT64_MAX,
       {src, trim_in, null, fmt, sink}, 0},
      {"-ss 10 without accurate seeking", 10000000, 0, 0, AV_NOPTS_VALUE, INT64_MAX, {src, null, fmt, sink}, 0},
      {"-ss 10 with -copyts", 10000000, 1, 1, AV_NOPTS_VALUE, INT64_MAX, {src, trim_in, null, fmt, sink}, 10000000},
      {"-ss 1 -t 2 on the output", AV_NOPTS_VALUE, 1, 0, 1000000, 2000000, {src, null, fmt, trim_out, sink}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    ASSERT_EQ(OpenLavfiInput(kVideo, c.in_start, c.accurate_seek), 0);
    engine_->Fcopy_ts = c.copy_ts;
    engine_->Fstart_at_zero = 1;  // lavfi starts at 0 anyway
    AddOutput("out.mp4", 0, "null", "libx264");
    engine_->Foutput_files[0]->start_time = c.out_start;
    engine_->Foutput_files[0]->recording_time = c.out_duration;
    ASSERT_EQ(Configure(Graph(0)), 0);
    EXPECT_EQ(Chain(Graph(0).inputs[0]->filter), c.chain);
    if (AVFilterContext* trim = FindFilter(Graph(0), "trim_in_0_0")) {
      EXPECT_EQ(IntOption(trim, "starti"), c.in_starti);
      EXPECT_EQ(IntOption(trim, "durationi"), 0);  // no duration
    }
    if (AVFilterContext* trim = FindFilter(Graph(0), "trim_out_0_0")) {
      EXPECT_EQ(IntOption(trim, "starti"), c.out_start);
      EXPECT_EQ(IntOption(trim, "durationi"), c.out_duration);
    }
  }
}

TEST_F(FilterGraphs, DisplayRotationInsertsItsFilters) {
  struct Case {
    double degrees;  // display rotation as the engine reads it
    int autorotate;
    std::vector<Step> inserted;
  };
  const Case cases[] = {
      {90, 1, {{"transpose", "transpose"}}},
      {180, 1, {{"hflip", "hflip"}, {"vflip", "vflip"}}},
      {270, 1, {{"transpose", "transpose"}}},
      {30, 1, {{"rotate", "rotate"}}},
      {90, 0, {}},
      {0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, autorotate " << c.autorotate);
    Reset();
    ASSERT_EQ(OpenLavfiInput(kVideo), 0);
    TInputStream& ist = *engine_->Finput_streams[0];
    auto* matrix = reinterpret_cast<int32_t*>(ff::av_stream_new_side_data(ist.st, AV_PKT_DATA_DISPLAYMATRIX, 36));
    ff::av_display_rotation_set(matrix, c.degrees);
    ASSERT_NEAR(DisplayRotation(ist.st), c.degrees, 0.01);
    ist.autorotate = c.autorotate;
    AddOutput("out.mp4", 0, "null", "libx264");
    ASSERT_EQ(Configure(Graph(0)), 0);
    std::vector<Step> expected{{"graph 0 input from stream 0:0", "buffer"}};
    expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
    expected.insert(expected.end(), {{"Parsed_null_0", "null"}, {"format_output_0_0", "format"}, {"out_0_0", "buffersink"}});
    EXPECT_EQ(Chain(Graph(0).inputs[0]->filter), expected);
    if (c.inserted.size() == 1 && c.inserted[0].filter == "transpose") {
      EXPECT_EQ(IntOption(FindFilter(Graph(0), "transpose"), "dir"), c.degrees == 90 ? 1 : 2);  // clock, cclock
      EXPECT_EQ(ff::av_buffersink_get_w(Graph(0).outputs[0]->filter), 48);
    }
    if (c.degrees == 30) {
      EXPECT_EQ(Option(FindFilter(Graph(0), "rotate"), "angle"), FormatText("%f*PI/180", DisplayRotation(ist.st)));
    }
  }
}

TEST_F(FilterGraphs, AudioOptionsInsertTheirFilters) {
  ASSERT_EQ(OpenLavfiInput(kVideoAudio), 0);
  engine_->Faudio_sync_method = 1;
  engine_->Faudio_volume = 512;
  TOutputStream* ost = AddOutput("out.mp4", 1, "anull", "aac");
  ost->audio_channels_map = {0, -1};
  LogCapture log;
  ASSERT_EQ(Configure(Graph(0)), 0);
  EXPECT_EQ(Chain(Graph(0).inputs[0]->filter), (std::vector<Step>{{"graph_0_in_0_1", "abuffer"},
                                                                    {"graph_0_aresample_in_0_1", "aresample"},
                                                                    {"graph_0_volume_in_0_1", "volume"},
                                                                    {"Parsed_anull_0", "anull"},
                                                                    {"pan", "pan"},
                                                                    {"format_output_0_0", "aformat"},
                                                                    {"out_0_0", "abuffersink"}}));
  EXPECT_TRUE(log.Has("-async is forwarded to lavfi similarly to -af "
                      "aresample=async=1:min_hard_comp=0.100000:first_pts=0."))
      << log.All();
  EXPECT_TRUE(log.Has("-vol has been deprecated. Use the volume audio filter instead."));
  EXPECT_TRUE(log.Has("-vol is forwarded to lavfi similarly to -af volume=2.000000"));
  EXPECT_TRUE(log.Has("-map_channel is forwarded to lavfi similarly to -af pan=0x3|c0=c0."));
  EXPECT_EQ(IntOption(FindFilter(Graph(0), "graph_0_aresample_in_0_1"), "first_pts"), 0);
  EXPECT_EQ(ff::av_buffersink_get_ch_layout(Graph(0).outputs[0]->filter, &Graph(0).outputs[0]->ch_layout), 0);
  EXPECT_EQ(Graph(0).outputs[0]->ch_layout.nb_channels, 2);

  // Reconfigured, the resampler no longer restarts its timestamps at 0.
  log.Clear();
  ASSERT_EQ(engine_->ConfigureFilterGraph(&Graph(0)), 0);
  EXPECT_TRUE(log.Has("-af aresample=async=1:min_hard_comp=0.100000.")) << log.All();
  EXPECT_EQ(IntOption(FindFilter(Graph(0), "graph_0_aresample_in_0_1"), "first_pts"), INT64_MIN);
}

TEST_F(FilterGraphs, ConfigurationFailuresAreReportedAndCleanedUp) {
  struct Case {
    const char* filters;
    bool drop_encoder;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"split", false, AVERROR(EINVAL),
       "Simple filtergraph \"split\" was expected to have exactly 1 input and 1 output. However, it had 1 input(s) "
       "and >1 output(s). Please adjust, or use a complex filtergraph (-filter_complex) instead."},
      {"testsrc", false, AVERROR(EINVAL), "it had 0 input(s) and 1 output(s)"},
      {"null", true, AVERROR(EINVAL), "Encoder (codec h264) not found for output stream #0:0"},
      {"nosuchfilter", false, AVERROR(EINVAL), "No such filter: 'nosuchfilter'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    Reset();
    ASSERT_EQ(OpenLavfiInput(kVideo), 0);
    TOutputStream* ost = AddOutput("out.mp4", 0, c.filters, "libx264");
    if (c.drop_encoder) ost->enc = nullptr;
    LogCapture log;
    EXPECT_EQ(Configure(Graph(0)), c.code);
    EXPECT_TRUE(log.Has(c.message)) << log.All();
    EXPECT_EQ(Graph(0).graph, nullptr);
    EXPECT_EQ(Graph(0).inputs[0]->filter, nullptr);
    EXPECT_EQ(Graph(0).outputs[0]->filter, nullptr);
  }
}

TEST_F(FilterGraphs, ComplexGraphBindsLabelledAndFirstUnusedStreams) {
  ASSERT_EQ(OpenLavfiInput("testsrc=size=64x48:rate=10[out0];testsrc2=size=32x24:rate=5[out1];sine[out2]"), 0);
  AddFilterComplex("[0:v]null[first];null,hflip[second];[0:a]anull");
  ASSERT_EQ(engine_->InitComplexFilters(), 0) << engine_->FLastErrMsg;
  TFilterGraph& fg = Graph(0);
  EXPECT_FALSE(TCustomFFmpegOpt::FilterGraphIsSimple(&fg));
  ASSERT_EQ(fg.inputs.size(), 3u);
  // 0:v is the file's first video stream; the unlabelled video pad takes
  // the first one nobody uses yet.
  const int expected_streams[] = {0, 1, 2};
  for (size_t i = 0; i < fg.inputs.size(); ++i) {
    SCOPED_TRACE(i);
    TInputStream* ist = engine_->Finput_streams[static_cast<size_t>(expected_streams[i])].get();
    EXPECT_EQ(fg.inputs[i]->ist, ist);
    EXPECT_EQ(fg.inputs[i]->graph, &fg);
    EXPECT_EQ(fg.inputs[i]->format, -1);
    EXPECT_EQ(ist->filters, std::vector<TInputFilter*>{fg.inputs[i].get()});
    EXPECT_EQ(ist->discard, 0);
    EXPECT_EQ(ist->decoding_needed & 2, 2);
    EXPECT_EQ(ist->st->discard, AVDISCARD_NONE);
  }
  EXPECT_EQ(fg.inputs[0]->name, "null");
  EXPECT_EQ(fg.inputs[2]->type_, AVMEDIA_TYPE_AUDIO);
  // The outputs wait, unbound, for an output file to claim them.
  std::map<std::string, const TOutputFilter*> outputs;
  for (auto& ofilter : fg.outputs) {
    EXPECT_EQ(ofilter->ost, nullptr);
    EXPECT_EQ(ofilter->graph, &fg);
    outputs[ofilter->out_tmp->name != nullptr ? ofilter->out_tmp->name : ""] = ofilter.get();
  }
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs["first"]->name, "null");
  EXPECT_EQ(outputs["second"]->name, "hflip");
  EXPECT_EQ(outputs["second"]->type_, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(outputs[""]->name, "anull");
  EXPECT_EQ(outputs[""]->type_, AVMEDIA_TYPE_AUDIO);

  // Prepared once, however many output files are opened afterwards.
  ASSERT_EQ(engine_->InitComplexFilters(), 0);
  EXPECT_EQ(fg.inputs.size(), 3u);

  // Configuring with an output still unbound is an internal impossibility.
  EXPECT_THROW(Configure(fg), FFmpegException);
  EXPECT_EQ(engine_->FLastErrMsg, "Filter " + fg.outputs[0]->name + " has an unconnected output");
  EXPECT_EQ(fg.graph, nullptr);
  EXPECT_EQ(fg.inputs[0]->filter, nullptr);
}

TEST_F(FilterGraphs, ComplexGraphInputErrors) {
  struct Case {
    const char* graph;
    const char* message;
  };
  const Case cases[] = {
      {"[5:v]null", "Invalid file index 5 in filtergraph description [5:v]null."},
      {"[-1:v]null", "Invalid file index -1 in filtergraph description [-1:v]null."},
      {"[0:s]null", "Stream specifier \"s\" in filtergraph description [0:s]null matches no streams."},
      {"[0:a]anull", "Stream specifier \"a\" in filtergraph description [0:a]anull matches a disabled input stream."},
      {"null[a];null[b]", "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_null_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graph);
    Reset();
    ASSERT_EQ(OpenLavfiInput(kVideoAudio), 0);
    engine_->Finput_streams[1]->user_set_discard = AVDISCARD_ALL;  // as -an on the input does
    AddFilterComplex(c.graph);
    EXPECT_THROW(engine_->InitComplexFilters(), FFmpegException);
    EXPECT_EQ(engine_->FLastErrMsg, c.message);
    // Nothing of the failed preparation stays bound.
    for (auto& ist : engine_->Finput_streams) EXPECT_TRUE(ist->filters.empty());
    EXPECT_TRUE(Graph(0).inputs.empty());
  }
}

// A subtitle stream feeding a video pad gets a canvas; without a video
// stream in its file the canvas has the default size.
TEST_F(FilterGraphs, SubtitlesFeedingVideoGetACanvas) {
  TempDir dir;
  const std::string srt = dir / "subs.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
  ASSERT_EQ(OpenInput(srt, nullptr), 0);
  AddFilterComplex("[0:s]null[v]");
  ASSERT_EQ(engine_->InitComplexFilters(), 0) << engine_->FLastErrMsg;
  TFilterGraph& fg = Graph(0);
  ASSERT_EQ(fg.inputs.size(), 1u);
  TInputStream& ist = *engine_->Finput_streams[0];
  EXPECT_EQ(fg.inputs[0]->ist, &ist);
  EXPECT_EQ(fg.inputs[0]->type_, AVMEDIA_TYPE_SUBTITLE);
  // A subtitle input never holds the configuration back.
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphHasAllInputFormats(&fg));

  LogCapture log;
  EXPECT_THROW(engine_->ConfigureFilterGraph(&fg), FFmpegException);  // its output is still unbound
  EXPECT_TRUE(log.Has("sub2video: using 720x576 canvas")) << log.All();
  EXPECT_EQ(ist.sub2video.w, 720);
  EXPECT_EQ(ist.sub2video.h, 576);
  EXPECT_EQ(fg.inputs[0]->format, AV_PIX_FMT_RGB32);
  EXPECT_NE(ist.sub2video.frame, nullptr);
  EXPECT_EQ(ist.sub2video.initialize, 1u);
  EXPECT_EQ(ist.sub2video.last_pts, INT64_MIN);
  EXPECT_EQ(ist.sub2video.end_pts, INT64_MIN);
}

}  // namespace
}  // namespace steadify
