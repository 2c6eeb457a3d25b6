// Subtitles in whole conversions: bitmap subtitles burnt onto the video
// through the canvas (also from a track that starts late), the
// -fix_sub_duration hold-back, text and bitmap conversions with the refused
// kinds, and stream copy.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "runtime/av_holders.h"
#include "runtime/ffapi.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr size_t kGrayFrameBytes = static_cast<size_t>(kWidth * kHeight);
constexpr char kRawGray[] = "-c:v rawvideo -pix_fmt gray -f rawvideo";

struct SubtitlePacket {
  std::int64_t pts_ms = 0;
  std::int64_t duration_ms = 0;
  std::string data;
};

// The packets of the first subtitle stream of `path`, times in ms.
std::vector<SubtitlePacket> ReadSubtitlePackets(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
  AVInputFormatContextPtr ic(raw);
  if (ff::avformat_find_stream_info(raw, nullptr) < 0) throw std::runtime_error("stream info " + path);
  const int index = ff::av_find_best_stream(raw, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (index < 0) throw std::runtime_error("no subtitle stream in " + path);
  const AVRational tb = raw->streams[index]->time_base;
  std::vector<SubtitlePacket> packets;
  AVPacketPtr pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(raw, pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      packets.push_back({ff::av_rescale_q(pkt->pts, tb, AVRational{1, 1000}),
                         ff::av_rescale_q(pkt->duration, tb, AVRational{1, 1000}),
                         std::string(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size))});
    }
    ff::av_packet_unref(pkt.get());
  }
  return packets;
}

// The pictures of a raw gray file.
std::vector<std::string> GrayFrames(const std::string& path) {
  const std::string bytes = FileBytes(path);
  EXPECT_EQ(bytes.size() % kGrayFrameBytes, 0u) << path;
  std::vector<std::string> frames;
  for (size_t at = 0; at + kGrayFrameBytes <= bytes.size(); at += kGrayFrameBytes) {
    frames.push_back(bytes.substr(at, kGrayFrameBytes));
  }
  return frames;
}

// The "Dialogue:" lines of an ASS file.
std::vector<std::string> Dialogues(const std::string& path) {
  std::istringstream in(FileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Dialogue:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

class SubtitleTest : public WithLibraries {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The 2 s sample video (64x48, 10 fps) with a dvdsub track beside it.
  std::string BitmapInput(const std::vector<FixtureSubtitle>& subtitles) {
    MediaFixture fixture = SampleVideo();
    fixture.audio = false;
    fixture.subtitles = subtitles;
    const std::string path = Path("bitmap.mkv");
    WriteMediaFile(path, fixture);
    return path;
  }
  // Four subtitles: the second starts with the third, the first overlaps them.
  std::string TextInput() {
    const std::string path = Path("text.srt");
    std::ofstream(path) << "1\n00:00:01,000 --> 00:00:04,000\none\n\n"
                           "2\n00:00:02,500 --> 00:00:03,000\ntwo\n\n"
                           "3\n00:00:02,500 --> 00:00:03,500\nthree\n\n"
                           "4\n00:00:05,000 --> 00:00:06,000\nfour\n";
    return path;
  }

  LogCapture log_;
  TempDir dir_;
};

// Each index of a bitmap becomes its palette entry at the rectangle's place;
// a rectangle reaching past the canvas or one of text is skipped.
TEST_F(SubtitleTest, RectanglesArePaintedThroughTheirPaletteOrSkippedWithAWarning) {
  constexpr int kCanvasW = 8;
  constexpr int kCanvasH = 4;
  const std::uint32_t palette[256] = {0x11111111, 0xff0000ff, 0xff00ff00};
  const std::uint8_t indices[] = {1, 2, 0, 0, 2, 1, 0, 0};  // 2x2 with a line size of 4
  const struct Case {
    const char* name;
    AVSubtitleType type;
    int x, y;
    const char* warning;  // nullptr: painted
  } cases[] = {
      {"fits at the corner", SUBTITLE_BITMAP, 6, 2, nullptr},
      {"one column too far", SUBTITLE_BITMAP, 7, 2, "sub2video: rectangle (7 2 2 2) overflowing 8 4"},
      {"one row too far", SUBTITLE_BITMAP, 0, 3, "sub2video: rectangle (0 3 2 2) overflowing 8 4"},
      {"left of the canvas", SUBTITLE_BITMAP, -1, 0, "sub2video: rectangle (-1 0 2 2) overflowing 8 4"},
      {"text", SUBTITLE_ASS, 0, 0, "sub2video: non-bitmap subtitle"},
  };
  TCustomFFmpeg engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AVSubtitleRect rect{};
    rect.type = c.type;
    rect.x = c.x;
    rect.y = c.y;
    rect.w = 2;
    rect.h = 2;
    rect.data[0] = const_cast<std::uint8_t*>(indices);
    rect.linesize[0] = 4;
    rect.data[1] = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(palette));
    std::vector<std::uint32_t> canvas(kCanvasW * kCanvasH, 0);
    engine.DrawSubtitleRect(reinterpret_cast<std::uint8_t*>(canvas.data()), kCanvasW * 4, kCanvasW, kCanvasH, &rect);
    std::vector<std::uint32_t> expected(kCanvasW * kCanvasH, 0);
    if (c.warning == nullptr) {
      expected[2 * kCanvasW + 6] = palette[1];
      expected[2 * kCanvasW + 7] = palette[2];
      expected[3 * kCanvasW + 6] = palette[2];
      expected[3 * kCanvasW + 7] = palette[1];
    } else {
      EXPECT_TRUE(log_.Has(c.warning));
    }
    EXPECT_EQ(canvas, expected);
  }
}

