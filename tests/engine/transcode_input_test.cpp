// Whole conversions through the engine, checked with an independent reader:
// what the decoding side hands on (frames, samples, timestamps), where
// -t and -stream_loop end, damaged inputs, stopping, and the stabiliser's
// two passes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "options/error_text.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

class TranscodeInputTest : public WithLibraries {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Fixture(const std::string& name, const MediaFixture& fixture) {
    const std::string path = Path(name);
    WriteMediaFile(path, fixture);
    return path;
  }
  // The first stream of `type` in what the reader found.
  static StreamContents First(const std::vector<StreamContents>& streams, AVMediaType type) {
    for (const StreamContents& s : streams) {
      if (s.type == type) return s;
    }
    throw std::runtime_error("no stream of that type");
  }
  static double Seconds(const StreamContents& s, std::int64_t ts) {
    return static_cast<double>(ts) * av_q2d(s.time_base);
  }

  // The standard sample with uncompressed audio: both streams start at 0
  // (a coded audio stream's priming would move the video in the file).
  static MediaFixture PcmSample() {
    MediaFixture fixture = SampleVideo();
    fixture.audio_codec = "pcm_s16le";
    return fixture;
  }

  LogCapture log_;
  TempDir dir_;
};

// The decoder feeds the graph every picture once, in order, unchanged:
// rawvideo written from a stream with reordered (B) frames holds exactly
// the pictures a direct decode gives.
TEST_F(TranscodeInputTest, RawvideoConversionHoldsEveryDecodedPicture) {
  MediaFixture fixture = SampleVideo();
  fixture.max_b_frames = 2;
  fixture.audio = false;
  const std::string input = Fixture("in.mkv", fixture);
  const std::string output = Path("out.nut");

  const ConversionResult run = RunConversion({{"", input}}, "-c:v rawvideo", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  EXPECT_TRUE(log_.Has("] Stream mapping:"));
  EXPECT_TRUE(log_.Has("]   Stream #0:0 -> #0:0 (mpeg4 (native) -> rawvideo (native)) (Video)"));

  const StreamContents direct = First(ReadMedia(input), AVMEDIA_TYPE_VIDEO);
  const StreamContents converted = First(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(direct.frame_hashes.size(), 20u);
  EXPECT_EQ(converted.frame_hashes, direct.frame_hashes);
  ASSERT_EQ(converted.pts.size(), direct.pts.size());
  for (size_t i = 0; i < converted.pts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(Seconds(converted, converted.pts[i]), Seconds(direct, direct.pts[i]), 1e-3);
  }
}

// Audio decoded and re-encoded without loss keeps every sample, whatever
// the packet sizes of the input.
TEST_F(TranscodeInputTest, LosslessAudioKeepsEverySample) {
  struct Case {
    const char* input;
    const char* output;
    const char* options;
  };
  const Case cases[] = {
      {"in.wav", "out.wav", "-c:a pcm_s16le"},
      {"in.wav", "out.mka", "-c:a flac"},
      {"in.mka", "out.wav", "-c:a pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    MediaFixture fixture = SampleAudio();
    if (std::string(c.input).ends_with(".mka")) fixture.audio_codec = "flac";
    const std::string input = Fixture(c.input, fixture);
    const ConversionResult run = RunConversion({{"", input}}, c.options, Path(c.output));
    ASSERT_TRUE(run.finished) << run.message;
    const StreamContents in = First(ReadMedia(input), AVMEDIA_TYPE_AUDIO);
    const StreamContents out = First(ReadMedia(Path(c.output)), AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(in.samples, 16000);
    EXPECT_EQ(out.samples, in.samples);
  }
}

// -t on the input or on the output ends the video after 1 s of pictures
// and the audio after 1 s of samples (to within one coded audio frame).
TEST_F(TranscodeInputTest, RecordingTimeEndsBothStreams) {
  const std::string input = Fixture("in.mkv", PcmSample());
  struct Case {
    const char* input_options;
    const char* output_options;
  };
  const Case cases[] = {{"", "-t 1 -c:a pcm_s16le"}, {"-t 1", "-c:a pcm_s16le"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("in: ") + c.input_options + " out: " + c.output_options);
    const std::string output = Path("out.mkv");
    std::filesystem::remove(output);
    const ConversionResult run = RunConversion({{c.input_options, input}}, c.output_options, output);
    ASSERT_TRUE(run.finished) << run.message;
    const std::vector<StreamContents> streams = ReadMedia(output);
    const StreamContents video = First(streams, AVMEDIA_TYPE_VIDEO);
    const StreamContents audio = First(streams, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(video.frame_hashes.size(), 10u);
    EXPECT_NEAR(static_cast<double>(audio.samples), 8000.0, 1024.0);
  }
}

// A looped input plays twice, the second pass following the first without
// a gap or a step back, in both streams.
TEST_F(TranscodeInputTest, StreamLoopDoublesTheDurationWithContinuousTimestamps) {
  const std::string input = Fixture("in.mkv", PcmSample());
  const std::string output = Path("out.nut");
  const ConversionResult run = RunConversion({{"-stream_loop 1", input}}, "-c:v rawvideo -c:a pcm_s16le", output);
  ASSERT_TRUE(run.finished) << run.message;

  const std::vector<StreamContents> streams = ReadMedia(output);
  const StreamContents video = First(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(video.pts.size(), 40u);
  for (size_t i = 1; i < video.pts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(Seconds(video, video.pts[i]) - Seconds(video, video.pts[i - 1]), 0.1, 0.002);
  }
  EXPECT_NEAR(Seconds(video, video.pts.back()) - Seconds(video, video.pts.front()), 3.9, 0.01);
  // Both passes show the same pictures.
  EXPECT_TRUE(std::equal(video.frame_hashes.begin(), video.frame_hashes.begin() + 20, video.frame_hashes.begin() + 20));

  const StreamContents audio = First(streams, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(audio.samples, 32000);
  for (size_t i = 1; i < audio.pts.size(); ++i) EXPECT_GT(audio.pts[i], audio.pts[i - 1]) << i;
}

// Damaged inputs end in a finished output or a clear failure, never in a
// crash or a hang (the test's time limit).
TEST_F(TranscodeInputTest, DamagedInputsEndCleanly) {
  struct Case {
    const char* name;
    bool truncate;  // else: garbage over the middle
  };
  const Case cases[] = {{"truncated.mkv", true}, {"corrupt.mkv", false}, {"corrupt.ts", false},
                        {"truncated.ts", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFixture fixture = SampleVideo();
    fixture.seconds = 3;
    const std::string input = Fixture(c.name, fixture);
    const auto size = std::filesystem::file_size(input);
    if (c.truncate) {
      std::filesystem::resize_file(input, size * 6 / 10);
    } else {
      std::fstream f(input, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(size / 2));
      const std::string garbage(static_cast<size_t>(std::min<std::uintmax_t>(size / 8, 4096)), '\xA5');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string output = Path(std::string("out-") + c.name + ".mkv");
    const ConversionResult run = RunConversion({{"", input}}, "-c:v mpeg4 -c:a pcm_s16le", output);
    if (run.finished) {
      const std::vector<StreamContents> streams = ReadMedia(output);
      const StreamContents video = First(streams, AVMEDIA_TYPE_VIDEO);
      EXPECT_GT(video.frame_hashes.size(), 5u);
      EXPECT_LE(video.frame_hashes.size(), 30u);
      for (size_t i = 1; i < video.pts.size(); ++i) EXPECT_GT(video.pts[i], video.pts[i - 1]) << i;
    } else {
      EXPECT_FALSE(run.message.empty());
    }
  }
}

// An input that ends before its first picture: the graph takes the
// stream's own parameters and the output is closed without pictures.
TEST_F(TranscodeInputTest, InputWithoutPicturesFinishesEmpty) {
  const std::string output = Path("out.mkv");
  const ConversionResult run = RunConversion({{"-f lavfi", "testsrc=s=64x48:d=0"}}, "-c:v mpeg4", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_FALSE(log_.Has("Cannot determine format"));
}

// A graph that cannot be built ends the run as failed, with the filter that
// refused and its reason: built for the first picture, or, for an input
// without pictures, from the stream's parameters by a step of the loop.
TEST_F(TranscodeInputTest, GraphThatCannotBeBuiltFailsTheRun) {
  const std::string cause =
      ": crop (out_w=1000, out_h=1000): Invalid too big or non positive size for width '1000' or height '1000': ";
  struct Case {
    const char* input;
    std::string reported;
  };
  const Case cases[] = {{"testsrc=s=64x48:d=1", "Error configuring the filters of stream #0:0" + cause},
                        {"testsrc=s=64x48:d=0", "Error configuring the filters" + cause}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    log_.Clear();
    TCustomFFmpeg engine;
    const ConversionResult run =
        RunConversion(engine, {{"-f lavfi", c.input}}, "-vf crop=1000:1000 -c:v rawvideo", Path("out.nut"));
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_TRUE(engine.FatalMessage().starts_with(c.reported)) << engine.FatalMessage();
    EXPECT_EQ(run.message, engine.FatalMessage());
    EXPECT_TRUE(log_.Has("Error reinitializing filters!"));
    EXPECT_FALSE(log_.Has("Error while decoding")) << log_.All();
  }
}

TEST_F(TranscodeInputTest, DecoderThatCannotOpenFailsTheRunAfterTheStreamMapping) {
  // The codec whitelist names another decoder than the input's, so the decoder refuses to open.
  TCustomFFmpeg engine;
  const ConversionResult run =
      RunConversion(engine, {{"-codec_whitelist h264 -f lavfi", "testsrc=s=64x48:d=1"}}, "-c:v rawvideo",
                    Path("out.nut"));
  const std::string text = "Error while opening decoder for input stream #0:0 : " + AVErrorText("", AVERROR(EINVAL));
  EXPECT_TRUE(run.opened);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.message, text);
  // The failure is told after the stream mapping it belongs to.
  const std::string all = log_.All();
  const std::size_t mapping = all.find("Stream #0:0 -> #0:0");
  ASSERT_NE(mapping, std::string::npos) << all;
  EXPECT_NE(all.find(text, mapping), std::string::npos) << all;
}

// Two MPEG-TS clips of different picture sizes back to back: the
// timestamps jump back at the seam (the file offset absorbs it) and the
// pictures change size (the graph is rebuilt and scales them to the first
// size); every picture comes out, in order.
TEST_F(TranscodeInputTest, SizeChangeAndTimestampJumpInsideAnInput) {
  MediaFixture first = SampleVideo();
  first.audio = false;
  MediaFixture second = first;
  second.width = 96;
  second.height = 64;
  const std::string a = Fixture("a.ts", first);
  const std::string b = Fixture("b.ts", second);
  const std::string joined = Path("joined.ts");
  {
    std::ofstream out(joined, std::ios::binary);
    out << std::ifstream(a, std::ios::binary).rdbuf() << std::ifstream(b, std::ios::binary).rdbuf();
  }
  const std::string output = Path("out.nut");
  const ConversionResult run = RunConversion({{"", joined}}, "-c:v rawvideo -debug_ts", output);
  ASSERT_TRUE(run.finished) << run.message;

  const StreamContents video = First(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(video.pts.size(), 40u);
  for (size_t i = 1; i < video.pts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(Seconds(video, video.pts[i]) - Seconds(video, video.pts[i - 1]), 0.1, 0.002);
  }
  EXPECT_TRUE(log_.Has("demuxer -> ist_index:0 type:video next_dts:"));
  EXPECT_TRUE(log_.Has("decoder -> ist_index:0 type:video frame_pts:"));
}

// A 20 s jump in the timestamps after the tenth picture. In MPEG-TS (a
// format with discontinuities) a jump beyond -dts_delta_threshold is
// absorbed by the file's offset, a smaller one is kept; in Matroska a jump
// beyond -dts_error_threshold has its timestamps dropped with a warning.
TEST_F(TranscodeInputTest, TimestampJumpsFollowTheThresholds) {
  struct Case {
    const char* container;
    const char* input_options;
    double seam_step;  // seconds between the tenth and the eleventh picture; 0: not checked
    const char* warning;
  };
  const Case cases[] = {
      {"ts", "", 0.1, nullptr},
      {"ts", "-dts_delta_threshold 30", 20.1, nullptr},
      {"mkv", "-dts_error_threshold 5", 0, "invalid dropping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " " + c.input_options);
    log_.Clear();
    const std::string jumpy = Path(std::string("jumpy.") + c.container);
    if (!std::filesystem::exists(jumpy)) {
      const ConversionResult made = RunConversion({{"-f lavfi", "testsrc=s=64x48:r=10:d=2"}},
                                                  "-vf setpts=PTS+gt(N\\,9)*20/TB -vsync vfr -c:v mpeg4", jumpy);
      ASSERT_TRUE(made.finished) << made.message;
    }
    const std::string output = Path("out.nut");
    std::filesystem::remove(output);
    const ConversionResult run = RunConversion({{c.input_options, jumpy}}, "-vsync vfr -c:v rawvideo", output);
    ASSERT_TRUE(run.finished) << run.message;
    const StreamContents video = First(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.pts.size(), 20u);
    if (c.seam_step > 0) {
      EXPECT_NEAR(Seconds(video, video.pts[10]) - Seconds(video, video.pts[9]), c.seam_step, 0.002);
    }
    if (c.warning != nullptr) {
      EXPECT_TRUE(log_.Has(c.warning)) << log_.All();
    }
  }
}

// -itsoffset moves an input's timestamps, -itsscale stretches them (the
// offset included), a forced input rate (-r) restamps every picture.
TEST_F(TranscodeInputTest, InputOffsetAndScaleMoveTheTimestamps) {
  MediaFixture fixture = SampleVideo();
  fixture.audio = false;
  const std::string input = Fixture("in.mkv", fixture);
  struct Case {
    const char* options;
    double first;
    double step;
  };
  const Case cases[] = {{"-itsoffset 1", 1.0, 0.1}, {"-itsscale 2", 0.0, 0.2}, {"-itsoffset 0.5 -itsscale 3", 1.5, 0.3},
                        {"-r 5", 0.0, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string output = Path("out.nut");
    std::filesystem::remove(output);
    const ConversionResult run = RunConversion({{c.options, input}}, "-vsync vfr -c:v rawvideo", output);
    ASSERT_TRUE(run.finished) << run.message;
    const StreamContents video = First(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.pts.size(), 20u);
    EXPECT_NEAR(Seconds(video, video.pts.front()), c.first, 0.002);
    EXPECT_NEAR(Seconds(video, video.pts[1]) - Seconds(video, video.pts[0]), c.step, 0.002);
  }
}

// Subtitles are copied, or decoded and encoded with the container's default.
TEST_F(TranscodeInputTest, SubtitlesAreCopiedOrEncoded) {
  const std::string input = Path("in.srt");
  std::ofstream(input) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n";
  {
    const ConversionResult run = RunConversion({{"", input}}, "-c:s copy", Path("copied.mkv"));
    ASSERT_TRUE(run.finished) << run.message;
    EXPECT_EQ(First(ReadMedia(Path("copied.mkv")), AVMEDIA_TYPE_SUBTITLE).packets, 2);
    EXPECT_TRUE(log_.Has("]   Stream #0:0 -> #0:0 (copy) (Subtitle)"));
  }
  {
    const ConversionResult run = RunConversion({{"", input}}, "", Path("encoded.mkv"));
    ASSERT_TRUE(run.finished) << run.message;
    EXPECT_EQ(First(ReadMedia(Path("encoded.mkv")), AVMEDIA_TYPE_SUBTITLE).packets, 2);
    EXPECT_TRUE(log_.Has("]   Stream #0:0 -> #0:0 (subrip (srt) -> ass (ssa)) (Subtitle)"));
  }
}

// What the options ask to be written is there after a run: the pass-1
// statistics of an encoder that writes them, an attachment dump.
TEST_F(TranscodeInputTest, RunWritesTwoPassLogAndAttachmentDump) {
  MediaFixture fixture = SampleVideo();
  fixture.audio = false;
  fixture.attachments = {{"notes.txt", "text/plain", "attached words"}};
  const std::string input = Fixture("in.mkv", fixture);
  const std::string prefix = Path("stats");
  const std::string dump = Path("dumped.txt");
  const ConversionResult run = RunConversion({{"-dump_attachment:t \"" + dump + "\"", input}},
                                             "-c:v mpeg4 -pass 1 -passlogfile \"" + prefix + "\"", Path("out.mkv"));
  ASSERT_TRUE(run.finished) << run.message;
  ASSERT_TRUE(std::filesystem::exists(prefix + "-0.log"));
  EXPECT_GT(std::filesystem::file_size(prefix + "-0.log"), 0u);
  std::ostringstream dumped;
  dumped << std::ifstream(dump, std::ios::binary).rdbuf();
  EXPECT_EQ(dumped.str(), "attached words");
}

// A stop request ends the loop at the next step; the output still gets its
// trailer (a readable file with what was converted) and the run does not
// count as finished.
TEST_F(TranscodeInputTest, StopRequestClosesTheOutputAndIsNotFinished) {
  const std::string output = Path("out.mkv");
  TCustomFFmpeg engine;
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    // Stop once the loop has been reading for a while (its read stamp
    // moved many times), so there is something to keep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::int64_t seen = engine.FControl.FLastRead;
    for (int moves = 0; moves < 50 && !done && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::int64_t now = engine.FControl.FLastRead;
      if (now != seen) ++moves;
      seen = now;
    }
    engine.SetStopRequest(true);
  });
  const ConversionResult run =
      RunConversion(engine, {{"-f lavfi", "testsrc2=s=160x120:r=25:d=600"}}, "-c:v mpeg4", output);
  done = true;
  stopper.join();
  EXPECT_TRUE(run.opened) << run.message;
  EXPECT_FALSE(run.finished);
  const StreamContents video = First(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
  EXPECT_GT(video.frame_hashes.size(), 0u);
  EXPECT_LT(video.frame_hashes.size(), 25u * 600);
}

// A paused run (its gate closed) takes no step; a stop request ends it
// even when nobody opens the gate.
TEST_F(TranscodeInputTest, PausedRunStandsStillAndStopsWithoutResume) {
  TCustomFFmpeg engine;
  engine.FStatus.FSuspender.Reset();
  ConversionResult run;
  std::thread converter([&] {
    run = RunConversion(engine, {{"-f lavfi", "testsrc=s=64x48:d=5"}}, "-c:v rawvideo", Path("out.nut"));
  });
  // No step reads while the gate is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t last_read = engine.FControl.FLastRead;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(engine.FControl.FLastRead.load(), last_read);
  const auto stop = std::chrono::steady_clock::now();
  engine.SetStopRequest(true);
  converter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2));
  EXPECT_TRUE(run.opened) << run.message;
  EXPECT_FALSE(run.finished);
}

// A local server that sends the first three quarters of a file and then
// keeps the connection open without sending more, so that a reader blocks.
class StallingServer {
 public:
  explicit StallingServer(std::string data) : data_(std::move(data)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("server socket");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const std::string part = data_.substr(0, data_.size() * 3 / 4);
      for (size_t sent = 0; sent < part.size();) {
        const ssize_t n = send(client, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      close(client);
    });
  }
  ~StallingServer() {
    done_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string data_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A stop while a read waits for data that does not come: the read is
// abandoned as the end of the input, without an error, and the output is
// still closed properly.
TEST_F(TranscodeInputTest, StopDuringABlockedReadIsAQuietEndOfInput) {
  for (const char* format : {"mpegts", "matroska"}) {
    SCOPED_TRACE(format);
    log_.Clear();
    // Long enough that the part sent covers what opening the input probes.
    MediaFixture fixture = SampleVideo();
    fixture.seconds = 10;
    fixture.format = format;
    std::ostringstream contents;
    contents << std::ifstream(Fixture(std::string("in.") + format, fixture), std::ios::binary).rdbuf();
    StallingServer server(contents.str());

    TCustomFFmpeg engine;
    std::thread stopper([&] {
      // Once the output was started (its first write) and the reader has
      // been waiting for a while.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        const std::int64_t last_read = engine.FControl.FLastRead;
        if (engine.FControl.FLastWrite != INT64_MAX && ff::av_gettime_relative() - last_read > 300000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      engine.SetStopRequest(true);
    });
    const std::string output = Path(std::string("out-") + format + ".mkv");
    const ConversionResult run =
        RunConversion(engine, {{std::string("-f ") + format, server.Url()}}, "-c:v mpeg4 -c:a pcm_s16le", output);
    stopper.join();

    EXPECT_TRUE(run.opened) << run.message;
    EXPECT_FALSE(run.finished);
    EXPECT_FALSE(log_.Has("[Error]")) << log_.All();
    const StreamContents video = First(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
    EXPECT_GT(video.frame_hashes.size(), 5u);
    EXPECT_LT(video.frame_hashes.size(), 100u);
  }
}

// Real-time reading (-re) cannot run ahead of the clock.
TEST_F(TranscodeInputTest, RealTimeReadingKeepsPaceWithTheClock) {
  const std::string output = Path("out.nut");
  const auto start = std::chrono::steady_clock::now();
  const ConversionResult run =
      RunConversion({{"-re -f lavfi", "testsrc2=s=64x48:r=25:d=0.6"}}, "-c:v rawvideo", output);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.finished) << run.message;
  EXPECT_GE(elapsed, 0.5);
  EXPECT_EQ(First(ReadMedia(output), AVMEDIA_TYPE_VIDEO).frame_hashes.size(), 15u);
}

// While paced input (-re) holds back a stream that is not initialised yet
// (its graph keeps every picture until the end), the loop sleeps until the
// input may be read again, instead of asking the same stream over and over
// (which never clears the input's wait and never ends): the run finishes
// and costs far less processor time than it lasts.
TEST_F(TranscodeInputTest, PacedInputWaitsWithoutSpinning) {
  const auto cpu_seconds = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const ConversionResult run = RunConversion({{"-re -f lavfi", "testsrc=s=64x48:r=25:d=1"}},
                                             "-vf reverse -c:v rawvideo", Path("out.nut"));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  ASSERT_TRUE(run.finished) << run.message;
  EXPECT_GE(wall, 0.9);
  EXPECT_LT(cpu, 0.1) << "wall " << wall;
}

// The stabiliser's two passes through the engine on a shaky clip with
// sound, with the default encoders of mp4 (libx264, aac): pass 1 writes the
// transforms file, pass 2 reads it; every picture and the sound come out.
TEST_F(TranscodeInputTest, StabiliserPassesRunEndToEnd) {
  const std::string clip = Path("shaky.mp4");
  const ConversionResult made = RunConversion(
      {{"-f lavfi", "testsrc2=s=192x144:r=25:d=2,crop=160:120:x='16+12*sin(n*1.3)':y='12+9*cos(n*1.7)'"},
       {"-f lavfi", "sine=sample_rate=8000:d=2"}},
      "", clip);
  ASSERT_TRUE(made.finished) << made.message;

  const std::string trf = Path("shaky.trf");
  const ConversionResult pass1 = RunConversion(
      {{"", clip}}, "-vf vidstabdetect=shakiness=5:accuracy=15:show=0:result=\"" + trf + "\"", Path("shaky_dfix.mp4"));
  ASSERT_TRUE(pass1.finished) << pass1.message;
  ASSERT_TRUE(std::filesystem::exists(trf));
  std::ifstream transforms(trf);
  std::string first_line;
  std::getline(transforms, first_line);
  EXPECT_EQ(first_line.rfind("VID.STAB 1", 0), 0u) << first_line;

  const std::string result = Path("shaky_steadify.mp4");
  const ConversionResult pass2 = RunConversion(
      {{"", clip}}, "-vf vidstabtransform=smoothing=10:input=\"" + trf + "\",unsharp=5:5:0.8:3:3:0.4", result);
  ASSERT_TRUE(pass2.finished) << pass2.message;
  const std::vector<StreamContents> in = ReadMedia(clip);
  const std::vector<StreamContents> out = ReadMedia(result);
  EXPECT_EQ(First(in, AVMEDIA_TYPE_VIDEO).frame_hashes.size(), 50u);
  EXPECT_EQ(First(out, AVMEDIA_TYPE_VIDEO).frame_hashes.size(), 50u);
  EXPECT_NEAR(static_cast<double>(First(out, AVMEDIA_TYPE_AUDIO).samples),
              static_cast<double>(First(in, AVMEDIA_TYPE_AUDIO).samples), 1024.0);
}

}  // namespace
}  // namespace steadify::testing
