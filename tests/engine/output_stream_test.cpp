// Output streams: the encoder of each stream, the per-stream settings, the
// two-pass statistics and the refusals, on a lavfi input of one video and
// one audio stream.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "output_test_support.h"

namespace steadify {
namespace {

using testing::OutputTest;

class OutputStreams : public OutputTest {
 protected:
  // Opens the input on engine_ before every test: video as stream 0, audio as stream 1. A fatal
  // failure here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(OpenLavfi(), 0); }
};

// Without codec options the choice of encoders depends on the output name's extension. Each case
// opens a fresh engine, so stream numbers 0 and 1 are video and audio throughout.
TEST_F(OutputStreams, DefaultEncodersFollowTheContainer) {
  const struct {
    const char* name;
    const char* video;
    const char* audio;
  } kCases[] = {
      {"out.mp4", "libx264", "aac"},     {"out.mkv", "libx264", "libvorbis"}, {"out.avi", "mpeg4", "libmp3lame"},
      {"out.flv", "flv", "libmp3lame"},  {"out.wmv", "msmpeg4", "wmav2"},     {"out.asf", "msmpeg4", "wmav2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto opened = OpenedLavfi("", dir_ / c.name);
    const TCustomFFmpeg& engine = *opened;
    ASSERT_EQ(engine.Fnb_output_streams(), 2);
    const TOutputStream& video = *engine.FRec.Foutput_streams[0];
    const TOutputStream& audio = *engine.FRec.Foutput_streams[1];
    EXPECT_STREQ(video.enc->name, c.video);
    EXPECT_STREQ(audio.enc->name, c.audio);
    // The codec id must already be in the stream parameters after opening, before any frame has
    // been encoded.
    EXPECT_EQ(video.st->codecpar->codec_id, video.enc->id);
    EXPECT_EQ(audio.st->codecpar->codec_id, audio.enc->id);
    EXPECT_TRUE(video.encoding_needed && audio.encoding_needed);
    // Encoded streams without a filter option still pass through a graph, using the pass-through
    // filter of their type.
    EXPECT_EQ(video.avfilter, "null");
    EXPECT_EQ(audio.avfilter, "anull");
  }
}

TEST_F(OutputStreams, MissingDefaultEncoderNamesMuxerAndCodec) {
  // This build has no AMR-NB encoder, the audio default of 3GP.
  ExpectRefused("", dir_ / "out.3gp", "Error selecting an encoder for stream 0:1");
  // The engine error gives just the stream, so the log has to supply the format and codec. Stream
  // 0:1 is named because the video stream, 0:0, did find its encoder.
  EXPECT_TRUE(log_.Has("Automatic encoder selection failed for output stream #0:1. Default encoder for format 3gp "
                       "(codec amr_nb) is probably disabled. Please choose an encoder manually."));
}

TEST_F(OutputStreams, CopyAndCodecNames) {
  ASSERT_EQ(Output("-c:v copy -acodec pcm_s16le", dir_ / "out.mkv"), 0) << engine_.LastError();
  EXPECT_TRUE(Ost(0).stream_copy);
  EXPECT_FALSE(Ost(0).encoding_needed);
  // Copied packets bypass encoder and graph, so both pointers are null and the filter text is
  // empty, not "null" as for an encoded stream.
  EXPECT_EQ(Ost(0).enc, nullptr);
  EXPECT_EQ(Ost(0).filter, nullptr);
  EXPECT_TRUE(Ost(0).avfilter.empty());
  EXPECT_STREQ(Encoder(1), "pcm_s16le");
  EXPECT_EQ(Ost(1).st->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
  // Only the encoded stream is decoded; both are read.
  EXPECT_FALSE(engine_.FRec.Finput_streams[0]->decoding_needed);
  EXPECT_EQ(engine_.FRec.Finput_streams[1]->decoding_needed, kDecodingForOst);
  // A stream that is not decoded must still be demuxed, or there would be no packets to copy.
  EXPECT_FALSE(engine_.FRec.Finput_streams[0]->discard);
  EXPECT_EQ(engine_.FRec.Finput_streams[0]->st->discard, AVDISCARD_NONE);
}

// Every refusal of stream creation is the engine error, and the output is
// rolled back completely.
TEST_F(OutputStreams, RefusalsLeaveNothingBehind) {
  std::ofstream(dir_ / "script.txt") << "hflip";
  const std::string script = dir_ / "script.txt";
  // The expected texts are strings because some contain paths known only at run time. In "1,2,3"
  // coefficients 0 to 2 are present, so the error names coefficient 3, the first one missing.
  const struct {
    std::string options;
    std::string text;
  } kCases[] = {
      {"-c:v copy -vf scale=320:240",
       "Filtergraph \"scale=320:240\" was defined for video output stream 0:0 but codec copy was selected.\r\n"
       "Filtering and streamcopy cannot be used together."},
      {"-c:v copy -vf \"\"",  // an empty graph is a graph given
       "Filtergraph \"\" was defined for video output stream 0:0 but codec copy was selected.\r\n"
       "Filtering and streamcopy cannot be used together."},
      {"-c:a copy -af volume=2",
       "Filtergraph \"volume=2\" was defined for audio output stream 0:1 but codec copy was selected.\r\n"
       "Filtering and streamcopy cannot be used together."},
      {"-c:v copy -filter_script:v " + script,
       "Filtergraph script \"" + script + "\" was defined for video output stream 0:0 but codec copy was "
       "selected.\r\nFiltering and streamcopy cannot be used together."},
      {"-vf hflip -filter_script:v " + script, "Both -filter and -filter_script set for output stream #0:0."},
      {"-r 25 -fpsmax 30", "Only one of -fpsmax and -r can be set for a stream."},
      {"-r fast", "Invalid framerate value: fast"},
      {"-fpsmax -5", "Invalid maximum framerate value: -5"},
      {"-aspect 0", "Invalid aspect ratio: 0"},
      {"-s 12", "Invalid frame size: 12."},
      {"-pix_fmt +nonsuch", "Unknown pixel format requested: nonsuch."},
      {"-sample_fmt loud", "Invalid sample format \"loud\""},
      {"-time_base:v 0", "Invalid time base: 0"},
      {"-enc_time_base:a 1:0", "Invalid time base: 1:0"},
      {"-intra_matrix 1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 3"},
      {"-rc_override 1,2", "error parsing rc_override"},
      {"-c:v nonsuch", "Unknown encoder \"nonsuch\""},
      {"-c:v aac", "Invalid encoder type \"aac\""},
      {"-c:v mpeg4 -pass 1 -passlogfile " + (dir_ / "missing/log"),
       "Cannot write log file \"" + (dir_ / "missing/log") + "-0.log\" for pass-1 encoding"},
      {"-c:v mpeg4 -pass 2 -passlogfile " + (dir_ / "missing"),
       "Error reading log file \"" + (dir_ / "missing") + "-0.log\" for pass-2 encoding"},
  };
  // The cases share one engine and run in a row, so each also depends on the previous refusal
  // having been rolled back.
  for (const auto& c : kCases) ExpectRefused(c.options, dir_ / "out.mkv", c.text);
  EXPECT_TRUE(log_.Has("Error opening file " + (dir_ / "missing") + "-0.log."));

  ExpectRefused("-bsf:v nonsuch", dir_ / "out.mkv", engine_.LastError());
  // Just the start of the message is fixed; the reason after the colon is left open.
  EXPECT_TRUE(engine_.LastError().starts_with("Error parsing bitstream filter sequence \"nonsuch\": "));
}

// One output per case; the check looks at streams 0 (video) and 1 (audio).
TEST_F(OutputStreams, PerStreamSettings) {
  // Builds "1,2,...,64" with no leading comma. Coefficient i thus has the value i + 1, and the
  // checks on the first and last show that all 64 were read in order.
  std::string matrix;
  for (int i = 0; i < 64; ++i) matrix += (i ? "," : "") + std::to_string(i + 1);
  const struct {
    std::string options;
    std::string file;
    std::function<void(TOutputStream&, TOutputStream&)> check;
  } kCases[] = {
      {"", "out.mp4",
       [](TOutputStream& v, TOutputStream& a) {
         EXPECT_FALSE(v.enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
         EXPECT_TRUE(v.enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);  // mp4 keeps headers global
         EXPECT_EQ(v.max_frames, INT64_MAX);
         // -1 means the option was not given, which differs from an explicit 0. top_field_first
         // uses the same convention.
         EXPECT_EQ(v.copy_prior_start, -1);
         EXPECT_EQ(v.max_muxing_queue_size, 128);
         EXPECT_EQ(v.muxing_queue_data_threshold, 50u * 1024 * 1024);
         EXPECT_TRUE(v.autoscale);
         EXPECT_EQ(v.top_field_first, -1);
         EXPECT_FALSE(v.keep_pix_fmt);
         // The pixel format stays open at this stage when no -pix_fmt is given, and so does the
         // audio sample format.
         EXPECT_EQ(v.enc_ctx->pix_fmt, AV_PIX_FMT_NONE);
         EXPECT_EQ(v.forced_kf_ref_pts, AV_NOPTS_VALUE);
         EXPECT_EQ(v.last_mux_dts, AV_NOPTS_VALUE);
         EXPECT_EQ(v.source_index, 0);
         // A stream to synchronise with is set even when no map names one.
         EXPECT_NE(v.sync_ist, nullptr);
         EXPECT_TRUE(a.audio_channels_map.empty());
         EXPECT_EQ(a.enc_ctx->sample_fmt, AV_SAMPLE_FMT_NONE);
       }},
      {"-q:v 3 -q:a 2.5", "out.mkv",
       [](TOutputStream& v, TOutputStream& a) {
         EXPECT_TRUE(v.enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
         // Quality is stored in libavcodec's lambda units, 118 per step: 3 * 118 = 354 for video
         // and 2.5 * 118 = 295 for audio. The fraction must survive until after the
         // multiplication.
         EXPECT_EQ(v.enc_ctx->global_quality, 354);
         EXPECT_TRUE(a.enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
         EXPECT_EQ(a.enc_ctx->global_quality, 295);
         EXPECT_STREQ(v.sws_dict.Value("flags"), "bicubic");  // the scaler's default
       }},
      {"-streamid 1:33 -frames:v 7 -copypriorss:a 1 -tag:v xvid -disposition:a default -max_muxing_queue_size 400 "
       "-muxing_queue_data_threshold 1000 -time_base:v 1:90000 -enc_time_base:a -1 -autoscale 0",
       "out.mkv",
       [](TOutputStream& v, TOutputStream& a) {
         // -streamid names output stream 1, so the video stream keeps id 0.
         EXPECT_EQ(v.st->id, 0);
         EXPECT_EQ(a.st->id, 33);
         EXPECT_EQ(v.max_frames, 7);
         EXPECT_EQ(a.max_frames, INT64_MAX);
         EXPECT_EQ(a.copy_prior_start, 1);
         EXPECT_EQ(v.enc_ctx->codec_tag, MKTAG('x', 'v', 'i', 'd'));
         // The tag is needed in both places: the encoder context and the parameters that the muxer
         // reads.
         EXPECT_EQ(v.st->codecpar->codec_tag, MKTAG('x', 'v', 'i', 'd'));
         EXPECT_EQ(a.disposition, "default");
         EXPECT_EQ(v.max_muxing_queue_size, 400);
         EXPECT_EQ(v.muxing_queue_data_threshold, 1000u);
         EXPECT_EQ(::av_cmp_q(v.st->time_base, AVRational{1, 90000}), 0);
         // -1 is accepted as a special value and kept in the numerator, while the malformed 1:0 is
         // refused in RefusalsLeaveNothingBehind.
         EXPECT_EQ(a.enc_timebase.num, -1);
         EXPECT_FALSE(v.autoscale);
       }},
      {"-s 320x240 -pix_fmt +yuv444p -aspect 16:9 -r 30000/1001 -force_key_frames 0:00:01 -force_fps -top 1 "
       "-intra_matrix " + matrix + " -rc_override 0,10,5/20,30,-50 -psnr -bsf:v h264_mp4toannexb",
       "out.mkv",
       [](TOutputStream& v, TOutputStream&) {
         EXPECT_EQ(v.enc_ctx->width, 320);
         EXPECT_EQ(v.enc_ctx->height, 240);
         // The leading "+" is not part of the format's name; it sets this flag.
         EXPECT_TRUE(v.keep_pix_fmt);
         EXPECT_EQ(v.enc_ctx->pix_fmt, AV_PIX_FMT_YUV444P);
         EXPECT_EQ(::av_cmp_q(v.frame_aspect_ratio, AVRational{16, 9}), 0);
         EXPECT_EQ(::av_cmp_q(v.frame_rate, AVRational{30000, 1001}), 0);
         EXPECT_EQ(v.forced_keyframes, "0:00:01");
         EXPECT_TRUE(v.force_fps);
         EXPECT_EQ(v.top_field_first, 1);
         ASSERT_NE(v.enc_ctx->intra_matrix, nullptr);
         EXPECT_EQ(v.enc_ctx->intra_matrix[0], 1);
         EXPECT_EQ(v.enc_ctx->intra_matrix[63], 64);
         ASSERT_EQ(v.enc_ctx->rc_override_count, 2);
         // A range is start, end and a third number whose sign decides its meaning. A positive 5
         // is a fixed qscale with factor 1; a negative -50 leaves qscale 0 and becomes the factor
         // 50 / 100 = 0.5.
         EXPECT_EQ(v.enc_ctx->rc_override[0].qscale, 5);
         EXPECT_FLOAT_EQ(v.enc_ctx->rc_override[0].quality_factor, 1.0f);
         EXPECT_EQ(v.enc_ctx->rc_override[1].start_frame, 20);
         EXPECT_EQ(v.enc_ctx->rc_override[1].qscale, 0);
         EXPECT_FLOAT_EQ(v.enc_ctx->rc_override[1].quality_factor, 0.5f);
         EXPECT_TRUE(v.enc_ctx->flags & AV_CODEC_FLAG_PSNR);
         EXPECT_NE(v.bsf_ctx, nullptr);
       }},
      {"-ac 1 -ar 22050 -sample_fmt s16 -apad whole_len=100 -map_channel 0.1.1 -map_channel -1 -c:a pcm_s24le",
       "out.mkv",
       [](TOutputStream&, TOutputStream& a) {
         EXPECT_EQ(a.enc_ctx->ch_layout.nb_channels, 1);
         EXPECT_EQ(a.enc_ctx->sample_rate, 22050);
         EXPECT_EQ(a.enc_ctx->sample_fmt, AV_SAMPLE_FMT_S16);
         EXPECT_EQ(a.apad, "whole_len=100");
         // "0.1.1" is file 0, stream 1, channel 1, and just the channel is stored. "-1" stands for
         // a silent channel and keeps its place in the list.
         EXPECT_EQ(a.audio_channels_map, (std::vector<int>{1, -1}));
         // The resampler is told the 24 significant bits of pcm_s24le, which the sample format
         // alone would not convey.
         EXPECT_STREQ(a.swr_opts.Value("output_sample_bits"), "24");
         // The graph output asks for what the encoder context fixes.
         ASSERT_NE(a.filter, nullptr);
         EXPECT_EQ(a.filter->format, AV_SAMPLE_FMT_S16);
         EXPECT_EQ(a.filter->sample_rate, 22050);
         EXPECT_EQ(a.filter->ch_layout.nb_channels, 1);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto engine = OpenedLavfi(c.options, dir_ / c.file);
    ASSERT_EQ(engine->Fnb_output_streams(), 2);
    c.check(*engine->FRec.Foutput_streams[0], *engine->FRec.Foutput_streams[1]);
  }
}

// A graph output is restricted either by one fixed value or by the encoder's list of choices. Size
// and frame rate come from options here; the formats are left open and come as lists.
TEST_F(OutputStreams, GraphOutputsTakeTheEncodersChoices) {
  ASSERT_EQ(Output("-c:v mpeg4 -s 96x64 -r 12 -c:a aac", dir_ / "out.mkv"), 0) << engine_.LastError();
  const TOutputFilter& video = *Ost(0).filter;
  EXPECT_EQ(video.width, 96);
  EXPECT_EQ(video.height, 64);
  EXPECT_EQ(::av_cmp_q(video.frame_rate, AVRational{12, 1}), 0);
  ASSERT_FALSE(video.formats.empty());  // the encoder's list and its terminator
  EXPECT_EQ(video.formats.front(), Ost(0).enc->pix_fmts[0]);
  // The terminator is part of the copied list, so code walking it has to stop there and not count
  // it as a format.
  EXPECT_EQ(video.formats.back(), AV_PIX_FMT_NONE);

  const TOutputFilter& audio = *Ost(1).filter;
  // -1 means that no sample format is fixed and the list below applies. For the rate, 0 plays that
  // part and is also the list's terminator.
  EXPECT_EQ(audio.format, -1);
  ASSERT_FALSE(audio.formats.empty());
  EXPECT_EQ(audio.formats.front(), AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(audio.formats.back(), AV_SAMPLE_FMT_NONE);
  ASSERT_FALSE(audio.sample_rates.empty());
  EXPECT_EQ(audio.sample_rates.back(), 0);
  EXPECT_EQ(audio.sample_rate, 0);
}

TEST_F(OutputStreams, WarningsThatDoNotStopTheOpening) {
  ASSERT_EQ(Output("-vsync 0 -r 25 -frames 5", dir_ / "out.mkv"), 0) << engine_.LastError();
  EXPECT_TRUE(log_.Has("Using -vsync 0 and -r/-fpsmax can produce invalid output files"));
  EXPECT_TRUE(log_.Has("Applying unspecific -frames to non video streams, maybe you meant -vframes ?"));
  // -frames without a specifier applies to the audio stream too, which is what the warning is
  // about.
  EXPECT_EQ(Ost(1).max_frames, 5);
}

TEST_F(OutputStreams, FilterScriptIsReadThroughTheEngine) {
  std::ofstream(dir_ / "script.txt") << "hflip,vflip";
  ASSERT_EQ(Output("-filter_script:v " + (dir_ / "script.txt"), dir_ / "out.mkv"), 0);
  // The script's text replaces the file name, so the stream looks as if it had been given with
  // -vf. The audio stream is unaffected by the ":v" option.
  EXPECT_EQ(Ost(0).avfilter, "hflip,vflip");
  EXPECT_EQ(Ost(1).avfilter, "anull");

  // A missing script ends in an exception from OpenOutput, so this part uses a separate engine and
  // leaves engine_ with its good output. The error text must be set as well as the exception
  // thrown.
  TCustomFFmpeg engine;
  ASSERT_EQ(testing::OpenInput(engine, "-f lavfi", testing::kLavfiTwoStreams), 0);
  EXPECT_THROW(testing::OpenOutput(engine, "-filter_script:v " + (dir_ / "none.txt"), dir_ / "out2.mkv"),
               FFmpegException);
  EXPECT_EQ(engine.LastError(), "get_ost_filters() failed");
}

// Each test runs in a process of its own, so the working folder can change.
class WorkingFolder {
 public:
  // The old folder is stored in the initialiser, before the body changes it.
  explicit WorkingFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs when the test body ends, before the fixture's members are destroyed, so the process is no
  // longer inside the test folder by then.
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// The default log name has no folder, so the test moves into its own folder to find the log there.
// Pass 1 writes the statistics and pass 2 reads them back in another engine.
TEST_F(OutputStreams, TwoPassStatistics) {
  WorkingFolder cwd(dir_.path());
  const std::string kStats = "pass one statistics\n";
  {
    const auto pass1 = OpenedLavfi("-c:v mpeg4 -pass 1", "pass1.avi");
    TOutputStream& v = *pass1->FRec.Foutput_streams[0];
    EXPECT_TRUE(v.enc_ctx->flags & AV_CODEC_FLAG_PASS1);
    // The pass also goes into the encoder's options, not just into the context's flags.
    EXPECT_STREQ(v.encoder_opts.Value("flags"), "+pass1");
    EXPECT_FALSE(std::filesystem::exists("ffencoder2pass-0.log")) << "created when the run starts";
    std::FILE* log = pass1->OpenTwoPassLog(v);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(std::filesystem::exists("ffencoder2pass-0.log"));
    // The text may still be in the stdio buffer. Leaving the block destroys the engine and closes
    // the log, so the file is read back after the brace and not before.
    std::fputs(kStats.c_str(), log);
  }
  EXPECT_EQ(testing::FileBytes("ffencoder2pass-0.log"), kStats);
  {
    const auto pass2 = OpenedLavfi("-c:v mpeg4 -pass 2", "pass2.avi");
    const TOutputStream& v = *pass2->FRec.Foutput_streams[0];
    EXPECT_TRUE(v.enc_ctx->flags & AV_CODEC_FLAG_PASS2);
    ASSERT_NE(v.enc_ctx->stats_in, nullptr);
    // Pass 2 loads the whole log into stats_in as a terminated string and keeps no log file open.
    EXPECT_EQ(std::string(v.enc_ctx->stats_in), kStats);
    EXPECT_FALSE(v.logfile);
  }

  // libx264 keeps its own file: only its name is handed over.
  ASSERT_EQ(Output("-pass 1 -passlogfile x264 -rc_override 0,10,5/20,30,8", "x264.mp4"), 0) << engine_.LastError();
  // The number in the name is not the stream's index: the video is stream 0 here, but with two
  // -rc_override ranges the name ends in 2.
  EXPECT_STREQ(Ost(0).encoder_opts.Value("stats"), "x264-2.log");
  EXPECT_FALSE(Ost(0).logfile);
  EXPECT_FALSE(std::filesystem::exists("x264-2.log"));
}

// Without a prefix of their own both video streams arrive at the name ending in "-0.log", and two
// encoders writing one log would ruin the statistics. The clash is found while opening, before
// either log is created.
TEST_F(OutputStreams, TwoStreamsMayNotShareATwoPassLog) {
  WorkingFolder cwd(dir_.path());
  ExpectRefused("-map 0:v -map 0:v -c:v mpeg4 -pass 1", dir_ / "out.avi",
                "Two-pass log file \"ffencoder2pass-0.log\" of output stream #0:1 is already used by output stream "
                "#0:0; give each stream its own -passlogfile.");
  EXPECT_FALSE(std::filesystem::exists("ffencoder2pass-0.log"));

  // The specifiers v:0 and v:1 give the streams separate prefixes; the number in both names is
  // still 0.
  ASSERT_EQ(Output("-map 0:v -map 0:v -c:v mpeg4 -pass 1 -passlogfile:v:0 first -passlogfile:v:1 second",
                   dir_ / "out.avi"),
            0)
      << engine_.LastError();
  // Both logs have to be open at the same time, as they would be during a run with two encoders.
  EXPECT_NE(engine_.OpenTwoPassLog(Ost(0)), nullptr);
  EXPECT_NE(engine_.OpenTwoPassLog(Ost(1)), nullptr);
  EXPECT_TRUE(std::filesystem::exists("first-0.log"));
  EXPECT_TRUE(std::filesystem::exists("second-0.log"));
}

}  // namespace
}  // namespace steadify
