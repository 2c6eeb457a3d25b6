// The stream records of opened inputs: per-stream options, demuxer options
// derived from stream options, the channel-layout guess and codec tags.
#include <fstream>
#include <string>

#include "input_test_support.h"

namespace steadify {
namespace {

using testing::InputTest;
using testing::MediaFixture;

// These are positions within sample.mkv. The engine keeps the streams of all inputs in one array,
// so the tests add 2 for each such file opened before.
constexpr int kVideo = 0;
constexpr int kAudio = 1;

// A subtitle file the library reads as one subtitle stream.
std::string WriteSubtitles(const std::string& path) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // path is returned. The empty line ends the cue.
  std::ofstream(path) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
  return path;
}

bool IsStereo(const AVChannelLayout& layout) {
  AVChannelLayout stereo{};
  ff::av_channel_layout_default(&stereo, 2);
  // The comparison gives 0 only for equal layouts. Two channels of unspecified order do not equal
  // stereo, so this tells a guessed layout from a bare channel count.
  return ff::av_channel_layout_compare(&layout, &stereo) == 0;
}

TEST_F(InputTest, PerStreamOptionsReachTheirStreams) {
  const std::string mkv = Fixture("sample.mkv");
  ASSERT_EQ(Open("-itsscale:v 2 -autorotate:v 0 -reinit_filter:a 0 -r:v 5 -top:v 1 -discard:a nokey "
                 "-hwaccel auto -hwaccel_device /dev/dri/card9 -hwaccel_output_format nv12 -c:v mpeg4 -bitexact",
                 mkv),
            0)
      << engine_.LastError();
  const TInputStream& video = *engine_.FRec.Finput_streams[kVideo];
  EXPECT_DOUBLE_EQ(video.ts_scale, 2.0);
  EXPECT_FALSE(video.autorotate);
  // The option was given for audio only, so the video stream keeps the default of -1.
  EXPECT_EQ(video.reinit_filters, -1);
  // The forced rate is kept in the stream record, while the decoder context goes on carrying the
  // rate found in the file.
  EXPECT_EQ(video.framerate.num, 5);
  EXPECT_EQ(video.framerate.den, 1);
  EXPECT_EQ(video.dec_ctx->framerate.num, video.st->avg_frame_rate.num) << "the stream's own rate";
  EXPECT_EQ(video.dec_ctx->framerate.den, video.st->avg_frame_rate.den);
  EXPECT_EQ(video.top_field_first, 1);
  EXPECT_EQ(video.user_set_discard, AVDISCARD_NONE);
  EXPECT_EQ(video.hwaccel_id, HWACCEL_AUTO);
  EXPECT_EQ(video.hwaccel_device, "/dev/dri/card9");
  EXPECT_EQ(video.hwaccel_output_format, AV_PIX_FMT_NV12);
  EXPECT_EQ(video.hwaccel_pix_fmt, AV_PIX_FMT_NONE);
  EXPECT_STREQ(video.avdec->name, "mpeg4");
  EXPECT_NE(video.dec_ctx->flags & AV_CODEC_FLAG_BITEXACT, 0);

  const TInputStream& audio = *engine_.FRec.Finput_streams[kAudio];
  EXPECT_DOUBLE_EQ(audio.ts_scale, 1.0);
  EXPECT_TRUE(audio.autorotate);
  EXPECT_EQ(audio.reinit_filters, 0);
  EXPECT_EQ(audio.user_set_discard, AVDISCARD_NONKEY);
  // -hwaccel was given without a stream type, yet only the video stream takes it.
  EXPECT_EQ(audio.hwaccel_id, HWACCEL_NONE);
  EXPECT_EQ(audio.guess_layout_max, INT_MAX);
  EXPECT_TRUE(IsStereo(audio.dec_ctx->ch_layout));

  const AVFormatContext* ic = engine_.FRec.Finput_files[0]->ctx.get();
  EXPECT_EQ(ic->video_codec_id, AV_CODEC_ID_MPEG4) << "the forced decoder steers probing";
  EXPECT_EQ(ic->audio_codec_id, AV_CODEC_ID_NONE);
  // One -bitexact reaches both the decoder flags checked above and the container.
  EXPECT_NE(ic->flags & AVFMT_FLAG_BITEXACT, 0);

  // -vn and -an disable the streams of their type for mapping.
  ASSERT_EQ(Open("-an", mkv), 1);
  EXPECT_EQ(engine_.FRec.Finput_streams[2 + kVideo]->user_set_discard, AVDISCARD_NONE);
  EXPECT_EQ(engine_.FRec.Finput_streams[2 + kAudio]->user_set_discard, AVDISCARD_ALL);
  // An unknown output format is only logged: the open succeeds and returns index 2.
  ASSERT_EQ(Open("-vn -hwaccel none -hwaccel_output_format bogus", mkv), 2);
  EXPECT_EQ(engine_.FRec.Finput_streams[4 + kVideo]->user_set_discard, AVDISCARD_ALL);
  EXPECT_TRUE(log_.Has("Unrecognised hwaccel output format: bogus")) << log_.All();
}

TEST_F(InputTest, SubtitleStreamsTakeCanvasAndDurationFix) {
  const std::string srt = WriteSubtitles(dir_ / "subs.srt");
  ASSERT_EQ(Open("-fix_sub_duration -canvas_size 320x240", srt), 0) << engine_.LastError();
  const TInputStream& sub = *engine_.FRec.Finput_streams[0];
  ASSERT_EQ(sub.st->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_NE(sub.avdec, nullptr);
  EXPECT_TRUE(sub.fix_sub_duration);
  EXPECT_EQ(sub.dec_ctx->width, 320);
  EXPECT_EQ(sub.dec_ctx->height, 240);
  EXPECT_EQ(sub.st->codecpar->width, 320) << "the decoder context is written back to the stream";

  // An unreadable size or frame rate is raised as an exception, and the count at the end shows
  // that neither failed open left a file behind.
  EXPECT_THROW(Open("-canvas_size huge", srt), FFmpegException);
  EXPECT_EQ(engine_.LastError(), "Invalid canvas size: huge.");
  EXPECT_THROW(Open("-r 1/0x", Fixture("sample.mkv")), FFmpegException);
  EXPECT_EQ(engine_.LastError(), "Error parsing framerate 1/0x.");
  EXPECT_EQ(engine_.Fnb_input_files(), 1);
}

TEST_F(InputTest, TwoChannelsWithoutOrderAreGuessedStereo) {
  MediaFixture fixture = testing::SampleAudio();
  fixture.unspecified_layout = true;
  const std::string wav = Fixture("unordered.wav", fixture);

  ASSERT_EQ(Open("", wav), 0) << engine_.LastError();
  const TInputStream& guessed = *engine_.FRec.Finput_streams[0];
  EXPECT_TRUE(IsStereo(guessed.dec_ctx->ch_layout));
  // The guess must reach the stream's parameters as well as the decoder context, so that readers
  // of either see the same layout.
  EXPECT_TRUE(IsStereo(guessed.st->codecpar->ch_layout));
  EXPECT_TRUE(log_.Has("Guessed Channel Layout for Input Stream #0.0 : stereo")) << log_.All();

  // The limit is the highest channel count for which a layout is guessed. Two channels exceed 1,
  // so the order stays unspecified and only the count is kept.
  ASSERT_EQ(Open("-guess_layout_max 1", wav), 1);
  const AVChannelLayout& kept = engine_.FRec.Finput_streams[1]->dec_ctx->ch_layout;
  EXPECT_EQ(kept.order, AV_CHANNEL_ORDER_UNSPEC);
  EXPECT_EQ(kept.nb_channels, 2);
}

// -f with -ar, -ac, -s, -pix_fmt and -r become options of a raw demuxer.
TEST_F(InputTest, RawInputsTakeTheirFormatFromStreamOptions) {
  const std::string pcm = dir_ / "sound.raw";
  // One second of sound: 8000 samples of 2 channels at 2 bytes each make 32000 bytes.
  std::ofstream(pcm) << std::string(8000 * 2 * 2, '\0');
  ASSERT_EQ(Open("-f s16le -ar 8000 -ac 2", pcm), 0) << engine_.LastError();
  const AVCodecParameters* a = engine_.FRec.Finput_streams[0]->st->codecpar;
  EXPECT_EQ(a->sample_rate, 8000);
  EXPECT_EQ(a->ch_layout.nb_channels, 2);
  EXPECT_TRUE(log_.Has("Guessed Channel Layout for Input Stream #0.0 : stereo")) << log_.All();

  const std::string raw = dir_ / "picture.raw";
  // Gray takes one byte per pixel, so the 9216 bytes hold three frames of 64 * 48 = 3072 bytes.
  std::ofstream(raw) << std::string(64 * 48 * 3, '\x80');
  ASSERT_EQ(Open("-f rawvideo -s 64x48 -pix_fmt gray -r 5", raw), 1) << engine_.LastError();
  const TInputStream& v = *engine_.FRec.Finput_streams[1];
  EXPECT_EQ(v.st->codecpar->width, 64);
  EXPECT_EQ(v.st->codecpar->height, 48);
  EXPECT_EQ(v.st->codecpar->format, AV_PIX_FMT_GRAY8);
  EXPECT_EQ(v.st->time_base.num, 1);
  // A raw file stores no timing, so -r 5 sets the time base and each frame lasts one tick of 1/5
  // s.
  EXPECT_EQ(v.st->time_base.den, 5);
}

TEST_F(InputTest, CodecTagsAreNumbersOrFourCCs) {
  const std::string mkv = Fixture("sample.mkv");
  struct Case {
    const char* options;
    uint32_t video_tag;
  };
  // Text that is a number as a whole is used as that value. Otherwise the first four characters
  // are packed with the first in the lowest byte: "avc1" is 61 76 63 31 and gives 0x31637661. A
  // shorter text is filled up with zeros, so "xy" gives 0x7978, and characters after the fourth
  // are ignored, as in "mp4v_extra".
  const Case kCases[] = {
      {"-tag:v avc1", 0x31637661},
      {"-tag:v 0x31637661", 0x31637661},
      {"-tag:v 12", 12},
      {"-tag:v xy", 0x7978},
      {"-tag:v mp4v_extra", 0x7634706d},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    // All cases share one engine, so each open adds a file and must return the next index.
    ASSERT_EQ(Open(c.options, mkv), index) << engine_.LastError();
    const TInputFile& f = *engine_.FRec.Finput_files[index++];
    EXPECT_EQ(f.ctx->streams[kVideo]->codecpar->codec_tag, c.video_tag);
    EXPECT_EQ(f.ctx->streams[kAudio]->codecpar->codec_tag, 0u) << "only the video stream";
  }
}

}  // namespace
}  // namespace steadify
