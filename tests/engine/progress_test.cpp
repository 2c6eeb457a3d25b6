// The progress report on a controlled clock and hand-set run state (status
// line, -progress block, progress event, first-report rule and interval,
// dup/drop lines, final statistics), and a real run's -progress file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "output_test_support.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

constexpr std::int64_t kSecond = 1000000;

// The values of one progress event.
struct ProgressEvent {
  int file_index = 0;
  int frame_number = 0;
  int fps = 0;
  float quality = 0;
  float bit_rate = 0;
  std::int64_t size = 0;
  std::int64_t duration = 0;
  std::int64_t total = 0;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An engine whose output files are raw video written into a folder
// (nothing is written but the packets' bytes), with every event and status
// line recorded.
class ReportRig {
 public:
  explicit ReportRig(std::filesystem::path dir) : dir_(std::move(dir)) {
    engine.FEvents.FOnProgress = [this](TCustomFFmpeg*, int file, int frame, int fps, float q, float rate, std::int64_t size,
                                std::int64_t duration, std::int64_t total) {
      events.push_back({file, frame, fps, q, rate, size, duration, total});
    };
    engine.FEvents.FOnStatusLine = [this](const std::string& line, bool) { lines.push_back(line); };
  }

  // Appends an output file with one video stream in a time base of 1/2 s;
  // with `header` its header is written (and counted as the run does).
  TOutputStream& AddOutput(bool header = true) {
    const int file_index = engine.Fnb_output_files();
    const std::string path = dir_ / ("out" + std::to_string(file_index) + ".yuv");
    AVFormatContext* oc = nullptr;
    if (ff::avformat_alloc_output_context2(&oc, nullptr, "rawvideo", path.c_str()) < 0) throw std::runtime_error("mux");
    auto file = std::make_unique<TOutputFile>();
    file->ctx.reset(oc);
    if (ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("open " + path);
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->width = 16;
    st->codecpar->height = 16;
    st->codecpar->format = AV_PIX_FMT_GRAY8;
    st->time_base = {1, 2};
    file->ost_index = engine.Fnb_output_streams();
    if (header) {
      if (ff::avformat_write_header(oc, nullptr) < 0) throw std::runtime_error("header");
      file->header_written = true;
      ++engine.FCount.Fnb_output_dumped;
    }
    auto ost = std::make_unique<TOutputStream>();
    ost->file_index = file_index;
    ost->st = st;
    engine.FRec.Foutput_files.push_back(std::move(file));
    engine.FRec.Foutput_streams.push_back(std::move(ost));
    return *engine.FRec.Foutput_streams.back();
  }

  // Muxes an empty packet so that the stream ends at `end_us` (a multiple
  // of its 0.5 s tick): the muxer's end time is one tick past its last DTS.
  void EndStreamAt(TOutputStream& ost, std::int64_t end_us) {
    AVPacketPtr pkt(ff::av_packet_alloc());
    pkt->stream_index = ost.st->index;
    pkt->pts = pkt->dts = ff::av_rescale_q(end_us, AV_TIME_BASE_Q, ost.st->time_base) - 1;
    AVFormatContext* oc = engine.FRec.Foutput_files[static_cast<size_t>(ost.file_index)]->ctx.get();
    ASSERT_GE(ff::av_write_frame(oc, pkt.get()), 0);
    ASSERT_EQ(ff::av_rescale_q(ff::av_stream_get_end_pts(ost.st), ost.st->time_base, AV_TIME_BASE_Q), end_us);
  }

  std::string ProgressPath() const { return dir_ / "progress.txt"; }
  void OpenProgressTarget() {
    AVIOContext* avio = nullptr;
    ASSERT_GE(ff::avio_open(&avio, ProgressPath().c_str(), AVIO_FLAG_WRITE), 0);
    engine.FOpts.Fprogress_avio.reset(avio);
  }

  TCustomFFmpeg engine;
  std::vector<ProgressEvent> events;
  std::vector<std::string> lines;

 private:
  std::filesystem::path dir_;
};

class ProgressTest : public WithLibraries {
 protected:
  // A new folder inside the test's folder (one per rig).
  std::filesystem::path NewDir() {
    const std::filesystem::path dir = dir_ / std::to_string(++rigs_);
    std::filesystem::create_directories(dir);
    return dir;
  }

