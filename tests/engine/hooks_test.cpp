// The picture converter of the video hooks and the hooks themselves in whole
// conversions: bitmap layouts, written-back bitmaps, StopHook, the output
// frame hook, and hooked pictures that other graph branches still share.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "engine/hooks/format_converter.h"
#include "output_test_support.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A BGRA picture with every channel varying over the whole range.
struct BgraPicture {
  BgraPicture() : pixels(static_cast<size_t>(kWidth * kHeight * 4)) {
    data[0] = pixels.data();
    linesize[0] = kWidth * 4;
  }
  std::vector<std::uint8_t> pixels;
  std::uint8_t* data[4] = {};
  int linesize[4] = {};
};

BgraPicture Gradient() {
  BgraPicture p;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* px = p.data[0] + y * p.linesize[0] + x * 4;
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = static_cast<std::uint8_t>(y * 5);
      px[2] = static_cast<std::uint8_t>(255 - x * 2 - y);
      px[3] = 255;
    }
  }
  return p;
}

class FormatConverterTest : public WithLibraries {};

TEST_F(FormatConverterTest, EveryLayoutRoundTripsThroughItsBitmapWithinItsQuantisation) {
  // max error: one quantisation step of the layout's coarsest channel.
  const struct {
    int bits;
    int bytes_per_pixel;
    int max_error;
  } cases[] = {{8, 1, 85}, {15, 2, 16}, {16, 2, 16}, {24, 3, 1}, {32, 4, 1}};
  const BgraPicture source = Gradient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    TFormatConverter converter;
    converter.SetBitsPixel(c.bits);
    ASSERT_TRUE(converter.PictureToRGB(source.data, source.linesize, kWidth, kHeight, AV_PIX_FMT_BGRA, true));
    const TBitmap& bitmap = converter.Bitmap();
    EXPECT_EQ(bitmap.BitsPixel(), c.bits);
    EXPECT_EQ(bitmap.AlphaFormat(), c.bits == 32);
    EXPECT_EQ(bitmap.Width(), kWidth);
    EXPECT_EQ(bitmap.Height(), kHeight);
    EXPECT_EQ(bitmap.Stride() % 4, 0);
    EXPECT_GE(bitmap.Stride(), kWidth * c.bytes_per_pixel);

    // Another picture overwrites the RGB buffer; only the bitmap still
    // holds the gradient, and writing it back restores it.
    const BgraPicture black;
    ASSERT_TRUE(converter.PictureToRGB(black.data, black.linesize, kWidth, kHeight, AV_PIX_FMT_BGRA, false));
    converter.BitmapToRGB();
    BgraPicture back;
    ASSERT_TRUE(converter.RGBToPicture(back.data, back.linesize, kWidth, kHeight, AV_PIX_FMT_BGRA));
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < source.pixels.size(); ++i) {
      if (i % 4 == 3) continue;
      const int error = std::abs(source.pixels[i] - back.pixels[i]);
      worst = std::max(worst, error);
      total += error;
    }
    EXPECT_LE(worst, c.max_error);
    // Not just within bounds by chance: on average well inside a step.
    EXPECT_LE(total / (kWidth * kHeight * 3), c.max_error / 2.0 + 0.5);
  }
}

TEST_F(FormatConverterTest, RefusesUnknownLayoutsAndPictureFormats) {
  TFormatConverter converter;
  for (const int bits : {0, 12, 48}) {
    SCOPED_TRACE(bits);
    try {
      converter.SetBitsPixel(bits);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid BitsPixel " + std::to_string(bits));
    }
    EXPECT_EQ(converter.BitsPixel(), 32);
  }
  BgraPicture picture;
  for (const AVPixelFormat fmt : {AV_PIX_FMT_NONE, AV_PIX_FMT_VAAPI}) {
    SCOPED_TRACE(fmt);
    EXPECT_FALSE(converter.PictureToRGB(picture.data, picture.linesize, kWidth, kHeight, fmt, true));
    EXPECT_EQ(converter.LastError(), "Cannot initialize the toRGB conversion context");
    EXPECT_FALSE(converter.HasRGBPicture());
    ASSERT_TRUE(converter.PictureToRGB(picture.data, picture.linesize, kWidth, kHeight, AV_PIX_FMT_BGRA, true));
    EXPECT_FALSE(converter.RGBToPicture(picture.data, picture.linesize, kWidth, kHeight, fmt));
    EXPECT_EQ(converter.LastError(), "Cannot initialize the fromRGB conversion context");
  }
}

