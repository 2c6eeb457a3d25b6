// Filter graphs: the records of simple and complex graphs, the binding of
// complex-graph inputs, and the library graphs built from them, walked
// filter by filter.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/core/ffmpeg.h"
#include "engine/filters/filter_formats.h"
#include "output_test_support.h"
#include "options/diag.h"
#include "options/option_parser.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

using testing::LogCapture;
using testing::MediaFixture;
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
// Level 3, one word of an option string for the engine's splitter
// (QuoteWord).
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

// A lavfi input of one video stream, in the planar format most cameras give.
const char kLavfiYuv[] = "testsrc=size=160x120:rate=10:d=2,format=yuv420p";
// A lavfi input of three streams: two videos and an audio.
const char kLavfiThreeStreams[] =
    "testsrc=size=64x48:rate=10:d=1[out0];testsrc2=size=32x24:rate=5:d=1[out1];sine=d=1[out2]";

class FilterGraphs : public WithLibraries {
 protected:
  // OpenInputFile on the current engine; the new file's index.
  int OpenIn(const std::string& options, const std::string& file) {
    const int index = testing::OpenInput(*engine_, options, file);
    EXPECT_GE(index, 0) << engine_->LastError();
    return index;
  }
  int OpenLavfi(const std::string& graph = testing::kLavfiTwoStreams, const std::string& options = "") {
    return OpenIn("-f lavfi " + options, graph);
  }
  // A media fixture written in the test's folder and opened.
  int OpenFixture(const std::string& name, const MediaFixture& fixture, const std::string& options = "") {
    const std::string path = dir_ / name;
    testing::WriteMediaFile(path, fixture);
    return OpenIn(options, path);
  }
  // OpenOutputFile on the current engine, writing into the test's folder.
  int OpenOut(const std::string& options, const std::string& name = "out.mp4") {
    return testing::OpenOutput(*engine_, options, dir_ / name);
  }

  // Stores a complex graph through the engine's own -filter_complex option.
  void AddFilterComplex(const std::string& text) {
    TOptionsContext o;
    engine_->InitOptionsContext(o);
    EXPECT_EQ(engine_->ParseOptions(&o, "-filter_complex " + QuoteWord(text), "", "output file", "out.mkv", ofOutput),
              0)
        << engine_->LastError();
    engine_->FreeOptionsContext(o);
  }

  // Gives every input of fg its stream's parameters, as the first decoded
  // frames would, and configures it.
  int Configure(TFilterGraph& fg) {
    for (auto& ifilter : fg.inputs) {
      EXPECT_EQ(TCustomFFmpegOpt::SetInputFilterParametersFromCodecpar(ifilter.get(), ifilter->ist->st->codecpar), 0);
    }
    return engine_->ConfigureFilterGraph(&fg);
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

  TFilterGraph& Graph(int index) { return *engine_->FRec.Ffiltergraphs[static_cast<size_t>(index)]; }
  TOutputStream& Output(int index) { return *engine_->FRec.Foutput_streams[static_cast<size_t>(index)]; }

  // A fresh engine for the next case of a table.
  void Reset() { engine_ = std::make_unique<TCustomFFmpeg>(); }

  TempDir dir_;
  std::unique_ptr<TCustomFFmpeg> engine_ = std::make_unique<TCustomFFmpeg>();
};

TEST_F(FilterGraphs, MainRoadVideoAndAudioChains) {
  ASSERT_EQ(OpenLavfi(), 0);
  ASSERT_EQ(OpenOut("-vf hflip"), 0) << engine_->LastError();
  ASSERT_EQ(engine_->Fnb_filtergraphs(), 2);
  TFilterGraph& video = Graph(0);
  TFilterGraph& audio = Graph(1);
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphIsSimple(&video));
  EXPECT_EQ(video.outputs[0]->ost, &Output(0));
  EXPECT_EQ(video.inputs[0]->ist, engine_->FRec.Finput_streams[0].get());
  EXPECT_EQ(engine_->FRec.Finput_streams[0]->filters, std::vector<TInputFilter*>{video.inputs[0].get()});
  EXPECT_FALSE(TCustomFFmpegOpt::FilterGraphIsConfigured(&video));
  EXPECT_FALSE(TCustomFFmpegOpt::FilterGraphHasAllInputFormats(&video));