  LogCapture log_;
  TempDir dir_;
  int rigs_ = 0;
};

// The last report of one video stream: its status line, its -progress
// block and its event, for the formatting cases of time, rate, quality
// and size.
TEST_F(ProgressTest, LastReportFormatsLineBlockAndEvent) {
  struct Case {
    const char* name;
    std::int64_t end_us;
    std::int64_t elapsed_us;
    int frames;
    int quality;
    bool copy;
    const char* line_part;
    const char* block_part;
    int fps;
    float q;
    float bit_rate;
  };
  const Case cases[] = {
      {"an hour, two minutes and 3.5 s", 3723 * kSecond + 500000, 10 * kSecond, 750, 236, false,
       "frame=  750 fps= 75 q=2.0 Lsize=       0kB time=01:02:03.500 bitrate=   0.0kbits/s",
       "frame=750\nfps=75.00\nstream_0_0_q=2.0\nbitrate=   0.0kbits/s\ntotal_size=0\nout_time_us=3723500000\n"
       "out_time_ms=3723500000\nout_time=01:02:03.500000\ndup_frames=0\ndrop_frames=0\nspeed= 372x\nprogress=end\n",
       75, 2.0f, 0.0f},
      {"fps is 0 within the first second", 10 * kSecond, kSecond / 2, 750, 236, false,
       "frame=  750 fps=0.0 q=2.0 L", "fps=0.00\n", 0, 2.0f, 0.0f},
      {"a slow rate keeps a decimal", 10 * kSecond, 100 * kSecond, 500, 118, false, "frame=  500 fps=5.0 q=1.0 L",
       "fps=5.00\n", 5, 1.0f, 0.0f},
      {"stream copy has no quality", 10 * kSecond, 10 * kSecond, 250, 236, true, "fps= 25 q=-1.0 L",
       "stream_0_0_q=-1.0\n", 25, -1.0f, 0.0f},
      {"a 0-byte output at 10 s", 10 * kSecond, 10 * kSecond, 250, 0, false,
       "size=       0kB time=00:00:10.000 bitrate=   0.0kbits/s speed=   1x", "bitrate=   0.0kbits/s\n", 25, 0.0f,
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRig r(NewDir());
    TCustomFFmpeg& engine = r.engine;
    TOutputStream& ost = r.AddOutput();
    ost.frame_number = c.frames;
    ost.quality = c.quality;
    ost.stream_copy = c.copy;
    r.EndStreamAt(ost, c.end_us);
    r.OpenProgressTarget();

    engine.ReportProgress(true, 5 * kSecond, 5 * kSecond + c.elapsed_us);

    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_NE(r.lines[0].find(c.line_part), std::string::npos) << r.lines[0];
    const std::string block = ReadText(r.ProgressPath());
    EXPECT_NE(block.find(c.block_part), std::string::npos) << block;
    EXPECT_FALSE(engine.FOpts.Fprogress_avio);
    ASSERT_EQ(r.events.size(), 1u);
    const ProgressEvent& e = r.events[0];
    EXPECT_EQ(e.file_index, -1);
    EXPECT_EQ(e.frame_number, c.frames);
    EXPECT_EQ(e.fps, c.fps);
    EXPECT_FLOAT_EQ(e.quality, c.q);
    EXPECT_FLOAT_EQ(e.bit_rate, c.bit_rate);
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e.duration, c.end_us);
    EXPECT_EQ(e.total, -1);
  }
}

// Before any stream has a time, the time, bit rate and speed are unknown
// (not a huge negative time), and a video stream without frames reports
// no frame number.
TEST_F(ProgressTest, NoStreamTimeYetIsUnknown) {
  ReportRig r(NewDir());
  r.AddOutput();
  r.OpenProgressTarget();
  r.engine.ReportProgress(true, 0, 2 * kSecond);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "size=       0kB time=N/A bitrate=N/A speed=N/A");
  const std::string block = ReadText(r.ProgressPath());
  EXPECT_NE(block.find("out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\n"), std::string::npos) << block;
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].frame_number, -1);
  EXPECT_EQ(r.events[0].duration, 0);
  EXPECT_FLOAT_EQ(r.events[0].bit_rate, -1.0f);
}

