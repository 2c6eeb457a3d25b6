// The previews of the output side: preview bitmaps at their interval, the
// preview window and the kinds that switch themselves off, the byte ring of
// the audio preview, its player callback, and whole conversions played
// through a test player.
#include <atomic>
#include <cstring>
#include <map>
#include <numeric>
#include <thread>

#include "output_test_support.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

// ---------------------------------------------------------------- the ring

std::vector<std::uint8_t> Counting(std::size_t first, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((first + i) % 251);
  return bytes;
}

std::vector<std::uint8_t> ReadAll(TCircularBuffer& ring, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  out.resize(ring.Read(out.data(), n));
  return out;
}

TEST(CircularBufferTest, KeepsBytesInOrderAcrossTheWrapAndWritesWholeBlocksOnly) {
  TCircularBuffer ring(10);
  ASSERT_TRUE(ring.Write(Counting(0, 7).data(), 7));
  EXPECT_EQ(ReadAll(ring, 5), Counting(0, 5));
  // 2 held at indexes 5 and 6; the next 6 run past the end of the storage.
  ASSERT_TRUE(ring.Write(Counting(7, 6).data(), 6));
  EXPECT_EQ(ring.Size(), 8u);
  EXPECT_FALSE(ring.Write(Counting(13, 3).data(), 3)) << "3 do not fit in the 2 left: none is written";
  EXPECT_EQ(ring.Size(), 8u);
  ASSERT_TRUE(ring.Write(Counting(13, 2).data(), 2));
  EXPECT_EQ(ReadAll(ring, 100), Counting(5, 10)) << "a read takes what is there, in order";

  ASSERT_TRUE(ring.Write(Counting(0, 6).data(), 6));
  EXPECT_EQ(ring.Discard(4), 4u);
  EXPECT_EQ(ring.Discard(10), 2u);
  EXPECT_EQ(ring.Size(), 0u);

  ASSERT_TRUE(ring.Write(Counting(0, 3).data(), 3));
  ring.End();
  EXPECT_TRUE(ring.Ended());
  EXPECT_FALSE(ring.Write(Counting(3, 1).data(), 1)) << "an ended buffer takes nothing";
  EXPECT_EQ(ReadAll(ring, 10), Counting(0, 3)) << "what it held can still be read";
  ring.Reset();
  EXPECT_FALSE(ring.Ended());
  EXPECT_TRUE(ring.Write(Counting(0, 1).data(), 1));
}

// One writer and one reader on a small ring: every byte arrives once, in
// order, whatever the interleaving.
TEST(CircularBufferTest, OneWriterAndOneReaderOnAnotherThreadKeepTheOrder) {
  constexpr std::size_t kTotal = 200000;
  TCircularBuffer ring(4093);
  std::thread writer([&] {
    std::size_t written = 0;
    for (std::size_t block = 1; written < kTotal; block = block % 997 + 1) {
      const std::size_t n = std::min(block, kTotal - written);
      const std::vector<std::uint8_t> bytes = Counting(written, n);
      while (!ring.Write(bytes.data(), n)) std::this_thread::yield();
      written += n;
    }
  });
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> chunk(1500);
  for (std::size_t size = 1; received.size() < kTotal; size = size % 1499 + 1) {
    const std::size_t got = ring.Read(chunk.data(), size);
    if (got == 0) std::this_thread::yield();
    received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  writer.join();
  EXPECT_TRUE(received == Counting(0, kTotal));
}

// ------------------------------------------------------- the data callback

class PreviewAudioCallbackTest : public WithLibraries {
 protected:
  PreviewAudioCallbackTest() { engine_.FHooks.FPreviewAudio = true; }

  std::vector<std::uint8_t> Callback(std::size_t length) {
    std::vector<std::uint8_t> out(length, 0xEE);
    TCustomFFmpeg::FillPreviewAudio(&engine_, out.data(), static_cast<int>(length));
    return out;
  }

  TCustomFFmpeg engine_;
};

TEST_F(PreviewAudioCallbackTest, AudioLeftBehindForEightCallbacksIsDropped) {
  ASSERT_TRUE(engine_.FHooks.FWaveBuffer.Write(Counting(0, 65536).data(), 65536));
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Callback(1024), Counting(static_cast<std::size_t>(i - 1) * 1024, 1024));
    if (i < 8) {
      EXPECT_EQ(engine_.FHooks.FWaveCanWrite, i) << "the player is behind: the engine holds its audio back";
      EXPECT_EQ(engine_.FHooks.FWaveBuffer.Size(), 65536u - static_cast<std::size_t>(i) * 1024);
    }
  }
  EXPECT_EQ(engine_.FHooks.FWaveCanWrite, 0);
  EXPECT_EQ(engine_.FHooks.FWaveBuffer.Size(), 0u) << "the eighth callback drops everything still waiting";

  // A player that keeps the buffer low lets the engine write at once.
  ASSERT_TRUE(engine_.FHooks.FWaveBuffer.Write(Counting(0, 9000).data(), 9000));
  EXPECT_EQ(Callback(1024), Counting(0, 1024));
  EXPECT_EQ(engine_.FHooks.FWaveCanWrite, 0) << "7976 bytes left: below the 8192 mark";
}