  ASSERT_EQ(Configure(video), 0);
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphHasAllInputFormats(&video));
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphIsConfigured(&video));
  EXPECT_EQ(Chain(video.inputs[0]->filter), (std::vector<Step>{{"graph 0 input from stream 0:0", "buffer"},
                                                                 {"Parsed_hflip_0", "hflip"},
                                                                 {"format_output_0_0", "format"},
                                                                 {"out_0_0", "buffersink"}}));
  EXPECT_EQ(video.outputs[0]->filter, FindFilter(video, "out_0_0"));
  EXPECT_TRUE(video.reconfiguration);
  // The negotiated values are kept for later configurations.
  EXPECT_EQ(video.outputs[0]->width, 64);
  EXPECT_EQ(video.outputs[0]->height, 48);
  EXPECT_EQ(video.outputs[0]->format, ff::av_buffersink_get_format(video.outputs[0]->filter));
  // A reconfiguration rebuilds the graph and scales to the size negotiated first.
  ASSERT_EQ(engine_->ConfigureFilterGraph(&video), 0);
  AVFilterContext* scaler = FindFilter(video, "scaler_out_0_0");
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(Option(scaler, "w"), "64");
  EXPECT_EQ(Option(scaler, "h"), "48");

  // Before the first configuration the encoder's lists are the choice.
  EXPECT_EQ(ChooseSampleFormats(audio.outputs[0].get()), "fltp");
  EXPECT_EQ(ChooseSampleRates(audio.outputs[0].get()),
            "96000|88200|64000|48000|44100|32000|24000|22050|16000|12000|11025|8000|7350");
  ASSERT_EQ(Configure(audio), 0);
  EXPECT_EQ(Chain(audio.inputs[0]->filter), (std::vector<Step>{{"graph_1_in_0_1", "abuffer"},
                                                                 {"Parsed_anull_0", "anull"},
                                                                 {"format_output_0_1", "aformat"},
                                                                 {"out_0_1", "abuffersink"}}));
  AVFilterContext* aformat = FindFilter(audio, "format_output_0_1");
  EXPECT_EQ(Option(aformat, "sample_fmts"), "fltp");  // the encoder's only format
  EXPECT_EQ(audio.outputs[0]->format, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(audio.outputs[0]->sample_rate, 8000);
  EXPECT_EQ(audio.outputs[0]->ch_layout.nb_channels, 2);
}

