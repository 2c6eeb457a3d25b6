// Whole conversions through the engine, checked with an independent reader:
// the video frame-rate conversion (drops, duplicates, -frames, the long
// gap), -shortest, stream copy, the encoders' drain and the packet
// durations muxers need, the muxing queue, and failing writes.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "output_test_support.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

// One packet as the file's own demuxer gives it.
struct PacketInfo {
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  int flags = 0;
  std::string data;
};

struct StreamPackets {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVRational time_base{0, 1};
  std::int64_t duration = 0;  // the stream's length as the container states it
  std::vector<PacketInfo> packets;
};

std::vector<StreamPackets> ReadPackets(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
  AVInputFormatContextPtr ic(raw);
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) throw std::runtime_error("stream info " + path);
  std::vector<StreamPackets> streams(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    streams[i].type = ic->streams[i]->codecpar->codec_type;
    streams[i].time_base = ic->streams[i]->time_base;
    streams[i].duration = ic->streams[i]->duration;
  }
  AVPacketPtr pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
    streams[static_cast<size_t>(pkt->stream_index)].packets.push_back(
        {pkt->pts, pkt->dts, pkt->duration, pkt->flags,
         std::string(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size))});
    ff::av_packet_unref(pkt.get());
  }
  return streams;
}

class TranscodeOutputTest : public WithLibraries {
 protected:

  std::string Path(const std::string& name) const { return dir_ / name; }
  ConversionResult Run(const std::string& lavfi, const std::string& output_options, const std::string& output) {
    return RunConversion(engine_, {{"-f lavfi", lavfi}}, output_options, output);
  }
  static const StreamContents& Video(const std::vector<StreamContents>& streams) {
    for (const StreamContents& s : streams) {
      if (s.type == AVMEDIA_TYPE_VIDEO) return s;
    }
    throw std::runtime_error("no video stream");
  }

  LogCapture log_;
  TempDir dir_;
  TCustomFFmpeg engine_;
};

