// Small media files for tests, written at test time through the bound
// table (no programs run, nothing downloaded).
//
// Use: EnsureLibrariesLoaded() first, then
//   MediaFixture fixture = SampleVideo();       // 64x48, 10 fps, 2 s, stereo 8 kHz sine
//   fixture.chapters = {{0, 1000, "One"}};      // change what the test needs
//   WriteMediaFile(dir / "sample.mkv", fixture);  // the container follows the name
// The video is an mpeg4 picture whose pattern moves one step per frame; the
// audio is a 440 Hz tone on the left channel and 660 Hz on the right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace steadify::testing {

struct FixtureAttachment {
  std::string filename;                 // the stream's "filename" tag
  std::string mimetype = "text/plain";  // the stream's "mimetype" tag
  std::string data;                     // the attachment's bytes (its extradata)
};

struct FixtureChapter {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string title;
};

// A bitmap subtitle (dvdsub, sized like the video): a rectangle of opaque
// white and red stripes, two pixels wide, shown for duration_ms.
struct FixtureSubtitle {
  std::int64_t start_ms = 0;
  std::int64_t duration_ms = 500;
  int x = 16;
  int y = 12;
  int w = 24;
  int h = 16;
};

struct MediaFixture {
  std::string format;  // muxer name; empty: guessed from the file name
  double seconds = 2.0;
  double start = 0;  // time of the first frame and sample, seconds

  bool video = true;
  int width = 64;
  int height = 48;
  AVRational frame_rate{10, 1};
  std::string video_codec = "mpeg4";
  // Any format the encoder takes (planar, packed, more than 8 bits, pal8).
  AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P;
  // Non-empty: variable frame rate, one frame at each of these times
  // (seconds after `start`, increasing; time base 1/1000); `seconds` and
  // `frame_rate` then only pace the audio and fill the header.
  std::vector<double> frame_times;
  int gop_size = 10;
  int max_b_frames = 0;
  // Non-zero adds a display matrix: the angle, in degrees, that the
  // engine's DisplayRotation reads back from a mov or mp4 file.
  double rotation = 0;

  bool audio = true;
  int sample_rate = 8000;
  int channels = 2;
  bool unspecified_layout = false;  // the channel count without an order
  std::string audio_codec;          // empty: pcm_s16le for wav, aac otherwise

  std::vector<FixtureSubtitle> subtitles;  // a dvdsub stream after the others, when not empty
  std::vector<FixtureAttachment> attachments;
  std::vector<FixtureChapter> chapters;
};

// The standard sample: 64x48 video at 10 fps and a stereo 8 kHz sine, 2 s.
inline MediaFixture SampleVideo() { return MediaFixture{}; }

// Audio only: a stereo 8 kHz sine, 2 s.
inline MediaFixture SampleAudio() {
  MediaFixture fixture;
  fixture.video = false;
  return fixture;
}

// Writes the file at `path`, replacing it. The FFmpeg libraries must be
// loaded. Throws std::runtime_error naming the step that failed.
void WriteMediaFile(const std::string& path, const MediaFixture& fixture);

}  // namespace steadify::testing