// Inverts the colour channels of a hook bitmap (not the alpha of 32 bits).
void Invert(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.RowBytes(); ++x) {
      if (bitmap.BitsPixel() == 32 && x % 4 == 3) continue;
      row[x] = static_cast<std::uint8_t>(~row[x]);
    }
  }
}

// Ten BGRA pictures in, raw BGRA pictures out: the hashes of the output show
// exactly what the hooks did.
class HookConversionTest : public WithLibraries {
 protected:
  static constexpr const char* kSource = "testsrc2=size=64x48:rate=10:duration=1,format=bgra";
  static constexpr const char* kRaw = "-c:v rawvideo -pix_fmt bgra -f nut";

  HookConversionTest() = default;

  std::vector<StreamContents> Convert(TCustomFFmpeg& engine, const std::string& options, const std::string& name) {
    const std::string path = dir_ / name;
    const ConversionResult result = RunConversion(engine, {{"-f lavfi", kSource}}, options, path);
    EXPECT_TRUE(result.finished) << result.message;
    return ReadMedia(path);
  }
  // The same conversion on an engine without hooks.
  std::vector<StreamContents> Reference(const std::string& options, const std::string& name) {
    TCustomFFmpeg plain;
    return Convert(plain, options, name);
  }

  LogCapture log_;
  TempDir dir_;
  TCustomFFmpeg engine_;
};

TEST_F(HookConversionTest, InputVideoHookThatKeepsUpdateInvertsEveryPicture) {
  const std::vector<std::uint64_t> negated = Reference(std::string("-vf negate ") + kRaw, "negated.nut")[0].frame_hashes;
  ASSERT_EQ(negated.size(), 10u);
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    TCustomFFmpeg engine;
    engine.FHooks.FInputVideoHook.SetBitsPixel(bits);
    std::vector<int> numbers;
    engine.FEvents.FOnInputVideoHook = [&](TCustomFFmpeg*, TBitmap& bitmap, int number, std::int64_t, bool& update, bool&) {
      EXPECT_TRUE(update);
      EXPECT_EQ(bitmap.BitsPixel(), bits);
      numbers.push_back(number);
      Invert(bitmap);
    };
    EXPECT_EQ(Convert(engine, kRaw, "hooked" + std::to_string(bits) + ".nut")[0].frame_hashes, negated);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
}

TEST_F(HookConversionTest, StopHookEndsTheCallsAndClearedUpdateLeavesThePicture) {
  const std::vector<std::uint64_t> plain = Reference(kRaw, "plain.nut")[0].frame_hashes;
  int calls = 0;
  engine_.FEvents.FOnInputVideoHook = [&](TCustomFFmpeg*, TBitmap& bitmap, int, std::int64_t, bool& update, bool& stop) {
    ++calls;
    Invert(bitmap);
    update = false;
    stop = true;
  };
  EXPECT_EQ(Convert(engine_, kRaw, "stopped.nut")[0].frame_hashes, plain);
  EXPECT_EQ(calls, 1);
}