TEST_F(PreviewAudioCallbackTest, SilenceOnceTheRunIsOverStoppedOrThePreviewOff) {
  const struct {
    const char* state;
    std::function<void(TCustomFFmpeg&)> enter;
    std::size_t left;  // bytes left in the buffer afterwards
  } cases[] = {
      {"finished", [](TCustomFFmpeg& e) { e.FStatus.FFinished = true; }, 100},
      {"terminated", [](TCustomFFmpeg& e) { e.FStatus.FTerminated = true; }, 100},
      {"stopped", [](TCustomFFmpeg& e) { e.SetStopRequest(true); }, 100},
      {"preview off", [](TCustomFFmpeg& e) { e.FHooks.FPreviewAudio = false; }, 100},
      // The held bytes first, then silence instead of waiting.
      {"buffer ended", [](TCustomFFmpeg& e) { e.FHooks.FWaveBuffer.End(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    TCustomFFmpeg engine;
    engine.FHooks.FPreviewAudio = true;
    ASSERT_TRUE(engine.FHooks.FWaveBuffer.Write(Counting(0, 100).data(), 100));
    c.enter(engine);
    std::vector<std::uint8_t> out(300, 0xEE);
    TCustomFFmpeg::FillPreviewAudio(&engine, out.data(), 300);
    std::vector<std::uint8_t> expected(300, 0);
    if (c.left == 0) std::memcpy(expected.data(), Counting(0, 100).data(), 100);
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(engine.FHooks.FWaveBuffer.Size(), c.left);
  }
}

// ------------------------------------------------ the picture preview

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr const char* kPictures = "testsrc2=size=64x48:rate=10:duration=1,format=bgra";
constexpr const char* kRaw = "-c:v rawvideo -pix_fmt bgra -f nut";

// FNV-1a over the blue, green and red bytes of rows of BGRA or BGR24 pixels.
std::uint64_t HashBgr(const std::uint8_t* rows, int stride, int bytes_per_pixel) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        h = (h ^ rows[y * stride + x * bytes_per_pixel + c]) * 1099511628211ull;
      }
    }
  }
  return h;
}

// A window that counts what it is shown and reports itself closed after
// `shows` pictures.
struct TestWindow : TPreviewer {
  struct Record {
    int made = 0;
    int freed = 0;
    std::vector<int> frames;
  };
  TestWindow(Record& record, int shows) : record_(record), shows_(shows) { ++record_.made; }
  ~TestWindow() override { ++record_.freed; }
  bool Paint(const TBitmap& bitmap, std::int64_t, int frame_number) override {
    EXPECT_EQ(bitmap.Width(), kWidth);
    record_.frames.push_back(frame_number);
    return static_cast<int>(record_.frames.size()) <= shows_;
  }

