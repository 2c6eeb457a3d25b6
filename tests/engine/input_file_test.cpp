// Opening input files: time options, the file record, failures and their
// texts, the undo of a failed open and the I/O watchdog.
#include <climits>
#include <cstdlib>

#include "input_test_support.h"

namespace steadify {
namespace {

using testing::InputTest;
using testing::MediaFixture;
using testing::SampleVideo;

// The time of the first packet of `stream` that the opened file delivers
// (after the open's seek), in microseconds.
std::int64_t FirstPacketTime(TInputFile& file, int stream) {
  // Opening leaves every stream at AVDISCARD_ALL until an output claims it, so the wanted stream
  // must be switched back on here or the loop below would find no packet. The other streams stay
  // discarded, which also means this helper changes the state of the opened file.
  AVFormatContext* ic = file.ctx.get();
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    ic->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVPacketPtr pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    // Discarding is a request to the demuxer, so the index is still checked, and a packet of
    // another stream is unreferenced before the next read fills it again.
    if (pkt->stream_index == stream) {
      // The packet counts in the time base of its stream: with a time base of 1/1000, a pts of 500
      // becomes 500000 microseconds.
      return ff::av_rescale_q(pkt->pts, ic->streams[stream]->time_base, AVRational{1, AV_TIME_BASE});
    }
    ff::av_packet_unref(pkt.get());
  }
  // End of file and a read error both end up here. No expected time in the tests equals this
  // value, so a missing packet fails the comparison.
  return AV_NOPTS_VALUE;
}

// Video alone (audio encoders' priming delays the video), a key frame
// every half second, so a seek lands on a known frame.
MediaFixture HalfSecondKeyFrames() {
  MediaFixture fixture = SampleVideo();
  fixture.audio = false;
  // Five frames make half a second only at 10 frames per second. The first packet times expected
  // below, such as 500000 and 1000000, depend on this spacing.
  fixture.gop_size = 5;
  return fixture;
}

TEST_F(InputTest, TimeOptionsSetTheFileRecordAndTheSeek) {
  const std::string mkv = Fixture("sample.mkv", HalfSecondKeyFrames());
  // A file that starts late: `start` below is its container start time.
  MediaFixture late = SampleVideo();
  late.start = 1.0;
  const std::string ts = Fixture("late.ts", late);
  // It has two meanings in the table: no start time was set on the file, and, in the last column,
  // the first packet is not checked.
  constexpr std::int64_t kNone = AV_NOPTS_VALUE;
  struct Case {
    // This is a reference rather than a copy because the loop compares its address with that of ts
    // to tell which file a case uses.
    const std::string& file;
    const char* options;
    std::int64_t start_time;
    // The offset is -itsoffset minus -ss, so "-ss 0.5 -itsoffset 2" gives 2000000 - 500000 =
    // 1500000. The container's start time is known only after the open, so it is subtracted in the
    // check.
    std::int64_t ts_offset;  // plus -start when minus_start
    bool minus_start;
    std::int64_t recording_time;
    // A seek lands on the key frame at or before the start time: 1.3 s gives 1000000 and 0.7 s
    // gives 500000.
    std::int64_t first_video;  // time of the first video packet; kNone: not checked
  };
  // With -ss, -to becomes a length: 1.5 - 0.5 s gives 1000000. Where both are given, -t wins over
  // -to. With -copyts neither -ss nor the container start shifts the timestamps, and
  // -start_at_zero brings the container start back in. With -seek_timestamp the -ss value is taken
  // as a timestamp of the file, so the container start is not part of the offset.
  const Case kCases[] = {
      {mkv, "", kNone, 0, false, INT64_MAX, 0},
      {mkv, "-ss 1.3", 1300000, -1300000, false, INT64_MAX, 1000000},
      {mkv, "-ss 0.5 -itsoffset 2", 500000, 1500000, false, INT64_MAX, 500000},
      {mkv, "-t 1", kNone, 0, false, 1000000, 0},
      {mkv, "-ss 0.5 -to 1.5", 500000, -500000, false, 1000000, 500000},
      {mkv, "-to 1.5", kNone, 0, false, 1500000, kNone},
      {mkv, "-t 1 -to 1.5", kNone, 0, false, 1000000, kNone},
      {mkv, "-ss_microsecond 700000 -t_microsecond 300000", 700000, -700000, false, 300000, 500000},
      {mkv, "-copyts -ss 1", 1000000, 0, false, INT64_MAX, 1000000},
      {ts, "", kNone, 0, true, INT64_MAX, kNone},
      {ts, "-ss 0.5", 500000, -500000, true, INT64_MAX, kNone},
      {ts, "-copyts", kNone, 0, false, INT64_MAX, kNone},
      {ts, "-copyts -start_at_zero -itsoffset 1", kNone, 1000000, true, INT64_MAX, kNone},
      {ts, "-seek_timestamp 1 -ss 2", 2000000, -2000000, false, INT64_MAX, kNone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.options) + " on " + c.file);
    // A new engine for each case puts the input at index 0, which is both the value the open
    // returns and the place it is read from.
    TCustomFFmpeg engine;
    ASSERT_EQ(testing::OpenInput(engine, c.options, c.file), 0) << engine.LastError();
    TInputFile& f = *engine.FRec.Finput_files[0];
    const std::int64_t start = f.ctx->start_time;
    if (&c.file == &ts) {
      // With a start of zero the minus_start cases would pass even if the engine never subtracted
      // it.
      ASSERT_GT(start, 0) << "the cases need a file that starts late";
    }
    EXPECT_EQ(f.start_time, c.start_time);
    EXPECT_EQ(f.ts_offset, c.ts_offset - (c.minus_start ? start : 0));
    EXPECT_EQ(f.recording_time, c.recording_time);
    if (c.first_video != kNone) {
      EXPECT_EQ(FirstPacketTime(f, 0), c.first_video);
    }
  }
  // The log belongs to the fixture, not to the engines of the loop, so the warning from the "-t 1
  // -to 1.5" case can still be found here.
  EXPECT_TRUE(log_.Has("-t and -to cannot be used together; using -t.")) << log_.All();
}