// No periodic report before every output has its header, however long that
// takes; the first one follows at once, later ones keep the interval (read
// afresh at every report).
TEST_F(ProgressTest, FirstReportWaitsForEveryHeaderThenKeepsTheInterval) {
  ReportRig r(NewDir());
  r.AddOutput(true);
  r.AddOutput(false);
  for (std::int64_t now : {kSecond, 10 * kSecond, 100 * kSecond}) r.engine.ReportProgress(false, 0, now);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.engine.FCount.Ffirst_report, 1);

  ++r.engine.FCount.Fnb_output_dumped;
  r.engine.ReportProgress(false, 0, 100 * kSecond + 1);
  EXPECT_EQ(r.events.size(), 1u);
  r.engine.ReportProgress(false, 0, 100 * kSecond + 400000);
  EXPECT_EQ(r.events.size(), 1u);
  r.engine.ReportProgress(false, 0, 100 * kSecond + 500001);
  EXPECT_EQ(r.events.size(), 2u);
  r.engine.ApplySettings({.ReportInterval = 2 * kSecond});
  r.engine.ReportProgress(false, 0, 101 * kSecond + 500001);
  EXPECT_EQ(r.events.size(), 2u);
  r.engine.ReportProgress(false, 0, 102 * kSecond + 500001);
  EXPECT_EQ(r.events.size(), 3u);
  // With the event taking the numbers, periodic lines are neither logged nor shown.
  EXPECT_TRUE(r.lines.empty());
}

// Without an event the periodic line is logged; with one, only each change
// of the dup/drop counters is, once.
TEST_F(ProgressTest, DupDropChangesAreLoggedOnceEach) {
  ReportRig r(NewDir());
  r.engine.FEvents.FOnStatusLine = nullptr;
  TOutputStream& ost = r.AddOutput();
  ost.frame_number = 3;
  r.engine.FCount.Fnb_frames_dup = 2;
  r.engine.FCount.FShowDupOrDrop = true;
  for (int k = 0; k < 3; ++k) r.engine.ReportProgress(false, 0, k * kSecond);
  r.engine.FCount.Fnb_frames_drop = 1;
  r.engine.FCount.FShowDupOrDrop = true;
  for (int k = 3; k < 5; ++k) r.engine.ReportProgress(false, 0, k * kSecond);

  const std::string all = log_.All();
  const auto count = [&all](const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" dup=2 drop=0"), 1u) << all;
  EXPECT_EQ(count(" dup=2 drop=1"), 1u) << all;
  EXPECT_EQ(count("frame="), 2u) << all;
  EXPECT_FALSE(r.engine.FCount.FShowDupOrDrop);

  r.engine.FEvents.FOnProgress = nullptr;
  log_.Clear();
  r.engine.ReportProgress(false, 0, 10 * kSecond);
  EXPECT_TRUE(log_.Has("frame=    3 fps=0.3 q=0.0 size=")) << log_.All();
}

// -qphist adds the stream's quantiser to its histogram at every report and
// shows the base-2 logarithm of the first 32 counts; -psnr shows the last
// packet's PSNR per plane and in all (U and V count a quarter each).
TEST_F(ProgressTest, QpHistogramAndPsnr) {
  ReportRig r(NewDir());
  r.engine.FEvents.FOnProgress = nullptr;
  r.engine.FOpts.Fqp_hist = 1;
  TOutputStream& ost = r.AddOutput();
  ost.frame_number = 1;
  ost.quality = 2 * FF_QP2LAMBDA;
  ost.enc_ctx.reset(ff::avcodec_alloc_context3(nullptr));
  ost.enc_ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ost.enc_ctx->width = 16;
  ost.enc_ctx->height = 16;
  ost.enc_ctx->flags = AV_CODEC_FLAG_PSNR;
  ost.pict_type = AV_PICTURE_TYPE_I;
  const std::int64_t scale = 16 * 16 * 255 * 255;
  ost.error = {scale / 100, scale / 4 / 1000, scale / 4 / 1000, 0};
  for (int k = 0; k < 3; ++k) r.engine.ReportProgress(false, 0, k * kSecond);

  ASSERT_EQ(r.lines.size(), 3u);
  const std::string zeros(29, '0');
  const char* histograms[] = {"001", "001", "002"};  // counts 1, 2, 3 at quantiser 2
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NE(r.lines[k].find("q=2.0 " + std::string(histograms[k]) + zeros + "PSNR=Y:20.00 U:30.00 V:30.00 *:21.55 "),
              std::string::npos)
        << r.lines[k];
  }
  EXPECT_EQ(r.engine.FCount.Fqp_histogram[2], 3);
}