 private:
  Record& record_;
  const int shows_;
};

class PreviewConversionTest : public WithLibraries {
 protected:
  // The engine's clock stands still except that every encoded picture
  // advances it by step_us (the frame hook runs just before the preview).
  void DriveClock(TCustomFFmpeg& engine, std::int64_t step_us) {
    now_ = 1000000000;
    engine.SetClock([this] { return now_; });
    engine.FEvents.FOnOutputFrameHook = [this, step_us](TCustomFFmpeg*, THookPicture* picture, AVPixelFormat, int number, int,
                                                int, std::int64_t pts) {
      now_ += step_us;
      encoded_[number] = {HashBgr(picture->data[0], picture->linesize[0], 4), pts};
    };
  }

  ConversionResult Convert(TCustomFFmpeg& engine, const std::string& options = kRaw) {
    return RunConversion(engine, {{"-f lavfi", kPictures}}, options,
                         dir_ / ("out" + std::to_string(serial_++) + ".nut"));
  }

  struct Encoded {
    std::uint64_t hash;
    std::int64_t pts;
  };
  std::map<int, Encoded> encoded_;  // by frame number
  std::int64_t now_ = 0;
  int serial_ = 0;
  LogCapture log_;
  TempDir dir_;
};

// With a 100 ms interval: a picture exactly 100 ms after the last previewed
// one is not previewed, one later than that is.
TEST_F(PreviewConversionTest, BitmapsArriveAtTheIntervalAndNotMoreOften) {
  const struct {
    std::int64_t step_us;
    std::vector<int> previewed;
  } cases[] = {
      {50000, {1, 4, 7, 10}},
      {100000, {1, 3, 5, 7, 9}},
      {100001, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step_us);
    encoded_.clear();
    TCustomFFmpeg engine;
    engine.ApplySettings({.PreviewInterval = 100000});
    engine.SetPostHooks(PostHookBit(TPostHook::phBitmap));
    DriveClock(engine, c.step_us);
    std::vector<int> previewed;
    engine.FEvents.FOnPreviewBitmap = [&](TCustomFFmpeg* sender, TBitmap& bitmap, int number, std::int64_t pts) {
      EXPECT_EQ(sender, &engine);
      previewed.push_back(number);
      ASSERT_EQ(bitmap.BitsPixel(), 24) << "-VideoHookBitsPixel sets the preview's layout";
      ASSERT_EQ(bitmap.Width(), kWidth);
      ASSERT_EQ(bitmap.Height(), kHeight);
      // The picture the encoder takes, at its time.
      EXPECT_EQ(HashBgr(bitmap.ScanLine(0), bitmap.Stride(), 3), encoded_[number].hash) << number;
      EXPECT_EQ(pts, encoded_[number].pts) << number;
    };
    const ConversionResult result = Convert(engine, std::string("-VideoHookBitsPixel 24 ") + kRaw);
    ASSERT_TRUE(result.finished) << result.message;
    EXPECT_EQ(encoded_.size(), 10u);
    EXPECT_EQ(previewed, c.previewed);
    EXPECT_EQ(engine.FHooks.FPostHooks.load(), PostHookBit(TPostHook::phBitmap));
  }
}