// The overlay takes the canvas as a second picture stream: only the pixels
// of the rectangle change, and only while the subtitle is shown. The
// canvas is pushed ahead of the pictures by every packet read, so each
// picture leaves the graph while its packet is among the last few read,
// also before the first subtitle and after the last one.
TEST_F(SubtitleTest, BurntSubtitleChangesExactlyItsRectangleAndNeverHoldsThePicturesBack) {
  const FixtureSubtitle late{1250, 500};
  const struct Case {
    const char* name;
    std::vector<FixtureSubtitle> subtitles;
    std::vector<int> shown;  // pictures (10 fps) inside a display time
  } cases[] = {
      {"track starts late", {late}, {13, 14, 15, 16, 17}},
      {"track starts with the video", {{0, 250}, late}, {0, 1, 2, 13, 14, 15, 16, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = BitmapInput(c.subtitles);
    const ConversionResult plain_run = RunConversion({{"", input}}, std::string("-map 0:v ") + kRawGray, Path("plain"));
    ASSERT_TRUE(plain_run.finished) << plain_run.message;

    // Two decoder threads: the first subtitle, at 0, is decoded before the
    // first picture and waits in the queue for the graph.
    TCustomFFmpeg engine;
    std::vector<std::int64_t> packets_read;
    engine.FEvents.FOnOutputFrameHook = [&](TCustomFFmpeg*, THookPicture*, AVPixelFormat, int, int, int, std::int64_t) {
      packets_read.push_back(engine.FRec.Finput_streams[0]->nb_packets);
    };
    const ConversionResult burnt_run =
        RunConversion(engine, {{"-threads 2", input}},
                      std::string("-filter_complex \"[0:v][0:s]overlay\" -sn ") + kRawGray, Path("burnt"));
    ASSERT_TRUE(burnt_run.finished) << burnt_run.message;

    const std::vector<std::string> plain = GrayFrames(Path("plain"));
    const std::vector<std::string> burnt = GrayFrames(Path("burnt"));
    ASSERT_EQ(plain.size(), 20u);
    ASSERT_EQ(burnt.size(), 20u);
    ASSERT_EQ(packets_read.size(), 20u);
    std::string shown_rect;  // the rectangle as the first shown picture has it
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      const FixtureSubtitle& r = late;  // every subtitle has the same rectangle
      int outside_changed = 0;
      int inside_changed = 0;
      std::string rect;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const size_t at = static_cast<size_t>(y * kWidth + x);
          const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
          const bool changed = plain[static_cast<size_t>(i)][at] != burnt[static_cast<size_t>(i)][at];
          if (inside) rect += burnt[static_cast<size_t>(i)][at];
          (inside ? inside_changed : outside_changed) += changed ? 1 : 0;
        }
      }
      EXPECT_EQ(outside_changed, 0);
      if (std::find(c.shown.begin(), c.shown.end(), i) != c.shown.end()) {
        // Opaque: the same rectangle over every picture, hiding nearly
        // every pixel below (a few may happen to have its grey already).
        EXPECT_GE(inside_changed, r.w * r.h * 9 / 10);
        if (shown_rect.empty()) shown_rect = rect;
        EXPECT_EQ(rect, shown_rect);
      } else {
        EXPECT_EQ(inside_changed, 0);
      }
      // The decoder's second thread holds one picture back; nothing else
      // may (without the canvas pushes the overlay waits for the first
      // subtitle packet, the 14th).
      EXPECT_LE(packets_read[static_cast<size_t>(i)], i + 4);
    }
  }
}