TEST_F(InputTest, StopTimeBeforeStartTimeIsRefused) {
  const std::string mkv = Fixture("sample.mkv");
  EXPECT_EQ(Open("-ss 1 -to 0.5", mkv), AVERROR(EINVAL));
  EXPECT_EQ(engine_.LastError(), "-to value smaller than -ss; aborting.");
  // An equal stop time would leave a length of zero and is refused as well; -to must be strictly
  // greater than -ss.
  EXPECT_EQ(Open("-ss 1 -to 1", mkv), AVERROR(EINVAL));
  EXPECT_EQ(engine_.Fnb_input_files(), 0);
}

TEST_F(InputTest, SeekFromTheEndOfATwoSecondFile) {
  const std::string mkv = Fixture("video.mkv", HalfSecondKeyFrames());

  ASSERT_EQ(Open("-sseof -0.5", mkv), 0) << engine_.LastError();
  TInputFile& f = *engine_.FRec.Finput_files[0];
  ASSERT_NEAR(static_cast<double>(f.ctx->duration), 2e6, 1e5);
  // The negative -sseof value is added to the duration, so a file of about 2000000 microseconds
  // starts at about 1500000.
  EXPECT_EQ(f.start_time, f.ctx->duration - 500000);
  EXPECT_EQ(f.ts_offset, -f.start_time);
  const std::int64_t first = FirstPacketTime(f, 0);
  EXPECT_LE(first, f.start_time) << "the key frame at or before the start";
  // Key frames are half a second apart, so the one the seek picks is less than 500000 before the
  // start.
  EXPECT_GT(first, f.start_time - 500000);

  EXPECT_EQ(Open("-sseof 1", mkv), AVERROR(EINVAL));
  EXPECT_EQ(engine_.LastError(), "-sseof value must be negative; aborting");

  // Ten seconds back from the end of a two second file lies before its beginning, so the option is
  // dropped and the open succeeds. It returns index 1 because the refused open above took no
  // place.
  ASSERT_EQ(Open("-sseof -10", mkv), 1) << engine_.LastError();
  EXPECT_EQ(engine_.FRec.Finput_files[1]->start_time, AV_NOPTS_VALUE);
  EXPECT_TRUE(log_.Has("-sseof value seeks to before start of file " + mkv + "; ignored")) << log_.All();

  ASSERT_EQ(Open("-ss 1 -sseof -0.5", mkv), 2);
  EXPECT_EQ(engine_.FRec.Finput_files[2]->start_time, 1000000);
  EXPECT_TRUE(log_.Has("Cannot use -ss and -sseof both, using -ss for " + mkv));

  // The lavfi input reports no duration to count back from, so -sseof is dropped with a warning
  // and the open still succeeds.
  ASSERT_EQ(OpenLavfi("-sseof -1"), 3) << engine_.LastError();
  EXPECT_EQ(engine_.FRec.Finput_files[3]->start_time, AV_NOPTS_VALUE);
  EXPECT_TRUE(log_.Has(std::string("Cannot use -sseof, duration of ") + testing::kLavfiTwoStreams + " not known"));
}