TEST_F(PreviewConversionTest, AWindowThatCannotShowMoreSwitchesThePreviewOff) {
  const struct {
    const char* window;
    bool installed;
    int shows;                // pictures shown before it reports itself closed
    std::vector<int> frames;  // pictures it was given
  } cases[] = {
      {"none installed", false, 0, {}},
      {"closed after three", true, 3, {1, 2, 3, 4}},
      {"shows everything", true, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    TestWindow::Record record;
    TCustomFFmpeg engine;
    engine.SetPostHooks(PostHookBit(TPostHook::phPreview));
    DriveClock(engine, 200000);
    if (c.installed) {
      engine.SetPreviewerFactory([&record, shows = c.shows] { return std::make_unique<TestWindow>(record, shows); });
    }
    const ConversionResult result = Convert(engine);
    ASSERT_TRUE(result.finished) << result.message;
    EXPECT_EQ(record.frames, c.frames);
    EXPECT_EQ(record.made, c.installed ? 1 : 0) << "made on the first picture, never again";
    EXPECT_EQ(record.freed, record.made);
    const bool still_on = c.shows >= 10;
    EXPECT_EQ(HasPostHook(engine.FHooks.FPostHooks.load(), TPostHook::phPreview), still_on);
  }
}

// A picture the converter cannot take (a hardware surface) switches off the
// kind that tried it, with the converter's error.
TEST_F(PreviewConversionTest, APictureThatCannotBeConvertedSwitchesItsKindOff) {
  AVFramePtr picture(ff::av_frame_alloc());
  picture->format = AV_PIX_FMT_VAAPI;
  picture->width = kWidth;
  picture->height = kHeight;
  for (const TPostHook kind : {TPostHook::phBitmap, TPostHook::phPreview}) {
    SCOPED_TRACE(static_cast<int>(kind));
    log_.Clear();
    TCustomFFmpeg engine;
    int events = 0;
    engine.FEvents.FOnPreviewBitmap = [&](TCustomFFmpeg*, TBitmap&, int, std::int64_t) { ++events; };
    engine.SetPreviewerFactory([&]() -> std::unique_ptr<TPreviewer> {
      ++events;
      return nullptr;
    });
    engine.SetPostHooks(PostHookBit(kind) | PostHookBit(TPostHook::phHBITMAP));
    engine.PaintPreviewFrame(picture.get(), false, 0, 1);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(log_.Has("Cannot initialize the toRGB conversion context")) << log_.All();
    EXPECT_EQ(engine.FHooks.FPostHooks.load(), PostHookBit(TPostHook::phHBITMAP)) << "the other members stay";
  }
}

// ------------------------------------------------------ the audio preview

// A sound output that plays nothing: it records how it was opened and,
// when closed, takes what the engine left in its buffer, as a device plays
// out what it was given.
class TestPlayer : public TWavePlayer {
 public:
  explicit TestPlayer(bool can_open) : can_open_(can_open) {}

  bool Open(int ARate, int AChannels, TWaveDataCallback callback, void* user) override {
    ++opens;
    if (!can_open_) return false;
    EXPECT_EQ(callback, &TCustomFFmpeg::FillPreviewAudio);
    rate = ARate;
    channels = AChannels;
    engine_ = static_cast<TCustomFFmpeg*>(user);
    open_ = true;
    paused_ = true;
    return true;
  }
  void Close() override {
    if (!open_) return;
    played = ReadAll(engine_->FHooks.FWaveBuffer, engine_->FHooks.FWaveBuffer.Size());
    open_ = false;
  }
  void Pause() override { paused_ = true; }
  void Resume() override {
    paused_ = false;
    ++resumes;
  }
  bool IsOpen() const override { return open_; }
  bool Paused() const override { return paused_; }
  std::string ErrorText() const override { return "no sound device"; }

  int opens = 0;
  int resumes = 0;
  int rate = 0;
  int channels = 0;
  std::vector<std::uint8_t> played;

 private:
  const bool can_open_;
  TCustomFFmpeg* engine_ = nullptr;
  std::atomic<bool> open_{false};
  std::atomic<bool> paused_{false};
};

// Sign changes of the first channel of interleaved 16-bit samples.
int ZeroCrossings(const std::vector<std::uint8_t>& bytes, int channels) {
  int crossings = 0;
  std::int16_t last = 0;
  for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2 * static_cast<std::size_t>(channels)) {
    std::int16_t s;
    std::memcpy(&s, &bytes[i], 2);
    if ((s < 0) != (last < 0)) ++crossings;
    last = s;
  }
  return crossings;
}

