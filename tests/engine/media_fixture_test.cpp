// The test media writer: what each kind of fixture holds when read back.
#include <cmath>

#include "input_test_support.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

using testing::InputTest;
using testing::MediaFixture;

// Packets of stream `index` in the whole file.
int CountPackets(AVFormatContext* ic, int index) {
  // The opener may have left a discard setting on a stream, and the demuxer can then hold its
  // packets back. Resetting all of them makes the count cover what the file holds.
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_DEFAULT;
  AVPacketPtr pkt(ff::av_packet_alloc());
  int count = 0;
  // Any negative result ends the loop, a read error as well as the end of the file, so a damaged
  // fixture shows up as a low count. The context is left at its end: a second call without a seek
  // would count 0.
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    if (pkt->stream_index == index) ++count;
    // The next read fills the same packet, so its buffer has to be released first or it would
    // leak.
    ff::av_packet_unref(pkt.get());
  }
  return count;
}

TEST_F(InputTest, FixturesReadBackAsWritten) {
  MediaFixture rotated = testing::SampleVideo();
  rotated.rotation = 90;
  MediaFixture unordered = testing::SampleAudio();
  unordered.unspecified_layout = true;
  struct Case {
    const char* name;
    MediaFixture fixture;
    const char* video;  // decoder name, nullptr: no video
    const char* audio;
  };
  const Case kCases[] = {
      {"sample.mkv", testing::SampleVideo(), "mpeg4", "aac"},
      {"sample.mp4", testing::SampleVideo(), "mpeg4", "aac"},
      {"rotated.mov", rotated, "mpeg4", "aac"},
      {"unordered.wav", unordered, nullptr, "pcm_s16le"},
  };
  // Files stay open in the engine across the cases, so the index that Open returns rises by one
  // per case, from 0 to 3.
  int file = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A limit of 0 channels turns layout guessing off. With guessing on, the unordered stereo file
    // could come back with a native layout and fail the order check.
    ASSERT_EQ(Open("-guess_layout_max 0", Fixture(c.name, c.fixture)), file) << engine_.LastError();
    AVFormatContext* ic = engine_.FRec.Finput_files[file++]->ctx.get();
    EXPECT_NEAR(static_cast<double>(ic->duration) / AV_TIME_BASE, 2.0, 0.2);
    // Audio is stream 1 behind a video stream and stream 0 without one, as in the WAV case.
    int index = 0;
    if (c.video != nullptr) {
      const AVStream* v = ic->streams[index];
      EXPECT_STREQ(ff::avcodec_get_name(v->codecpar->codec_id), c.video);
      EXPECT_EQ(v->codecpar->width, 64);
      EXPECT_EQ(v->codecpar->height, 48);
      EXPECT_EQ(DisplayRotation(v), c.fixture.rotation);
      ++index;
    }
    const AVStream* a = ic->streams[index];
    EXPECT_STREQ(ff::avcodec_get_name(a->codecpar->codec_id), c.audio);
    EXPECT_EQ(a->codecpar->sample_rate, 8000);
    EXPECT_EQ(a->codecpar->ch_layout.nb_channels, 2);
    EXPECT_EQ(a->codecpar->ch_layout.order, c.fixture.unspecified_layout ? AV_CHANNEL_ORDER_UNSPEC
                                                                      : AV_CHANNEL_ORDER_NATIVE);
    // Counting reads the context to its end, so it comes after the other checks.
    if (c.video != nullptr) {
      EXPECT_EQ(CountPackets(ic, 0), 20);
    }
  }
}

TEST_F(InputTest, FixtureAttachmentsAndChapters) {
  MediaFixture fixture = testing::SampleVideo();
  fixture.attachments = {{"notes.txt", "text/plain", "hello"}};
  fixture.chapters = {{0, 800, "One"}, {800, 2000, "Two"}};
  ASSERT_EQ(Open("", Fixture("attached.mkv", fixture)), 0) << engine_.LastError();
  const AVFormatContext* ic = engine_.FRec.Finput_files[0]->ctx.get();
  ASSERT_EQ(ic->nb_streams, 3u);
  const AVStream* att = ic->streams[2];
  EXPECT_EQ(att->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  // The size is asserted before five bytes are read from extradata, which carries no promise of a
  // terminating zero.
  ASSERT_EQ(att->codecpar->extradata_size, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(att->codecpar->extradata), 5), "hello");
  EXPECT_STREQ(ff::av_dict_get(att->metadata, "filename", nullptr, 0)->value, "notes.txt");
  ASSERT_EQ(ic->nb_chapters, 2u);
  // The container chooses its own chapter time base, so the start is converted to milliseconds
  // before it is compared with the 800 that was written.
  EXPECT_EQ(ff::av_rescale_q(ic->chapters[1]->start, ic->chapters[1]->time_base, AVRational{1, 1000}), 800);
  EXPECT_STREQ(ff::av_dict_get(ic->chapters[1]->metadata, "title", nullptr, 0)->value, "Two");
}

}  // namespace
}  // namespace steadify