TEST_F(InputTest, InputDurationIsTheLongestRemainder) {
  const std::string mkv = Fixture("sample.mkv");
  // The value is -1 until an input with a known duration has been opened.
  EXPECT_EQ(engine_.FRec.FInputDuration, -1);
  ASSERT_EQ(Open("-ss 0.5", mkv), 0);
  const std::int64_t duration = engine_.FRec.Finput_files[0]->ctx->duration;
  // The remainder of an input is its duration less its start time, and the engine keeps the
  // largest one. An input of unknown duration leaves it alone, the whole file raises it by 500000,
  // and the shorter remainder after "-ss 1" changes nothing.
  EXPECT_EQ(engine_.FRec.FInputDuration, duration - 500000);
  ASSERT_EQ(OpenLavfi(), 1) << "unknown duration";
  EXPECT_EQ(engine_.FRec.FInputDuration, duration - 500000);
  ASSERT_EQ(Open("", mkv), 2);
  EXPECT_EQ(engine_.FRec.FInputDuration, duration);
  ASSERT_EQ(Open("-ss 1", mkv), 3);
  EXPECT_EQ(engine_.FRec.FInputDuration, duration) << "never shrinks";
}

TEST_F(InputTest, RecordsOfAnOpenedFile) {
  const std::string mkv = Fixture("sample.mkv");
  // The flag proves that the hook ran, since expectations inside a lambda that is never called
  // cannot fail. The hook stays set for the second open, whose input has two streams as well.
  bool probed = false;
  engine_.FOpts.FOnBeforeFindStreamInfo = [&](TCustomFFmpegOpt* sender, AVFormatContext* ic) {
    EXPECT_EQ(sender, &engine_);
    EXPECT_EQ(ic->nb_streams, 2u);
    probed = true;
  };
  ASSERT_EQ(Open("", mkv), 0) << engine_.LastError();
  EXPECT_TRUE(probed);
  ASSERT_EQ(OpenLavfi("-re -stream_loop 2 -noaccurate_seek"), 1) << engine_.LastError();

  ASSERT_EQ(engine_.Fnb_input_files(), 2);
  ASSERT_EQ(engine_.Fnb_input_streams(), 4);
  struct Expected {
    int ist_index;
    int rate_emu;
    int loop;
    int accurate_seek;
  };
  // The first file's two streams take places 0 and 1 of the engine's stream array, so the second
  // file starts at 2.
  const Expected kFiles[] = {{0, 0, 0, 1}, {2, 1, 2, 0}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TInputFile& f = *engine_.FRec.Finput_files[i];
    EXPECT_EQ(f.ist_index, kFiles[i].ist_index);
    EXPECT_EQ(f.rate_emu, kFiles[i].rate_emu);
    EXPECT_EQ(f.loop, kFiles[i].loop);
    EXPECT_EQ(f.accurate_seek, kFiles[i].accurate_seek);
    EXPECT_EQ(f.nb_streams, 2);
    EXPECT_EQ(f.last_pts, AV_NOPTS_VALUE);
    EXPECT_EQ(f.time_base.num, 1);
    EXPECT_EQ(f.time_base.den, 1);
    EXPECT_NE(f.pkt, nullptr);
    EXPECT_EQ(f.ctx->interrupt_callback.callback, &TCustomFFmpegOpt::ReadInterruptCallback);
    // The container holds a plain pointer to the engine for its interrupt callback, so the engine
    // must stay at the same address for as long as the container is in use.
    EXPECT_EQ(f.ctx->interrupt_callback.opaque, &engine_);
    EXPECT_NE(f.ctx->flags & AVFMT_FLAG_NONBLOCK, 0);
  }
  EXPECT_EQ(engine_.FControl.Frate_emu, 1) << "-re on one input";

  for (int i = 0; i < engine_.Fnb_input_streams(); ++i) {
    SCOPED_TRACE(i);
    const TInputStream& ist = *engine_.FRec.Finput_streams[i];
    // The streams of all files lie in one array in opening order. With two per file, entry 3 is
    // stream 1 of file 1.
    EXPECT_EQ(ist.file_index, i / 2);
    EXPECT_EQ(ist.st, engine_.FRec.Finput_files[i / 2]->ctx->streams[i % 2]);
    EXPECT_TRUE(ist.discard) << "unused until an output claims it";
    EXPECT_EQ(ist.st->discard, AVDISCARD_ALL);
    EXPECT_NE(ist.dec_ctx, nullptr);
    EXPECT_NE(ist.avdec, nullptr);
    // Each stream refers to the engine's own device field by address, so it sees a device that is
    // set after the open.
    EXPECT_EQ(ist.hw_device_ctx, &engine_.FOpts.Fhw_device_ctx);
    // The range starts out empty, with the minimum above the maximum, so the first timestamp
    // compared with it replaces both ends.
    EXPECT_EQ(ist.min_pts, INT64_MAX);
    EXPECT_EQ(ist.max_pts, INT64_MIN);
    EXPECT_EQ(ist.filter_in_rescale_delta_last, AV_NOPTS_VALUE);
  }
  EXPECT_EQ(engine_.FOpts.Finput_stream_potentially_available, 1);
}