// The stabiliser's two passes: the -vf texts with an awkward transforms-file
// path reach the filters exactly, frames queued before the configuration
// are replayed, and the end of stream reaches the sink.
TEST_F(FilterGraphs, StabiliserPassesKeepTheTransformsPathExact) {
  const std::string trf = dir_ / "take 1: a,b;c[d]e'f\"g\\h.trf";
  const std::string pass1 =
      "vidstabdetect=" + EscapeGraphArgs("shakiness=5:accuracy=15:result=" + EscapeOptionValue(trf));
  const std::string pass2 = "vidstabtransform=" + EscapeGraphArgs("smoothing=10:input=" + EscapeOptionValue(trf)) +
                            ",unsharp=5:5:0.8:3:3:0.4";
  MediaFixture clip = testing::SampleVideo();
  clip.width = 160;
  clip.height = 120;

  ASSERT_EQ(OpenFixture("take 1.mp4", clip), 0);
  ASSERT_EQ(OpenOut("-vf " + QuoteWord(pass1), "take 1_dfix.mp4"), 0) << engine_->LastError();
  TFilterGraph& fg = Graph(0);
  TInputFilter& in = *fg.inputs[0];
  ASSERT_EQ(TCustomFFmpegOpt::SetInputFilterParametersFromCodecpar(&in, in.ist->st->codecpar), 0);
  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) in.frame_queue.push_back(BlankFrame(in, i));
  in.eof = 1;
  ASSERT_EQ(engine_->ConfigureFilterGraph(&fg), 0) << engine_->LastError();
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
  Reset();
  ASSERT_EQ(OpenIn("", dir_ / "take 1.mp4"), 0);
  ASSERT_EQ(OpenOut("-vf " + QuoteWord(pass2), "take 1_steadify.mp4"), 0) << engine_->LastError();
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
  for (const char* autoscale : {"", " -autoscale 0"}) {
    SCOPED_TRACE(autoscale);
    Reset();
    ASSERT_EQ(OpenLavfi(), 0);
    ASSERT_EQ(OpenOut(std::string("-s 640x360 -sws_flags lanczos -an") + autoscale), 0) << engine_->LastError();
    ASSERT_EQ(Configure(Graph(0)), 0);
    AVFilterContext* scaler = FindFilter(Graph(0), "scaler_out_0_0");
    if (*autoscale != '\0') {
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
    EXPECT_EQ(Option(scaler, "flags"), "bicubic");
    // The scaler options also reach the graph's own conversions.
    EXPECT_STREQ(Graph(0).graph->scale_sws_opts, "flags=bicubic:sws_flags=lanczos");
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
  for (const Case& c : {Case{kLavfiYuv, true}, Case{testing::kLavfiTwoStreams, false}}) {
    SCOPED_TRACE(c.input);
    Reset();
    ASSERT_EQ(OpenLavfi(c.input), 0);
    ASSERT_EQ(OpenOut("-pix_fmt +yuv420p -an"), 0) << engine_->LastError();
    TFilterGraph& fg = Graph(0);
    const int ret = Configure(fg);
    if (!c.configures) {
      EXPECT_LT(ret, 0);
      // Nothing of the failed graph is left behind.
      EXPECT_EQ(fg.graph, nullptr);
      EXPECT_EQ(fg.inputs[0]->filter, nullptr);
      EXPECT_EQ(fg.outputs[0]->filter, nullptr);
      EXPECT_FALSE(fg.reconfiguration);
      continue;
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(fg.graph->disable_auto_convert, static_cast<unsigned>(AVFILTER_AUTO_CONVERT_NONE));
    EXPECT_EQ(Option(FindFilter(fg, "format_output_0_0"), "pix_fmts"), "yuv420p");
  }
}

TEST_F(FilterGraphs, EncoderPixelFormatIsMadeAcceptable) {
  ASSERT_EQ(OpenLavfi(), 0);
  ASSERT_EQ(OpenOut("-c:v mpeg4 -pix_fmt rgb24 -an", "out.avi"), 0) << engine_->LastError();
  LogCapture log;
  ASSERT_EQ(Configure(Graph(0)), 0);
  EXPECT_EQ(Option(FindFilter(Graph(0), "format_output_0_0"), "pix_fmts"), "yuv420p");
  EXPECT_TRUE(log.Has("Incompatible pixel format \"rgb24\" for codec \"mpeg4\", auto-selecting format \"yuv420p\""))
      << log.All();
}

// Time ranges of the input and the output file become trim filters.
TEST_F(FilterGraphs, TimeRangesInsertTrims) {
  const Step src{"graph 0 input from stream 0:0", "buffer"};
  const Step null{"Parsed_null_0", "null"};
  const Step fmt{"format_output_0_0", "format"};
  const Step sink{"out_0_0", "buffersink"};
  const Step trim_in{"trim_in_0_0", "trim"};
  const Step trim_out{"trim_out_0_0", "trim"};
  struct Case {
    const char* input_options;
    const char* output_options;
    std::vector<Step> chain;
    int64_t starti;  // of the trim
    int64_t durationi;
  };
  const Case cases[] = {
      // The input's timestamps already start at the seek point.
      {"-ss 1", "", {src, trim_in, null, fmt, sink}, 0, 0},
      {"-ss 1 -noaccurate_seek", "", {src, null, fmt, sink}, 0, 0},
      {"-ss 1 -copyts", "", {src, trim_in, null, fmt, sink}, 1000000, 0},
      {"-t 0.5", "", {src, trim_in, null, fmt, sink}, INT64_MAX, 500000},
      {"", "-ss 0.5 -t 1", {src, null, fmt, trim_out, sink}, 500000, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input_options) + " / " + c.output_options);
    Reset();
    ASSERT_EQ(OpenFixture("in.mp4", testing::SampleVideo(), c.input_options), 0);
    ASSERT_EQ(OpenOut(std::string(c.output_options) + " -an"), 0) << engine_->LastError();
    ASSERT_EQ(Configure(Graph(0)), 0);
    EXPECT_EQ(Chain(Graph(0).inputs[0]->filter), c.chain);
    AVFilterContext* trim = FindFilter(Graph(0), "trim_in_0_0");
    if (trim == nullptr) trim = FindFilter(Graph(0), "trim_out_0_0");
    if (trim != nullptr) {
      EXPECT_EQ(IntOption(trim, "starti"), c.starti);
      EXPECT_EQ(IntOption(trim, "durationi"), c.durationi);
    }
  }
}

TEST_F(FilterGraphs, DisplayRotationInsertsItsFilters) {
  struct Case {
    double degrees;
    const char* options;
    std::vector<Step> inserted;
  };
  const Case cases[] = {
      {90, "", {{"transpose", "transpose"}}},
      {180, "", {{"hflip", "hflip"}, {"vflip", "vflip"}}},
      {270, "", {{"transpose", "transpose"}}},
      {30, "", {{"rotate", "rotate"}}},
      {90, "-autorotate 0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees " << c.options);
    Reset();
    MediaFixture clip = testing::SampleVideo();
    clip.rotation = c.degrees;
    clip.audio = false;
    ASSERT_EQ(OpenFixture("rotated.mp4", clip, c.options), 0);
    ASSERT_EQ(OpenOut(""), 0) << engine_->LastError();
    ASSERT_EQ(Configure(Graph(0)), 0);
    std::vector<Step> expected{{"graph 0 input from stream 0:0", "buffer"}};
    expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
    expected.insert(expected.end(),
                    {{"Parsed_null_0", "null"}, {"format_output_0_0", "format"}, {"out_0_0", "buffersink"}});
    EXPECT_EQ(Chain(Graph(0).inputs[0]->filter), expected);
    if (c.inserted.size() == 1 && c.inserted[0].filter == "transpose") {
      EXPECT_EQ(IntOption(FindFilter(Graph(0), "transpose"), "dir"), c.degrees == 90 ? 1 : 2);  // clock, cclock
      EXPECT_EQ(ff::av_buffersink_get_w(Graph(0).outputs[0]->filter), 48);
    }
    if (c.degrees == 30) {
      EXPECT_EQ(Option(FindFilter(Graph(0), "rotate"), "angle"),
                FormatText("%f*PI/180", DisplayRotation(engine_->FRec.Finput_streams[0]->st)));
    }
  }
}

TEST_F(FilterGraphs, AudioOptionsInsertTheirFilters) {
  ASSERT_EQ(OpenLavfi(), 0);
  ASSERT_EQ(OpenOut("-vn -async 1 -vol 512 -map_channel 0.1.0 -map_channel -1 -ac 1 -ar 16000"), 0)
      << engine_->LastError();
  // Fixed output values replace the encoder's lists.
  EXPECT_EQ(ChooseSampleRates(Graph(0).outputs[0].get()), "16000");
  EXPECT_EQ(ChooseChannelLayouts(Graph(0).outputs[0].get()), "0x4");  // mono
  LogCapture log;
  ASSERT_EQ(Configure(Graph(0)), 0);
  EXPECT_EQ(ff::av_buffersink_get_sample_rate(Graph(0).outputs[0]->filter), 16000);
  EXPECT_EQ(ff::av_buffersink_get_channels(Graph(0).outputs[0]->filter), 1);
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

  // Reconfigured, the resampler no longer restarts its timestamps at 0.
  log.Clear();
  ASSERT_EQ(engine_->ConfigureFilterGraph(&Graph(0)), 0);
  EXPECT_TRUE(log.Has("-af aresample=async=1:min_hard_comp=0.100000.")) << log.All();
  EXPECT_EQ(IntOption(FindFilter(Graph(0), "graph_0_aresample_in_0_1"), "first_pts"), INT64_MIN);
}

TEST_F(FilterGraphs, ConfigurationFailuresAreReportedAndCleanedUp) {
  struct Case {
    const char* options;
    bool drop_encoder;
    int code;
    const char* message;
    bool engine_text = true;  // the engine's own text (also the last error), not the library's
  };
  const Case cases[] = {
      {"-vf split", false, AVERROR(EINVAL),
       "Simple filtergraph \"split\" was expected to have exactly 1 input and 1 output. However, it had 1 input(s) "
       "and >1 output(s). Please adjust, or use a complex filtergraph (-filter_complex) instead."},
      {"-vf testsrc", false, AVERROR(EINVAL), "it had 0 input(s) and 1 output(s)"},
      {"-vf null", true, AVERROR(EINVAL), "Encoder (codec h264) not found for output stream #0:0"},
      {"-vf nosuchfilter", false, AVERROR(EINVAL), "No such filter: 'nosuchfilter'", false},
      // A sink chain that cannot be built fails with its own code, not with
      // the open pad it would leave.
      {"-t -1", false, AVERROR(ERANGE), "Error configuring the trim filter", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Reset();
    ASSERT_EQ(OpenLavfi(), 0);
    ASSERT_EQ(OpenOut(std::string("-an ") + c.options), 0) << engine_->LastError();
    if (c.drop_encoder) Output(0).enc = nullptr;
    LogCapture log;
    EXPECT_EQ(Configure(Graph(0)), c.code);
    EXPECT_TRUE(log.Has(c.message)) << log.All();
    if (c.engine_text) {
      EXPECT_NE(engine_->LastError().find(c.message), std::string::npos) << engine_->LastError();
    }
    EXPECT_EQ(Graph(0).graph, nullptr);
    EXPECT_EQ(Graph(0).inputs[0]->filter, nullptr);
    EXPECT_EQ(Graph(0).outputs[0]->filter, nullptr);
  }
}

TEST_F(FilterGraphs, ComplexGraphBindsLabelledAndFirstUnusedStreams) {
  ASSERT_EQ(OpenLavfi(kLavfiThreeStreams), 0);
  AddFilterComplex("[0:v]null[first];null,hflip[second];[0:a]anull");
  ASSERT_EQ(engine_->InitComplexFilters(), 0) << engine_->LastError();
  TFilterGraph& fg = Graph(0);
  EXPECT_FALSE(TCustomFFmpegOpt::FilterGraphIsSimple(&fg));
  ASSERT_EQ(fg.inputs.size(), 3u);
  // 0:v is the file's first video stream; the unlabelled video pad takes
  // the first one nobody uses yet.
  for (size_t i = 0; i < fg.inputs.size(); ++i) {
    SCOPED_TRACE(i);
    TInputStream* ist = engine_->FRec.Finput_streams[i].get();
    EXPECT_EQ(fg.inputs[i]->ist, ist);
    EXPECT_EQ(fg.inputs[i]->graph, &fg);
    EXPECT_EQ(fg.inputs[i]->format, -1);
    EXPECT_EQ(ist->filters, std::vector<TInputFilter*>{fg.inputs[i].get()});
    EXPECT_FALSE(ist->discard);
    EXPECT_TRUE(ist->decoding_needed.Has(kDecodingForFilter));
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
  EXPECT_EQ(engine_->LastError(), "Filter " + fg.outputs[0]->name + " has an unconnected output");
  EXPECT_EQ(fg.graph, nullptr);
  EXPECT_EQ(fg.inputs[0]->filter, nullptr);
}

// Unlabelled outputs of a complex graph get their streams in the next
// output file, and the graph then configures like a simple one.
TEST_F(FilterGraphs, ComplexGraphOutputsCreateTheirStreams) {
  ASSERT_EQ(OpenLavfi(), 0);
  ASSERT_EQ(OpenOut("-filter_complex [0:v]hflip;[0:a]anull", "out.mkv"), 0) << engine_->LastError();
  ASSERT_EQ(engine_->Fnb_filtergraphs(), 1);
  TFilterGraph& fg = Graph(0);
  ASSERT_EQ(engine_->Fnb_output_streams(), 2);
  for (auto& ofilter : fg.outputs) {
    ASSERT_NE(ofilter->ost, nullptr);
    EXPECT_EQ(ofilter->ost->filter, ofilter.get());
    EXPECT_EQ(ofilter->ost->source_index, -1);
    EXPECT_EQ(ofilter->out_tmp, nullptr);
    EXPECT_EQ(ofilter->ost->st->codecpar->codec_type, ofilter->type_);
  }
  ASSERT_EQ(Configure(fg), 0);
  const TOutputFilter& video = fg.outputs[0]->type_ == AVMEDIA_TYPE_VIDEO ? *fg.outputs[0] : *fg.outputs[1];
  const TOutputFilter& audio = fg.outputs[0]->type_ == AVMEDIA_TYPE_VIDEO ? *fg.outputs[1] : *fg.outputs[0];
  const std::string v = FormatText("%d_%d", video.ost->file_index, video.ost->index);
  const std::string a = FormatText("%d_%d", audio.ost->file_index, audio.ost->index);
  EXPECT_EQ(Chain(fg.inputs[0]->filter), (std::vector<Step>{{"graph 0 input from stream 0:0", "buffer"},
                                                              {"Parsed_hflip_0", "hflip"},
                                                              {"format_output_" + v, "format"},
                                                              {"out_" + v, "buffersink"}}));
  EXPECT_EQ(Chain(fg.inputs[1]->filter), (std::vector<Step>{{"graph_0_in_0_1", "abuffer"},
                                                              {"Parsed_anull_1", "anull"},
                                                              {"format_output_" + a, "aformat"},
                                                              {"out_" + a, "abuffersink"}}));
}

TEST_F(FilterGraphs, ComplexGraphOutputConflicts) {
  struct Case {
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"-filter_complex [0:v]hflip -an -c:v copy",
       "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. Filtering and "
       "streamcopy cannot be used together."},
      {"-filter_complex [0:v]hflip -an -vf vflip",
       "Filtergraph \"vflip\" was specified through the -vf/-af/-filter option for output stream 0:0, which is fed "
       "from a complex filtergraph.\r\n-vf/-af/-filter and -filter_complex cannot be used together for the same "
       "stream."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Reset();
    ASSERT_EQ(OpenLavfi(), 0);
    EXPECT_THROW(OpenOut(c.options, "out.mkv"), FFmpegException);
    EXPECT_EQ(engine_->LastError(), c.message);
  }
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
    ASSERT_EQ(OpenLavfi(testing::kLavfiTwoStreams, "-an"), 0);
    AddFilterComplex(c.graph);
    EXPECT_THROW((void)engine_->InitComplexFilters(), FFmpegException);
    EXPECT_EQ(engine_->LastError(), c.message);
    // Nothing of the failed preparation stays bound, read or decoded.
    for (auto& ist : engine_->FRec.Finput_streams) {
      EXPECT_TRUE(ist->filters.empty());
      EXPECT_TRUE(ist->discard);
      EXPECT_FALSE(ist->decoding_needed);
      EXPECT_EQ(ist->st->discard, AVDISCARD_ALL);
    }
    EXPECT_TRUE(Graph(0).inputs.empty());
  }
}

// A subtitle stream feeding a video pad gets a canvas; without a video
// stream in its file the canvas has the default size.
TEST_F(FilterGraphs, SubtitlesFeedingVideoGetACanvas) {
  const std::string srt = dir_ / "subs.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
  ASSERT_EQ(OpenIn("", srt), 0);
  AddFilterComplex("[0:s]null[v]");
  ASSERT_EQ(engine_->InitComplexFilters(), 0) << engine_->LastError();
  TFilterGraph& fg = Graph(0);
  ASSERT_EQ(fg.inputs.size(), 1u);
  TInputStream& ist = *engine_->FRec.Finput_streams[0];
  EXPECT_EQ(fg.inputs[0]->ist, &ist);
  EXPECT_EQ(fg.inputs[0]->type_, AVMEDIA_TYPE_SUBTITLE);
  // A subtitle input never holds the configuration back.
  EXPECT_TRUE(TCustomFFmpegOpt::FilterGraphHasAllInputFormats(&fg));

  LogCapture log;
  EXPECT_THROW((void)engine_->ConfigureFilterGraph(&fg), FFmpegException);  // its output is still unbound
  EXPECT_TRUE(log.Has("sub2video: using 720x576 canvas")) << log.All();
  EXPECT_EQ(ist.sub2video.w, 720);
  EXPECT_EQ(ist.sub2video.h, 576);
  EXPECT_EQ(fg.inputs[0]->format, AV_PIX_FMT_RGB32);
  EXPECT_NE(ist.sub2video.frame, nullptr);
  EXPECT_TRUE(ist.sub2video.initialize);
  EXPECT_EQ(ist.sub2video.last_pts, INT64_MIN);
  EXPECT_EQ(ist.sub2video.end_pts, INT64_MIN);

  // A size given to the input is the canvas's size as well.
  Reset();
  ASSERT_EQ(OpenIn("-canvas_size 640x480", srt), 0);
  AddFilterComplex("[0:s]null[v]");
  ASSERT_EQ(engine_->InitComplexFilters(), 0) << engine_->LastError();
  ASSERT_EQ(TCustomFFmpegOpt::SetInputFilterParametersFromCodecpar(Graph(0).inputs[0].get(),
                                                                   engine_->FRec.Finput_streams[0]->st->codecpar),
            0);
  EXPECT_THROW((void)engine_->ConfigureFilterGraph(&Graph(0)), FFmpegException);
  EXPECT_EQ(engine_->FRec.Finput_streams[0]->sub2video.w, 640);
  EXPECT_EQ(engine_->FRec.Finput_streams[0]->sub2video.h, 480);
  EXPECT_EQ(Graph(0).inputs[0]->width, 640);
}

// -apad with -shortest pads the audio whenever a value is given, an empty
// one included; without -apad nothing is inserted.
TEST_F(FilterGraphs, ApadWithShortestIsInsertedForAnyGivenValue) {
  struct Case {
    const char* options;
    bool padded;
  };
  const Case kCases[] = {
      {"-shortest -apad \"\"", true},
      {"-shortest -apad whole_len=100", true},
      {"-shortest", false},
      {"-apad \"\"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    Reset();
    ASSERT_EQ(OpenLavfi(), 0);
    ASSERT_EQ(OpenOut(c.options, "out.mkv"), 0) << engine_->LastError();
    TFilterGraph& audio = Graph(1);
    ASSERT_EQ(audio.outputs[0]->ost->st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(Configure(audio), 0) << engine_->LastError();
    EXPECT_EQ(ff::avfilter_graph_get_filter(audio.graph.get(), "apad") != nullptr, c.padded);
  }
}

}  // namespace
}  // namespace steadify