// Doubling the rate duplicates every picture: each copy the encoder takes
// passes the hooks, numbered and timed as encoded, and a duplicate is
// inverted once, not back again.
TEST_F(HookConversionTest, OutputHooksSeeEveryEncodedPictureDuplicatesIncluded) {
  const std::string doubled = std::string("-vsync cfr -r 20 ") + kRaw;
  const std::vector<std::uint64_t> negated = Reference("-vf negate " + doubled, "negated.nut")[0].frame_hashes;
  engine_.FEvents.FOnOutputVideoHook = [](TCustomFFmpeg*, TBitmap& bitmap, int, std::int64_t, bool&, bool&) {
    Invert(bitmap);
  };
  struct Seen {
    int number;
    std::int64_t pts;
  };
  std::vector<Seen> seen;
  engine_.FEvents.FOnOutputFrameHook = [&](TCustomFFmpeg*, THookPicture* picture, AVPixelFormat fmt, int number, int width,
                                   int height, std::int64_t pts) {
    EXPECT_EQ(fmt, AV_PIX_FMT_BGRA);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_NE(picture->data[0], nullptr);
    seen.push_back({number, pts});
  };
  const StreamContents out = Convert(engine_, doubled, "doubled.nut")[0];
  ASSERT_GE(out.frame_hashes.size(), 19u);
  // The reference graph may start with one copy fewer: compare the pictures
  // without their repeats.
  std::vector<std::uint64_t> pictures = out.frame_hashes;
  pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
  std::vector<std::uint64_t> expected = negated;
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(pictures, expected);
  ASSERT_EQ(seen.size(), out.frame_hashes.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].number, static_cast<int>(i) + 1);
    EXPECT_EQ(seen[i].pts, static_cast<std::int64_t>(i) * 50000);
  }
}

// split hands both branches the same picture buffers; the second branch is
// shifted by 10 s and the hook inverts only the first. A hook that wrote into
// the shared buffers would invert the second branch too.
TEST_F(HookConversionTest, OutputHookLeavesPicturesSharedWithAnotherBranchAlone) {
  const std::string graph = "-filter_complex \"[0:v]split[a][b];[b]setpts=PTS+10/TB[c]\" -map \"[a]\" -map \"[c]\" ";
  const std::vector<std::uint64_t> plain = Reference(kRaw, "plain.nut")[0].frame_hashes;
  const std::vector<std::uint64_t> negated = Reference(std::string("-vf negate ") + kRaw, "negated.nut")[0].frame_hashes;
  int inverted = 0;
  engine_.FEvents.FOnOutputVideoHook = [&](TCustomFFmpeg*, TBitmap& bitmap, int, std::int64_t pts, bool&, bool&) {
    if (pts >= 5 * AV_TIME_BASE) return;
    Invert(bitmap);
    ++inverted;
  };
  const std::vector<StreamContents> out = Convert(engine_, graph + kRaw, "split.nut");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].frame_hashes, negated);
  EXPECT_EQ(out[1].frame_hashes, plain);
  EXPECT_EQ(inverted, 10);
}

// Both audio hooks see every sample once, in order, with the format of
// their side (the input is decoded as 16-bit, the output encoded as float).
TEST_F(HookConversionTest, AudioHooksSeeEverySampleInOrder) {
  struct Side {
    std::int64_t samples = 0;
    std::int64_t last_pts = -1;
    int calls = 0;
  } in, out;
  auto hook = [](Side& side, AVSampleFormat expected_fmt) {
    return [&side, expected_fmt](TCustomFFmpeg*, std::int64_t pts, AVFrame* frame, int size, int rate, int channels,
                                 AVSampleFormat fmt) {
      EXPECT_GT(pts, side.last_pts);
      EXPECT_EQ(size, frame->linesize[0]);
      EXPECT_EQ(rate, 8000);
      EXPECT_EQ(channels, 1);
      EXPECT_EQ(fmt, expected_fmt);
      side.last_pts = pts;
      side.samples += frame->nb_samples;
      ++side.calls;
    };
  };
  engine_.FEvents.FOnInputAudioHook = hook(in, AV_SAMPLE_FMT_S16);
  engine_.FEvents.FOnOutputAudioHook = hook(out, AV_SAMPLE_FMT_FLT);
  const std::string path = dir_ / "tone.nut";
  const ConversionResult result = RunConversion(
      engine_, {{"-f lavfi", "sine=frequency=440:sample_rate=8000:duration=1,aformat=s16"}}, "-c:a pcm_f32le", path);
  ASSERT_TRUE(result.finished) << result.message;
  EXPECT_EQ(in.samples, 8000);
  EXPECT_EQ(out.samples, ReadMedia(path)[0].samples);
  EXPECT_EQ(out.samples, 8000);
  EXPECT_GT(in.calls, 1);
  EXPECT_GT(out.calls, 1);
}

}  // namespace
}  // namespace steadify::testing