TEST_F(InputTest, FailuresToOpenSayWhy) {
  EXPECT_EQ(Open("-f nosuchformat", "x.mkv"), AVERROR(EINVAL));
  EXPECT_EQ(engine_.LastError(), "Unknown input format: \"nosuchformat\"");

  const std::string missing = dir_ / "missing.mkv";
  EXPECT_EQ(Open("", missing), AVERROR(ENOENT));
  EXPECT_EQ(engine_.LastError(), missing + ": No such file or directory");

  // The text before "://" is taken as a protocol name, so the engine hints at the "file:" prefix
  // for a local file with such a name.
  EXPECT_EQ(Open("", "nosuchproto://x"), AVERROR_PROTOCOL_NOT_FOUND);
  EXPECT_EQ(engine_.LastError(), "nosuchproto://x: Protocol not found");
  EXPECT_TRUE(log_.Has("Did you mean file:nosuchproto://x?")) << log_.All();

  EXPECT_EQ(engine_.Fnb_input_files(), 0);
  EXPECT_EQ(engine_.FOpts.Finput_stream_potentially_available, 0);
}

// A failed open, returned or raised, leaves the arrays as they were: the
// records of the good file keep their places and no record of the failed
// one remains.
TEST_F(InputTest, AFailedOpenLeavesNoRecordBehind) {
  const std::string mkv = Fixture("sample.mkv");
  const std::string wav = Fixture("sample.wav", testing::SampleAudio());
  ASSERT_EQ(Open("", mkv), 0);
  // The addresses are kept so that the check notices a record that was rebuilt with equal
  // contents, not just a wrong count.
  const TInputFile* file0 = engine_.FRec.Finput_files[0].get();
  const TInputStream* stream1 = engine_.FRec.Finput_streams[1].get();
  const std::int64_t duration = engine_.FRec.FInputDuration;

  const auto expect_unchanged = [&] {
    // A failed ASSERT leaves only this lambda, which is enough to keep the element accesses below
    // it inside the arrays.
    ASSERT_EQ(engine_.Fnb_input_files(), 1);
    ASSERT_EQ(engine_.Fnb_input_streams(), 2);
    EXPECT_EQ(engine_.FRec.Finput_files[0].get(), file0);
    EXPECT_EQ(engine_.FRec.Finput_streams[1].get(), stream1);
    EXPECT_EQ(engine_.FRec.FInputDuration, duration);
  };

  // A codec option only encoders know is refused after the records exist.
  EXPECT_EQ(Open("-ss 0 -g 12", mkv), AVERROR(EINVAL));
  // The message names file #1, the place the refused file would have taken after the good one at
  // 0.
  EXPECT_EQ(engine_.LastError(), "Codec AVOption g (set the group of picture (GOP) size) specified for input file "
                                 "#1 (" + mkv + ") is not a decoding option.");
  expect_unchanged();

  // Engine errors raised before the container is open, while the stream
  // records are made, and for a demuxer option the opened demuxer lacks.
  const std::pair<const char*, const char*> kRaised[] = {
      {"-c:v nosuchdecoder", "Unknown decoder \"nosuchdecoder\""},
      {"-c:a mpeg4", "Invalid decoder type \"mpeg4\""},
      {"-discard:a sometimes", "Error parsing discard sometimes."},
      {"-hwaccel:v cuda", "Unrecognized hwaccel: cuda.\r\nSupported hwaccels:"},
      {"-framerate 5", "Option framerate not found."},
  };
  for (const auto& [options, error] : kRaised) {
    SCOPED_TRACE(options);
    // These errors leave the open as exceptions, unlike the returned code above, yet they must
    // undo the records in the same way and leave their text in LastError.
    EXPECT_THROW(Open(options, mkv), FFmpegException);
    EXPECT_EQ(engine_.LastError(), error);
    expect_unchanged();
  }
  engine_.SetHaltOnInvalidOption(false);
  // The same option no longer stops the open, so from here on the arrays grow and expect_unchanged
  // does not hold any more.
  EXPECT_EQ(Open("-framerate 5", mkv), 1) << "only noted without HaltOnInvalidOption";
  EXPECT_EQ(engine_.LastError(), "Option framerate not found.");
  engine_.SetHaltOnInvalidOption(true);

  // A decoding option no stream of the file uses is only a warning.
  EXPECT_EQ(Open("-skip_loop_filter all", wav), 2) << engine_.LastError();
  EXPECT_TRUE(log_.Has("Codec AVOption skip_loop_filter (skip loop filtering process for the selected frames) "
                       "specified for input file #2 (" + wav + ") has not been used for any stream. The most "
                       "likely reason is either wrong type (e.g. a video option with no video streams) or that it "
                       "is a private option of some decoder which was not actually used for any stream."))
      << log_.All();
}