// 50 pictures at 25 fps into 10 fps slots: every picture is either encoded
// once or dropped and counted, nothing is duplicated, and the slots run on
// without gaps. The conversion lets a picture trail its slot by up to 1.1
// slots before it drops one, so the 2 s end two slots late: 22 pictures.
TEST_F(TranscodeOutputTest, LowerConstantRateDropsAndCountsTheRest) {
  const std::string output = Path("out.nut");
  const ConversionResult run = Run("testsrc=size=64x48:rate=25:d=2", "-vsync cfr -r 10 -c:v rawvideo", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  const StreamContents video = Video(ReadMedia(output));
  ASSERT_EQ(video.pts.size(), 22u);
  EXPECT_EQ(engine_.FCount.Fnb_frames_drop, 28);
  EXPECT_EQ(engine_.FCount.Fnb_frames_dup, 0);
  for (size_t k = 1; k < video.pts.size(); ++k) {
    EXPECT_EQ(ff::av_rescale_q(video.pts[k] - video.pts[k - 1], video.time_base, AVRational{1, 10}), 1) << k;
  }
}

// A 0.2 s gap after picture 19 at 25 fps: picture 24 lies five slots on, so
// slots 20-22 repeat picture 19 and slots 23-24 hold picture 24; every slot
// is filled and four duplicates are counted.
TEST_F(TranscodeOutputTest, GapInConstantRateOutputIsFilledWithDuplicates) {
  const std::string source = "testsrc=size=64x48:rate=25:d=2";
  const std::string input = Path("in.nut");
  ASSERT_TRUE(RunConversion({{"-f lavfi", source}}, "-c:v rawvideo", input).finished) << log_.All();
  const StreamContents original = Video(ReadMedia(input));
  ASSERT_EQ(original.frame_hashes.size(), 50u);

  const std::string output = Path("out.nut");
  const ConversionResult run = Run(source + ",select=not(between(n\\,20\\,23))", "-vsync cfr -c:v rawvideo", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  const StreamContents video = Video(ReadMedia(output));
  ASSERT_EQ(video.frame_hashes.size(), 50u);
  EXPECT_EQ(engine_.FCount.Fnb_frames_dup, 4);
  EXPECT_EQ(engine_.FCount.Fnb_frames_drop, 0);
  const std::vector<std::uint64_t>& h = video.frame_hashes;
  for (size_t slot = 20; slot <= 22; ++slot) EXPECT_EQ(h[slot], original.frame_hashes[19]) << slot;
  for (size_t slot = 23; slot <= 24; ++slot) EXPECT_EQ(h[slot], original.frame_hashes[24]) << slot;
  EXPECT_EQ(h[25], original.frame_hashes[25]);
  EXPECT_TRUE(log_.Has("*** 4 dup!")) << log_.All();
}

// A gap longer than the duplication limit (300 slots with the default
// threshold): the frame after it starts the output clock again instead of
// every later frame being skipped.
TEST_F(TranscodeOutputTest, GapBeyondTheDuplicationLimitResynchronises) {
  const std::string output = Path("out.nut");
  const ConversionResult run =
      Run("testsrc=size=64x48:rate=25:d=16,select=lt(n\\,25)+gte(n\\,375)", "-vsync cfr -c:v rawvideo", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  EXPECT_TRUE(log_.Has("350 frame duplication too large, skipping")) << log_.All();
  const StreamContents video = Video(ReadMedia(output));
  ASSERT_EQ(video.pts.size(), 50u);
  auto seconds = [&](size_t k) { return static_cast<double>(video.pts[k]) * av_q2d(video.time_base); };
  EXPECT_NEAR(seconds(24), 0.96, 0.01);
  EXPECT_NEAR(seconds(25), 15.0, 0.01);
  EXPECT_NEAR(seconds(49), 15.96, 0.01);
}

// -frames counts the pictures that reach the encoder, duplicates included.
TEST_F(TranscodeOutputTest, FrameLimitEncodesExactlyThatMany) {
  struct Case {
    const char* options;
  } cases[] = {{"-frames:v 100"}, {"-frames:v 100 -vsync cfr -r 50"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TCustomFFmpeg engine;
    const std::string output = Path("out.mkv");
    const ConversionResult run = RunConversion(engine, {{"-f lavfi", "testsrc=size=64x48:rate=25:d=10"}},
                                               std::string(c.options) + " -c:v ffv1 -y", output);
    ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
    EXPECT_EQ(Video(ReadMedia(output)).frame_hashes.size(), 100u);
  }
}

// -shortest: the audio ends after 1 s, and the video stream stops there.
TEST_F(TranscodeOutputTest, ShortestEndsTheFileWithItsShortestStream) {
  const std::string output = Path("out.mkv");
  const ConversionResult run =
      RunConversion(engine_, {{"-f lavfi", "testsrc=size=64x48:rate=25:d=5"}, {"-f lavfi", "sine=d=1"}},
                    "-shortest -c:v ffv1 -c:a pcm_s16le", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  const std::vector<StreamContents> streams = ReadMedia(output);
  const StreamContents& video = Video(streams);
  EXPECT_GE(video.frame_hashes.size(), 25u);
  EXPECT_LE(video.frame_hashes.size(), 27u);
  for (const StreamContents& s : streams) {
    if (s.type == AVMEDIA_TYPE_AUDIO) {
      EXPECT_EQ(s.samples, 44100);
    }
  }
}

// The longest run of one value.
size_t LongestRun(const std::vector<char>& order) {
  size_t longest = 0;
  for (size_t start = 0, k = 0; k < order.size(); ++k) {
    if (order[k] != order[start]) start = k;
    longest = std::max(longest, k - start + 1);
  }
  return longest;
}

// How often `text` occurs in `all`.
size_t Occurrences(std::string_view all, std::string_view text) {
  size_t count = 0;
  for (size_t at = all.find(text); at != std::string_view::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// Packets handed over without timestamps (-vsync drop, -async -1) get theirs
// from the muxer. The stream to advance is still chosen by where each stream
// stands, so the muxer gets the two streams in step (25 pictures and about
// 43 sound packets a second, never more than a few of one in a row) instead
// of one input being read to its end first, and a stream's place is unknown
// only until its first packet.
TEST_F(TranscodeOutputTest, PacketsWithoutTimestampsAreHandedOverInStep) {
  for (const char* sync : {"-vsync drop", "-async -1", "-vsync drop -async -1"}) {
    SCOPED_TRACE(sync);
    log_.Clear();
    FFLogger().SetLogLevel(llDebug);
    const std::string output = Path("out.nut");
    TCustomFFmpeg engine;
    const ConversionResult run =
        RunConversion(engine, {{"-f lavfi", "testsrc=size=32x24:d=3"}, {"-f lavfi", "sine=d=3"}},
                      std::string(sync) + " -debug_ts -c:v rawvideo -c:a pcm_s16le", output);
    FFLogger().SetLogLevel(llVerbose);
    ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
    const std::string all = log_.All();
    std::vector<char> order;
    for (size_t at = all.find("muxer <- type:"); at != std::string::npos; at = all.find("muxer <- type:", at + 1)) {
      order.push_back(all[at + 14]);
    }
    EXPECT_EQ(std::count(order.begin(), order.end(), 'v'), 75);
    EXPECT_EQ(std::count(order.begin(), order.end(), 'a'), 130);
    // A few sound packets in a row only at the very end, once the pictures are out.
    EXPECT_LE(LongestRun(order), 6u) << std::string(order.begin(), order.end());
    // Lines only while a stream has not delivered its first packet: how many
    // depends on which input thread comes first (hundreds when the clock
    // never learnt where a stream stands).
    EXPECT_LE(Occurrences(all, "cur_dts is invalid"), 20u);

    std::int64_t samples = 0;
    for (const StreamContents& s : ReadMedia(output)) samples += s.samples;
    EXPECT_EQ(samples, 3 * 44100);
  }
}

// Stream copy keeps every packet of every stream byte for byte.
TEST_F(TranscodeOutputTest, StreamCopyKeepsEveryPacket) {
  const std::string input = Path("in.mp4");
  ASSERT_TRUE(RunConversion({{"-f lavfi", "testsrc=size=64x48:rate=25:d=2"}, {"-f lavfi", "sine=d=2"}},
                            "-c:v libx264 -c:a aac", input)
                  .finished)
      << log_.All();
  const std::string output = Path("out.mkv");
  const ConversionResult run = RunConversion(engine_, {{"", input}}, "-c copy", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();

  const std::vector<StreamPackets> in = ReadPackets(input);
  const std::vector<StreamPackets> out = ReadPackets(output);
  ASSERT_EQ(in.size(), out.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(in[i].type, out[i].type);
    ASSERT_EQ(in[i].packets.size(), out[i].packets.size());
    for (size_t k = 0; k < in[i].packets.size(); ++k) {
      EXPECT_EQ(in[i].packets[k].data, out[i].packets[k].data) << "packet " << k;
    }
  }
}

// libx264 with B-frames gives back every picture at the end, and the last
// packet of an mp4 has its length: the last picture is shown for its frame
// time, in constant- and variable-rate output alike.
TEST_F(TranscodeOutputTest, DelayedEncoderIsDrainedAndTheLastPictureHasALength) {
  for (const char* sync : {"", "-vsync vfr "}) {
    SCOPED_TRACE(sync);
    const std::string lavfi = "testsrc=size=64x48:rate=25:d=2";
    const std::string options = std::string(sync) + "-c:v libx264 -bf 3 -y";
    const std::string output = Path("out.mp4");
    const ConversionResult run = RunConversion({{"-f lavfi", lavfi}}, options, output);
    ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
    const StreamPackets video = ReadPackets(output).at(0);
    ASSERT_EQ(video.packets.size(), 50u);
    const std::int64_t frame = ff::av_rescale_q(1, AVRational{1, 25}, video.time_base);
    EXPECT_EQ(video.packets.back().duration, frame);
    EXPECT_EQ(video.duration, 50 * frame);
    EXPECT_EQ(Video(ReadMedia(output)).frame_hashes.size(), 50u);
  }
}

// Passthrough stamps each picture with its own time, also when the decoder
// holds pictures back (B-frames, frame threads): no two pictures share a
// time, and every picture keeps the time it had in the input.
TEST_F(TranscodeOutputTest, PassthroughKeepsEachPicturesOwnTime) {
  const std::string input = Path("in.mp4");
  ASSERT_TRUE(RunConversion({{"-f lavfi", "testsrc=size=64x48:rate=25:d=2"}}, "-c:v libx264 -bf 3 -y", input).finished);
  const std::string output = Path("out.nut");
  const ConversionResult run =
      RunConversion({{"-threads 2", input}}, "-vsync passthrough -c:v rawvideo -y", output);
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  const StreamContents in = Video(ReadMedia(input));
  const StreamContents out = Video(ReadMedia(output));
  ASSERT_EQ(out.frame_hashes, in.frame_hashes);
  ASSERT_EQ(out.pts.size(), in.pts.size());
  for (size_t i = 0; i < out.pts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ff::av_rescale_q(out.pts[i], out.time_base, in.time_base), in.pts[i]);
  }
  EXPECT_EQ(log_.All().find("non monotonically increasing"), std::string::npos) << log_.All();
}

// -force_key_frames: a list of times, an expression, chapter starts with an
// offset; the encoder makes no key frames of its own in 2 s (-g 100).
TEST_F(TranscodeOutputTest, ForcedKeyFramesLandOnTheirPictures) {
  MediaFixture fixture = SampleVideo();  // 10 fps, 2 s
  fixture.audio = false;
  fixture.chapters = {{0, 1000, "One"}, {1000, 2000, "Two"}};
  const std::string input = Path("in.mkv");
  WriteMediaFile(input, fixture);
  struct Case {
    const char* forced;
    std::vector<size_t> keys;
  } cases[] = {
      {"0.5,1.2", {0, 5, 12}},
      {"expr:gte(t,n_forced*0.5)", {0, 5, 10, 15}},
      {"chapters-0.1", {0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    const std::string output = Path("out.nut");
    const ConversionResult run =
        RunConversion({{"", input}}, std::string("-y -c:v mpeg4 -g 100 -force_key_frames ") + c.forced, output);
    ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
    const StreamPackets video = ReadPackets(output).at(0);
    ASSERT_EQ(video.packets.size(), 20u);
    std::vector<size_t> keys;
    for (size_t k = 0; k < video.packets.size(); ++k) {
      if (video.packets[k].flags & AV_PKT_FLAG_KEY) keys.push_back(k);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

// -vstats_file gets one line per encoded picture; a first pass writes the
// encoder's statistics to its log file, and the second pass reads them.
TEST_F(TranscodeOutputTest, StatisticsFilesAreWritten) {
  const std::string lavfi = "testsrc=size=64x48:rate=25:d=1";
  const std::string vstats = Path("vstats.txt");
  const std::string prefix = Path("pass");
  ConversionResult run = RunConversion({{"-f lavfi", lavfi}},
                                       "-c:v mpeg4 -pass 1 -passlogfile " + prefix + " -vstats_file " + vstats,
                                       Path("pass1.nut"));
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();

  std::ifstream lines(vstats);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("out=  0 st=  0 frame= ", 0), 0u) << line;
    EXPECT_NE(line.find(" type= "), std::string::npos) << line;
  }
  EXPECT_EQ(count, 25);

  EXPECT_GT(std::filesystem::file_size(prefix + "-0.log"), 0u);
  run = RunConversion({{"-f lavfi", lavfi}}, "-c:v mpeg4 -b:v 200k -pass 2 -passlogfile " + prefix,
                      Path("pass2.nut"));
  ASSERT_TRUE(run.finished) << run.message << "\n" << log_.All();
  EXPECT_EQ(Video(ReadMedia(Path("pass2.nut"))).frame_hashes.size(), 25u);
}

// The packet path on its own: the lavfi video and audio copied into a nut
// file, with packets of our making handed to WritePacket.
class PacketPathTest : public TranscodeOutputTest {
 protected:
  void Open(const std::string& output_options) {
    ASSERT_GE(OpenInput(engine_, "-f lavfi", kLavfiTwoStreams), 0) << engine_.LastError();
    ASSERT_GE(OpenOutput(engine_, "-c copy " + output_options, output_), 0) << engine_.LastError();
    of_ = engine_.FRec.Foutput_files[0].get();
    video_ = engine_.FRec.Foutput_streams[0].get();
    audio_ = engine_.FRec.Foutput_streams[1].get();
  }
  // A 4-byte key packet filled with n, its timestamps dts (pts the same).
  void Send(TOutputStream* ost, int n, std::int64_t dts) {
    ff::av_packet_unref(pkt_.get());
    ASSERT_GE(ff::av_new_packet(pkt_.get(), 4), 0);
    std::memset(pkt_->data, n, 4);
    pkt_->pts = pkt_->dts = dts;
    pkt_->duration = 1;
    pkt_->flags = AV_PKT_FLAG_KEY;
    engine_.WritePacket(of_, pkt_.get(), ost, false);
  }
  std::vector<StreamPackets> Finish() {
    EXPECT_GE(ff::av_write_trailer(of_->ctx.get()), 0);
    engine_.CleanupEngine();
    return ReadPackets(output_);
  }

  const std::string output_ = Path("out.nut");
  AVPacketPtr pkt_{ff::av_packet_alloc()};
  TOutputFile* of_ = nullptr;
  TOutputStream* video_ = nullptr;
  TOutputStream* audio_ = nullptr;
};

// Packets of a stream that is ready before the others wait for the header
// and are written right after it, in the order they came; the queue is
// bounded in packets once its data exceed the threshold.
TEST_F(PacketPathTest, MuxingQueueHoldsPacketsUntilTheHeader) {
  Open("-max_muxing_queue_size 4 -muxing_queue_data_threshold 1");
  ASSERT_EQ(engine_.EnsureOutputStreamInitialized(video_, nullptr), 0) << engine_.LastError();
  ASSERT_FALSE(of_->header_written);
  for (int n = 0; n < 4; ++n) Send(video_, n, n);
  EXPECT_EQ(video_->muxing_queue.size(), 4u);
  EXPECT_EQ(video_->muxing_queue_data_size, 16u);
  EXPECT_THROW(Send(video_, 4, 4), FFmpegException);
  EXPECT_EQ(engine_.LastError(), "Too many packets buffered for output stream 0:0.");

  ASSERT_EQ(engine_.EnsureOutputStreamInitialized(audio_, nullptr), 0) << engine_.LastError();
  ASSERT_TRUE(of_->header_written);
  EXPECT_TRUE(video_->muxing_queue.empty());
  EXPECT_EQ(video_->muxing_queue_data_size, 0u);
  Send(audio_, 9, 9);
  Send(video_, 5, 5);

  const std::vector<StreamPackets> streams = Finish();
  ASSERT_EQ(streams[0].packets.size(), 5u);
  const int expected[] = {0, 1, 2, 3, 5};
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(streams[0].packets[k].data, std::string(4, static_cast<char>(expected[k])));
  ASSERT_EQ(streams[1].packets.size(), 1u);
}

// A DTS that does not move forward is raised to one past the previous one,
// with a warning for video and only a debug line for a small audio step.
TEST_F(PacketPathTest, RepeatedDtsIsRaised) {
  Open("");
  ASSERT_EQ(engine_.EnsureOutputStreamInitialized(video_, nullptr), 0) << engine_.LastError();
  ASSERT_EQ(engine_.EnsureOutputStreamInitialized(audio_, nullptr), 0) << engine_.LastError();
  Send(video_, 1, 10);
  Send(video_, 2, 10);
  EXPECT_TRUE(log_.Has("Non-monotonous DTS in output stream 0:0; previous: 10, current: 10; ")) << log_.All();
  EXPECT_TRUE(log_.Has("changing to 11. This may result in incorrect timestamps in the output file.")) << log_.All();
  log_.Clear();
  Send(audio_, 3, 10);
  Send(audio_, 4, 10);
  EXPECT_FALSE(log_.Has("Non-monotonous DTS")) << log_.All();

  const std::vector<StreamPackets> streams = Finish();
  for (const StreamPackets& stream : streams) {
    ASSERT_EQ(stream.packets.size(), 2u);
    EXPECT_EQ(stream.packets[1].dts, stream.packets[0].dts + 1);
  }
}

// An output whose writes fail ends the run as failed with the library's
// message: a full disk, whether the failure shows while packets are written
// or only when the trailer flushes them, and a pipe whose reader has gone
// (with SIGPIPE ignored, as a host that writes to pipes does).
TEST_F(TranscodeOutputTest, FailingWritesEndTheRunAsFailed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::string closed_pipe = "pipe:" + std::to_string(fds[1]);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  struct Case {
    const char* lavfi;
    std::string output;
    const char* logged;
    std::string reason;  // the run's failure: writing, the file, the cause
  } cases[] = {
      {"testsrc=size=16x16:rate=25:d=0.2", "/dev/full", "Error writing trailer of /dev/full: ",
       "Error writing trailer of /dev/full: No space left on device"},
      {"testsrc=size=320x240:rate=25:d=2", "/dev/full", "av_interleaved_write_frame(): ",
       "Error writing output file #0 (/dev/full): No space left on device"},
      {"testsrc=size=320x240:rate=25:d=2", closed_pipe, "av_interleaved_write_frame(): ",
       "Error writing output file #0 (" + closed_pipe + "): Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.lavfi);
    log_.Clear();
    TCustomFFmpeg engine;
    const ConversionResult run = RunConversion(engine, {{"-f lavfi", c.lavfi}}, "-y -c:v rawvideo -f nut", c.output);
    ASSERT_TRUE(run.opened) << run.message;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(log_.Has(c.logged)) << log_.All();
    EXPECT_EQ(run.message, c.reason);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_EQ(engine.FatalMessage(), c.reason);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
}

// A filter that fails after some frames (vid.stab's analysis writing its
// file to a full device) ends the run as failed, named with its settings and
// its own line: whether the failure shows while a decoded frame is pushed
// into the graph, or while the loop pulls from a graph that makes its own
// frames (there the run used to end unfinished without any failure).
TEST_F(TranscodeOutputTest, FilterFailingMidStreamIsNamedAsTheCause) {
  const std::string cause = "vidstabdetect (result=/dev/full): cannot write to transform file: No space left on device";
  struct Case {
    std::vector<ConversionInput> inputs;
    std::string output_options;
    std::string message;
  } cases[] = {
      {{{"-f lavfi", "testsrc2=size=320x240:rate=25:d=4"}},
       "-vf vidstabdetect=result=/dev/full -f null",
       "Error while filtering stream #0:0: " + cause},
      {{},
       "-filter_complex testsrc2=size=320x240:rate=25:d=4,vidstabdetect=result=/dev/full -f null",
       "Error while filtering: " + cause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_options);
    TCustomFFmpeg engine;
    const ConversionResult run = RunConversion(engine, c.inputs, c.output_options, Path("out.null"));
    ASSERT_TRUE(run.opened) << run.message;
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_EQ(engine.FatalMessage(), c.message);
    EXPECT_EQ(run.message, c.message);
    EXPECT_FALSE(log_.Has("Error while decoding")) << log_.All();
  }
}

// Stream copy cannot honour what needs decoded frames.
TEST_F(TranscodeOutputTest, StreamCopyRefusesWhatNeedsDecodedFrames) {
  struct Case {
    const char* options;
    bool hook;
    const char* message;
  } cases[] = {
      {"-c:a copy -vol 512", false, "-acodec/-c:audio copy and -vol are incompatible (frames are not decoded)"},
      {"-c:a copy", true, "-acodec/-c:audio copy and AudioHook are incompatible (frames are not decoded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TCustomFFmpeg engine;
    if (c.hook) engine.FEvents.FOnInputAudioHook = [](TCustomFFmpeg*, std::int64_t, AVFrame*, int, int, int, AVSampleFormat) {};
    const ConversionResult run = RunConversion(engine, {{"-f lavfi", "sine=d=1"}}, c.options, Path("out.wav"));
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(log_.Has(std::string("Error initializing output stream 0:0 -- ") + c.message)) << log_.All();
  }
}

}  // namespace
}  // namespace steadify::testing