// One second of a 440 Hz tone at 8 kHz in frames of 1001 samples.
TEST_F(PreviewConversionTest, ThePlayerGetsTheEncodedAudioAs16BitSamples) {
  constexpr const char* kTone =
      "sine=frequency=440:sample_rate=8000:duration=1:samples_per_frame=1001,aformat=sample_fmts=s16:channel_layouts="
      "mono";
  const struct {
    const char* name;
    const char* options;
    bool can_open;
    int channels;  // as played
  } cases[] = {
      {"16-bit mono as it is", "-c:a pcm_s16le -f nut", true, 1},
      {"float, three channels played as two", "-ac 3 -c:a pcm_f32le -f nut", true, 2},
      {"no device", "-c:a pcm_s16le -f nut", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    TCustomFFmpeg engine;
    engine.FHooks.FPreviewAudio = true;
    auto owned = std::make_unique<TestPlayer>(c.can_open);
    TestPlayer& player = *owned;
    engine.SetWavePlayer(std::move(owned));
    // The frames as the encoder takes them, 16-bit ones also as bytes.
    std::vector<int> frame_samples;
    std::vector<std::vector<std::uint8_t>> frame_bytes;
    engine.FEvents.FOnOutputAudioHook = [&](TCustomFFmpeg*, std::int64_t, AVFrame* frame, int, int rate, int,
                                    AVSampleFormat fmt) {
      EXPECT_EQ(rate, 8000);
      frame_samples.push_back(frame->nb_samples);
      if (fmt == AV_SAMPLE_FMT_S16) {
        frame_bytes.emplace_back(frame->data[0], frame->data[0] + frame->nb_samples * 2);
      }
    };
    const ConversionResult result = RunConversion(engine, {{"-f lavfi", kTone}}, c.options, dir_ / "tone.nut");
    ASSERT_TRUE(result.finished) << result.message;
    ASSERT_GT(frame_samples.size(), 2u);
    EXPECT_EQ(std::accumulate(frame_samples.begin(), frame_samples.end(), 0), 8000);
    EXPECT_EQ(player.opens, 1);
    if (!c.can_open) {
      EXPECT_TRUE(log_.Has("WaveOpen() failed: no sound device")) << log_.All();
      EXPECT_FALSE(engine.FHooks.FPreviewAudio) << "the audio preview switched itself off";
      EXPECT_TRUE(player.played.empty());
      continue;
    }
    EXPECT_EQ(player.rate, 8000);
    EXPECT_EQ(player.channels, c.channels);
    EXPECT_GT(player.resumes, 0);
    EXPECT_TRUE(engine.FHooks.FPreviewAudio);
    EXPECT_FALSE(player.IsOpen()) << "closed at the end of the run";
    // The first frame opens the player; every later one is played whole.
    const int played_samples = std::accumulate(frame_samples.begin() + 1, frame_samples.end(), 0);
    ASSERT_EQ(player.played.size(),
              static_cast<std::size_t>(played_samples) * 2 * static_cast<std::size_t>(c.channels));
    if (!frame_bytes.empty()) {
      std::vector<std::uint8_t> expected;
      for (std::size_t i = 1; i < frame_bytes.size(); ++i) {
        expected.insert(expected.end(), frame_bytes[i].begin(), frame_bytes[i].end());
      }
      EXPECT_TRUE(player.played == expected) << "the samples themselves, without padding";
    }
    // Still the tone: two sign changes per period.
    const double seconds = played_samples / 8000.0;
    EXPECT_NEAR(ZeroCrossings(player.played, c.channels), 2 * 440 * seconds, 4);
    EXPECT_EQ(engine.FHooks.FWaveBuffer.Size(), 0u);
  }
}

}  // namespace
}  // namespace steadify::testing