// Without the option each subtitle keeps its times. With it each one leaves
// when the next is decoded, its end cut at the next start; "two", cut to
// nothing by "three", is dropped; "four" leaves at the end of the stream
// as it is.
TEST_F(SubtitleTest, SrtConvertsToAssAndFixSubDurationCutsAtTheNextStart) {
  FFLogger().SetLogLevel(llDebug);  // the cuts are reported at debug level
  const std::string input = TextInput();
  const struct Case {
    const char* options;
    std::vector<std::string> dialogues;
  } cases[] = {
      {"",
       {"Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,one",
        "Dialogue: 0,0:00:02.50,0:00:03.00,Default,,0,0,0,,two",
        "Dialogue: 0,0:00:02.50,0:00:03.50,Default,,0,0,0,,three",
        "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,four"}},
      {"-fix_sub_duration",
       {"Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,one",
        "Dialogue: 0,0:00:02.50,0:00:03.50,Default,,0,0,0,,three",
        "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,four"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string output = Path("out.ass");
    const ConversionResult run = RunConversion({{c.options, input}}, "", output);
    ASSERT_TRUE(run.finished) << run.message;
    EXPECT_EQ(Dialogues(output), c.dialogues);
  }
  EXPECT_TRUE(log_.Has("Subtitle duration reduced from 3000 to 1500"));
  EXPECT_TRUE(log_.Has("Subtitle duration reduced from 500 to 0, dropping it"));
}

TEST_F(SubtitleTest, TextAndBitmapSubtitlesDoNotConvertIntoEachOther) {
  const std::string bitmap = BitmapInput({{250, 500}});
  const std::string text = TextInput();
  const struct Case {
    const char* name;
    std::string input;
    const char* options;
    const char* output;
  } cases[] = {
      {"bitmap to text", bitmap, "-map 0:s -c:s subrip", "out.srt"},
      {"text to bitmap", text, "-c:s dvdsub", "out.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConversionResult run = RunConversion({{"", c.input}}, c.options, Path(c.output));
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(log_.Has("Error initializing output stream 0:0 -- Subtitle encoding currently only possible from "
                         "text to text or bitmap to bitmap"));
  }
}

// Copy keeps every packet as it is; dvdsub encodes each subtitle into one
// packet at its start, DVB into a drawing packet and a clearing one at its
// end.
TEST_F(SubtitleTest, BitmapSubtitlesAreCopiedOrEncodedAsBitmaps) {
  const std::string input = BitmapInput({{250, 500}, {1250, 400}});
  const std::vector<SubtitlePacket> source = ReadSubtitlePackets(input);
  ASSERT_EQ(source.size(), 2u);

  const ConversionResult copy = RunConversion({{"", input}}, "-map 0:s -c:s copy", Path("copy.mkv"));
  ASSERT_TRUE(copy.finished) << copy.message;
  const std::vector<SubtitlePacket> copied = ReadSubtitlePackets(Path("copy.mkv"));
  ASSERT_EQ(copied.size(), source.size());
  for (size_t i = 0; i < copied.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copied[i].pts_ms, source[i].pts_ms);
    EXPECT_EQ(copied[i].duration_ms, source[i].duration_ms);
    EXPECT_EQ(copied[i].data, source[i].data);
  }

  const struct Case {
    const char* codec;
    std::vector<std::int64_t> pts_ms;
  } cases[] = {
      {"dvdsub", {250, 1250}},
      {"dvbsub", {250, 750, 1250, 1650}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    const std::string output = Path(std::string(c.codec) + ".mkv");
    const ConversionResult run = RunConversion({{"", input}}, std::string("-map 0:s -c:s ") + c.codec, output);
    ASSERT_TRUE(run.finished) << run.message;
    const std::vector<SubtitlePacket> packets = ReadSubtitlePackets(output);
    ASSERT_EQ(packets.size(), c.pts_ms.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      // dvdsub keeps display times in steps of 1024/90 ms.
      EXPECT_LE(std::llabs(packets[i].pts_ms - c.pts_ms[i]), 12);
      EXPECT_FALSE(packets[i].data.empty());
    }
  }
}

}  // namespace
}  // namespace steadify::testing