// The final statistics of an output with nothing in it: the warning, with
// the hint about -ss/-t/-frames unless every stream is a first pass.
TEST_F(ProgressTest, EmptyOutputWarning) {
  const struct {
    const char* name;
    int flags;
    bool hint;
  } cases[] = {
      {"first pass", AV_CODEC_FLAG_PASS1, false},
      {"second pass", AV_CODEC_FLAG_PASS2, true},
      {"single pass", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRig r(NewDir());
    log_.Clear();
    TOutputStream& ost = r.AddOutput();
    ost.encoding_needed = true;
    ost.enc_ctx.reset(ff::avcodec_alloc_context3(nullptr));
    ost.enc_ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ost.enc_ctx->flags = c.flags;
    r.engine.ReportFinalStats(0);
    EXPECT_TRUE(log_.Has("video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
                         "unknown"))
        << log_.All();
    EXPECT_TRUE(log_.Has("  Output stream #0:0 (video): 0 frames encoded; 0 packets muxed (0 bytes); ")) << log_.All();
    EXPECT_TRUE(log_.Has("Output file is empty, nothing was encoded")) << log_.All();
    EXPECT_EQ(log_.Has("(check -ss / -t / -frames parameters if used)"), c.hint) << log_.All();
    EXPECT_TRUE(log_.Has("0 frames successfully decoded, 0 decoding errors")) << log_.All();
  }
}

class ProgressRunTest : public WithLibraries {
 protected:
  LogCapture log_;
  TempDir dir_;
};

// A real run: the -progress file's blocks end with "progress=end", and its
// last time is the output's length. The report's time is the muxer's end
// time (last DTS plus one tick of the stream's time base), so the muxer is
// one whose video time base is the frame period.
TEST_F(ProgressRunTest, ProgressFileEndsWithTheOutputsLength) {
  const std::string output = dir_ / "out.avi";
  const std::string progress = dir_ / "progress.txt";
  TCustomFFmpeg engine;
  std::vector<ProgressEvent> events;
  engine.FEvents.FOnProgress = [&events](TCustomFFmpeg*, int, int frame, int fps, float q, float rate, std::int64_t size,
                                 std::int64_t duration, std::int64_t total) {
    events.push_back({-1, frame, fps, q, rate, size, duration, total});
  };
  const ConversionResult run = RunConversion(engine, {{"-f lavfi", "testsrc=size=64x48:rate=25:d=2"}},
                                             "-progress " + progress, output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();

  const std::string text = ReadText(progress);
  ASSERT_TRUE(text.ends_with("progress=end\n")) << text;
  const size_t at = text.rfind("out_time_us=");
  ASSERT_NE(at, std::string::npos) << text;
  const std::int64_t out_time_us = std::stoll(text.substr(at + 12));

  AVFormatContext* raw = nullptr;
  ASSERT_GE(ff::avformat_open_input(&raw, output.c_str(), nullptr, nullptr), 0);
  AVInputFormatContextPtr ic(raw);
  ASSERT_GE(ff::avformat_find_stream_info(ic.get(), nullptr), 0);
  std::int64_t end = 0;
  AVPacketPtr pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
    const AVStream* st = ic->streams[pkt->stream_index];
    end = std::max(end, ff::av_rescale_q(pkt->pts + pkt->duration, st->time_base, AV_TIME_BASE_Q));
    ff::av_packet_unref(pkt.get());
  }
  EXPECT_EQ(end, 2 * kSecond);
  EXPECT_EQ(out_time_us, end);

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().frame_number, 50);
  EXPECT_EQ(events.back().duration, end);
  EXPECT_GT(events.back().size, 0);
  EXPECT_TRUE(log_.Has("frame=   50 fps=")) << log_.All();
  EXPECT_TRUE(log_.Has("  Output stream #0:0 (video): 50 frames encoded; 50 packets muxed")) << log_.All();
}

// The event's total: the output's -t, or -1 when neither -t nor an input
// length is known.
TEST_F(ProgressRunTest, TotalDurationIsMinusOneWhenNothingIsKnown) {
  const struct {
    const char* name;
    const char* output_options;
    std::int64_t total;
  } cases[] = {
      {"endless input, -frames", "-frames:v 5 -c:v rawvideo", -1},
      {"endless input, -t", "-t 0.2 -c:v rawvideo", 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomFFmpeg engine;
    std::vector<std::int64_t> totals;
    engine.FEvents.FOnProgress = [&totals](TCustomFFmpeg*, int, int, int, float, float, std::int64_t, std::int64_t,
                                   std::int64_t total) { totals.push_back(total); };
    const ConversionResult run = RunConversion(engine, {{"-f lavfi", "testsrc=size=64x48:rate=25"}},
                                               c.output_options, dir_ / "out.nut");
    ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
    ASSERT_FALSE(totals.empty());
    for (std::int64_t total : totals) EXPECT_EQ(total, c.total);
  }
}

}  // namespace
}  // namespace steadify::testing