TEST_F(InputTest, WatchdogCallbacks) {
  // The clock is read once, before the callbacks run, so each case keeps a margin: 31 s against a
  // limit of 30 s, and 2 ms against 1 ms.
  const std::int64_t now = ff::av_gettime_relative();
  struct Case {
    int timeout_ms;
    // In microseconds, while the timeout is in milliseconds. INT64_MAX means that no operation is
    // being watched, and 0 asks for it to be canceled. A timeout of 0 turns the watch off, and
    // then even a value of 0 does not abort.
    std::int64_t since;  // FLastRead / FLastWrite
    int expected;
    const char* read_line;  // logged by the read callback
    const char* write_line;
  };
  const Case kCases[] = {
      {30000, INT64_MAX, 0, nullptr, nullptr},
      {30000, now, 0, nullptr, nullptr},
      {30000, now - 31000000, 1, "connecting/reading timeout", "connecting/writing timeout"},
      {30000, 0, 1, "connecting/reading canceled", "connecting/writing canceled"},
      {0, 0, 0, nullptr, nullptr},
      {0, now - 31000000, 0, nullptr, nullptr},
      {1, now - 2000, 1, "connecting/reading timeout", "connecting/writing timeout"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.timeout_ms << " ms, since " << c.since);
    TCustomFFmpeg engine;
    engine.ApplySettings({.ReadTimeout = c.timeout_ms, .WriteTimeout = c.timeout_ms});
    engine.FControl.FLastRead = c.since;
    engine.FControl.FLastWrite = c.since;
    // Without this, a line logged by an earlier case could satisfy the checks of a later one.
    log_.Clear();
    // The callback is called through its structure with its own opaque pointer, as libavformat
    // does, so the wiring is tested along with the function. A result of 1 aborts the blocking
    // call.
    EXPECT_EQ(engine.FReadCallback.callback(engine.FReadCallback.opaque), c.expected);
    EXPECT_EQ(engine.FWriteCallback.callback(engine.FWriteCallback.opaque), c.expected);
    if (c.read_line != nullptr) {
      EXPECT_TRUE(log_.Has(c.read_line)) << log_.All();
      EXPECT_TRUE(log_.Has(c.write_line));
    }
  }

  // A stop request aborts reads at once, whatever the watch; writes go on.
  TCustomFFmpegOpt engine;
  engine.SetStopRequest(true);
  log_.Clear();
  EXPECT_EQ(TCustomFFmpegOpt::ReadInterruptCallback(&engine), 1);
  EXPECT_TRUE(log_.Has("reading/writing broken"));
  EXPECT_EQ(TCustomFFmpegOpt::WriteInterruptCallback(&engine), 0);
}

TEST_F(InputTest, AStopRequestAbortsOpening) {
  const std::string mkv = Fixture("sample.mkv");
  engine_.SetStopRequest(true);
  // AVERROR_EXIT is what libavformat returns when the interrupt callback aborts an operation.
  EXPECT_EQ(Open("", mkv), AVERROR_EXIT);
  EXPECT_TRUE(log_.Has("reading/writing broken")) << log_.All();
  EXPECT_EQ(engine_.Fnb_input_files(), 0);
  // The request stays in force until it is cleared. The same file then opens at index 0, so the
  // aborted attempt took no place.
  engine_.SetStopRequest(false);
  EXPECT_EQ(Open("", mkv), 0);
}

}  // namespace
}  // namespace steadify
