/*
 * Writes each corpus file through WriteMediaFile or from raw bytes, then damages some of them on
 * disk. CorpusWriter appends one CorpusFile per file written. Cut and Garble act on the last
 * entry, so each must directly follow the call that wrote its file. The references that Media and
 * Bytes return let a caller adjust a description in place, and adding another file may invalidate
 * them.
 */
#include "common/damaged_media.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>

#include "common/media_fixture.h"

namespace steadify::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored on platforms that translate line ends.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open also fails the write, so this one test covers both.
  if (!out) throw std::runtime_error("corpus: cannot write " + path.string());
}

// Deterministic noise, so a failure can be reproduced.
std::string Noise(size_t size, unsigned seed) {
  // The standard fixes the sequence mt19937 gives for a seed, and no distribution is used, so the
  // bytes do not depend on the standard library.
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

class CorpusWriter {
 public:
  explicit CorpusWriter(fs::path dir) : dir_(std::move(dir)) {}

  // A well-formed file made from fixture.
  CorpusFile& Media(const std::string& name, const std::string& what, const MediaFixture& fixture) {
    WriteMediaFile((dir_ / name).string(), fixture);
    CorpusFile file;
    file.name = name;
    file.what = what;
    file.video = fixture.video;
    file.audio = fixture.audio;
    if (fixture.video) {
      // Must agree with the frame count in WriteMediaFile: explicit times win, else seconds times
      // rate, rounded. At 10 frames per second, 0.3 s gives 3. Rounding keeps a product just below
      // a whole number from losing a frame.
      file.frames = !fixture.frame_times.empty()
                        ? static_cast<int>(fixture.frame_times.size())
                        : static_cast<int>(std::lround(fixture.seconds * av_q2d(fixture.frame_rate)));
      file.width = fixture.width;
      file.height = fixture.height;
      file.rotation = fixture.rotation;
    }
    file.seconds = fixture.seconds;
    files_.push_back(file);
    return files_.back();
  }

  // A file whose bytes are given.
  CorpusFile& Bytes(const std::string& name, const std::string& what, const std::string& bytes) {
    WriteAll(dir_ / name, bytes);
    CorpusFile file;
    file.name = name;
    file.what = what;
    // The defaults describe a readable file with both streams, so all three flags are cleared.
    file.readable = false;
    file.video = false;
    file.audio = false;
    files_.push_back(file);
    return files_.back();
  }

  // Cuts the last written file to `fraction` of its size.
  void Cut(double fraction) {
    const fs::path path = dir_ / files_.back().name;
    // Drops the tail. The frame count in the entry stays the number written, not the number left.
    fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * fraction));
    files_.back().damaged = true;
  }

  // Overwrites the part [from, to) (fractions of the size) of the last
  // written file with noise.
  void Garble(double from, double to) {
    const fs::path path = dir_ / files_.back().name;
    std::string bytes = ReadAll(path);
    // Needs 0 <= from <= to <= 1. The noise is as long as the part it replaces, so later bytes
    // keep their offsets: with 2000 bytes, 0.45 to 0.55 replaces bytes 900 to 1099.
    const auto begin = static_cast<size_t>(static_cast<double>(bytes.size()) * from);
    const auto end = static_cast<size_t>(static_cast<double>(bytes.size()) * to);
    bytes.replace(begin, end - begin, Noise(end - begin, 17));
    WriteAll(path, bytes);
    files_.back().damaged = true;
  }

  // Call it last: it moves the list out, and Cut and Garble need a last entry.
  std::vector<CorpusFile> Take() { return std::move(files_); }

 private:
  fs::path dir_;
  std::vector<CorpusFile> files_;
};

MediaFixture Video(int width, int height, double seconds) {
  MediaFixture fixture = SampleVideo();
  fixture.width = width;
  fixture.height = height;
  fixture.seconds = seconds;
  return fixture;
}

// The caller must pair the pixel format with a codec that accepts it, or opening the encoder
// throws.
MediaFixture Lossless(AVPixelFormat format, const std::string& codec) {
  MediaFixture fixture = Video(64, 48, 1);
  fixture.pix_fmt = format;
  fixture.video_codec = codec;
  return fixture;
}

}  // namespace

std::vector<CorpusFile> WriteDamagedCorpus(const std::string& dir) {
  CorpusWriter w{fs::path(dir)};

  // Damaged.
  w.Bytes("empty.mp4", "an empty file", "");
  w.Bytes("noise.mkv", "noise with a container's extension", Noise(20000, 5));
  // Cut sets just the damaged flag, so the loss of readability is recorded here, while the
  // reference from Media is still valid.
  w.Media("cut.mp4", "an mp4 cut in half (its index is at the end)", Video(64, 48, 2)).readable = false;
  w.Cut(0.5);
  w.Media("cut.mkv", "a Matroska file cut at 60 %", Video(64, 48, 2));
  w.Cut(0.6);
  w.Media("garbled.mkv", "a Matroska file with noise in the middle", Video(64, 48, 2));
  w.Garble(0.45, 0.55);
  MediaFixture matroska = Video(64, 48, 1);
  // An explicit format wins over the file extension in WriteMediaFile, so name and content
  // disagree.
  matroska.format = "matroska";
  w.Media("matroska.mp4", "a Matroska file named .mp4", matroska);

  // Unusual content.
  MediaFixture audio = SampleAudio();
  audio.seconds = 1;
  w.Media("audio_only.mkv", "no video stream", audio);
  w.Media("gray.mkv", "gray, ffv1", Lossless(AV_PIX_FMT_GRAY8, "ffv1"));
  w.Media("yuv422p10.mkv", "10-bit 4:2:2, ffv1", Lossless(AV_PIX_FMT_YUV422P10, "ffv1"));
  w.Media("rgb24.mov", "packed rgb24, png", Lossless(AV_PIX_FMT_RGB24, "png"));
  w.Media("rgba.mov", "rgba with alpha, png", Lossless(AV_PIX_FMT_RGBA, "png"));
  w.Media("pal8.mov", "8-bit palette, png", Lossless(AV_PIX_FMT_PAL8, "png"));
  MediaFixture odd = Lossless(AV_PIX_FMT_YUV420P, "ffv1");
  odd.width = 63;
  odd.height = 47;
  w.Media("odd_63x47.mkv", "odd frame size", odd);
  w.Media("tiny_16x16.mkv", "16x16 pictures", Video(16, 16, 1));
  w.Media("large_3840x2160.mkv", "3840x2160, three frames", Video(3840, 2160, 0.3));
  MediaFixture rotated = Video(64, 48, 1);
  rotated.rotation = 90;
  w.Media("rotated_90.mp4", "display matrix: a quarter turn", rotated);
  MediaFixture vfr = Video(64, 48, 1.7);
  // The eight times set the frame count; the length reaches past the last of them, 1.6 s.
  vfr.frame_times = {0, 0.1, 0.15, 0.4, 0.45, 0.9, 1.0, 1.6};
  w.Media("vfr.mkv", "variable frame rate", vfr);
  w.Media("one_frame.mkv", "a single frame", Video(64, 48, 0.1));
  MediaFixture wrap = Video(64, 48, 2);
  wrap.start = (double{1LL << 33} - 90000) / 90000;  // one second before the 33-bit wrap
  w.Media("wrap.ts", "MPEG-TS timestamps wrapping at 2^33", wrap);
  MediaFixture late = Video(64, 48, 1);
  late.start = 100000;
  w.Media("late_start.mkv", "starts at 100000 s", late);
  return w.Take();
}

}  // namespace steadify::testing
