// The transforms-file reader and the shake measure on small handwritten
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "json_line.h"
#include "path_plot.h"
#include "shake.h"
#include "loader/temp_dir.h"
#include "trf_reader.h"
#include "trf_scale.h"

namespace steadify::cli {
namespace {

using testing::TempDir;

// As the detection filter writes it: header, comments, an empty first
// frame, entries with negative motions.
constexpr const char* kSmallTrf =
    "VID.STAB 1\n"
    "#      accuracy = 15\n"
    "#     shakiness = 5\n"
    "Frame 1 (List 0 [])\n"
    "Frame 2 (List 3 [(LM -8 -18 158 50 32 0.619210 3.027344),(LM -6 -17 194 50 32 0.407106 3.048828),"
    "(LM 40 30 158 100 32 0.467229 4.500000)])\n"
    "Frame 3 (List 2 [(LM 2 4 140 75 16 0.673039 0.000000),(LM 4 6 178 75 16 0.393641 1.136719)])\n";

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call reads it. Opening truncates, which lets a test write the same path twice and start from
// fresh contents.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened gives an empty string, not an error: the first read fails with a
// count of zero and the loop never runs.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // The last block is usually shorter than the buffer. read() then reports failure although
  // gcount() holds the bytes it got, so the loop tests both. A file of 5000 bytes comes in as
  // 4096, then 904, then 0, which ends it.
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
  return text;
}
// Directory iteration has no defined order, so the names are sorted before a test compares them
// with a fixed list. Subfolders are listed but not entered.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The name given here is the prefix that the expected messages of the malformed cases start with.
TrfFile Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseTrf(in, "t.trf");
}

TEST(TrfReader, ReadsFramesAndEntries) {
  const TrfFile trf = Parse(kSmallTrf);
  EXPECT_EQ(trf.version, 1);
  ASSERT_EQ(trf.frames.size(), 3u);
  EXPECT_EQ(trf.frames[0].number, 1);
  // A frame with an empty list stays in the result, so the position in frames still follows the
  // frame numbers of the file.
  EXPECT_TRUE(trf.frames[0].motions.empty());
  ASSERT_EQ(trf.frames[1].motions.size(), 3u);
  const LocalMotion& lm = trf.frames[1].motions[0];
  EXPECT_EQ(lm.vx, -8);
  EXPECT_EQ(lm.vy, -18);
  EXPECT_EQ(lm.fx, 158);
  EXPECT_EQ(lm.fy, 50);
  EXPECT_EQ(lm.size, 32);
  EXPECT_DOUBLE_EQ(lm.contrast, 0.619210);
  EXPECT_DOUBLE_EQ(lm.match, 3.027344);
  EXPECT_EQ(trf.frames[2].number, 3);
}

// The messages are compared by their beginning only, so "t.trf:2: expected" leaves open what the
// reader says it expected. Lines count from 1 with the header as the first; the empty file reports
// 0 because no line was read.
TEST(TrfReader, RefusesMalformedFilesNamingTheLine) {
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } kCases[] = {
      {"no header", "Frame 1 (List 0 [])\n", "t.trf:1: not a transforms file"},
      {"empty file", "", "t.trf:0: not a transforms file"},
      {"count differs", "VID.STAB 1\nFrame 1 (List 2 [(LM 1 2 3 4 5 0.5 0.5)])\n",
       "t.trf:2: the list announces 2 entries but holds 1"},
      {"short entry", "VID.STAB 1\nFrame 1 (List 1 [(LM 1 2 3 0.5)])\n", "t.trf:2: expected"},
      {"cut off line", "VID.STAB 1\nFrame 1 (List 1 [(LM 1 2 3 4 5 0.5 0.5)\n", "t.trf:2: expected"},
      {"trailing text", "VID.STAB 1\nFrame 1 (List 0 []) x\n", "t.trf:2: unexpected text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      Parse(c.text);
      // Reached only if nothing was thrown. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

TEST(Shake, CameraMotionIsTheMedianOfTheLocalMotions) {
  const auto motion = CameraMotion(Parse(kSmallTrf));
  ASSERT_EQ(motion.size(), 3u);
  // No entries means no measurement, which is kept apart from a measured motion of zero.
  EXPECT_FALSE(motion[0].has_value());
  // The field that tracks something moving (40, 30) does not pull the median.
  ASSERT_TRUE(motion[1].has_value());
  // Sorted, the x values are -8, -6, 40 and the y values -18, -17, 30, so the middle ones are -6
  // and -17. A plain mean would have put x at 26 / 3, about 8.7.
  EXPECT_DOUBLE_EQ(motion[1]->x, -6);
  EXPECT_DOUBLE_EQ(motion[1]->y, -17);
  EXPECT_DOUBLE_EQ(motion[2]->x, 3);  // an even count: the middle two's mean
  EXPECT_DOUBLE_EQ(motion[2]->y, 5);
}

// Spells out the element type, so that a case table can mix Vec2 values and std::nullopt in one
// braced list.
std::vector<std::optional<Vec2>> Series(std::initializer_list<std::optional<Vec2>> values) { return values; }

// In the jolt case the four still frames lie (0.6, 0.8) from the mean, a distance of 1, and the
// jolt lies (2.4, 3.2) from it, a distance of 4. The mean over the five is 8 / 5 = 1.6.
TEST(Shake, MeanJitterAroundTheCentredAverage) {
  const struct {
    const char* name;
    std::vector<std::optional<Vec2>> motion;
    double jitter;
    int measured;
  } kCases[] = {
      {"steady pan", std::vector<std::optional<Vec2>>(20, Vec2{3, -2}), 0, 20},
      {"one frame", Series({Vec2{5, 5}}), 0, 1},
      {"nothing measured", Series({std::nullopt, std::nullopt}), 0, 0},
      // Window 0 0 (3,4) 0 0: every frame sees all five; mean (0.6, 0.8).
      {"one jolt", Series({Vec2{0, 0}, Vec2{0, 0}, Vec2{3, 4}, Vec2{0, 0}, Vec2{0, 0}}), (4 * 1.0 + 4.0) / 5, 5},
      // A missing frame is neither a centre nor part of an average.
      {"gap", Series({Vec2{1, 0}, std::nullopt, Vec2{1, 0}}), 0, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Shake shake = MeasureShake(c.motion);
    EXPECT_NEAR(shake.mean_px, c.jitter, 1e-9);
    EXPECT_EQ(shake.measured_frames, c.measured);
    // The total counts frames without a motion as well: the gap case has 3 frames but 2 measured
    // ones.
    EXPECT_EQ(shake.frames, static_cast<int>(c.motion.size()));
  }
}

TEST(Shake, AlternatingMotionIsAlmostAllJitter) {
  std::vector<std::optional<Vec2>> motion;
  // The series starts and ends on +2. Each nine-frame window holds five values of the centre's
  // sign and four of the other, which leaves one ninth of d as the mean.
  for (int i = 0; i < 31; ++i) motion.push_back(Vec2{i % 2 == 0 ? 2.0 : -2.0, 0});
  // In a full window five frames share the centre's sign: m = d/9 and
  // |d - m| = 16/9; the shorter windows at the ends differ a little.
  const Shake shake = MeasureShake(motion);
  // The tolerance is this wide because the clipped windows at both ends are part of the mean too.
  EXPECT_NEAR(shake.mean_px, 16.0 / 9, 0.1);
  EXPECT_GT(MeasureShake(motion, 9).mean_px, MeasureShake(motion, 1).mean_px);  // window 1: m = d
  // With a window of one frame the average is the frame itself, so no deviation can remain.
  EXPECT_DOUBLE_EQ(MeasureShake(motion, 1).mean_px, 0);
}

TEST(Shake, PathAndReportLine) {
  // The path is the running sum of the motions. A missing frame adds nothing and repeats the
  // position before it, so the positions are (1, 2), (1, 2) and (-2, 3), one for each frame.
  const auto path = CameraPath(Series({Vec2{1, 2}, std::nullopt, Vec2{-3, 1}}));
  ASSERT_EQ(path.size(), 3u);
  EXPECT_DOUBLE_EQ(path[1].x, 1);
  EXPECT_DOUBLE_EQ(path[2].x, -2);
  EXPECT_DOUBLE_EQ(path[2].y, 3);

  // The change is relative to the first value: (0.23 - 4.03) / 4.03 is about -0.943, shown as 94%
  // behind a typographic minus sign.
  EXPECT_EQ(ShakeLine({4.03, 10, 10}, {0.23, 10, 10}), "shake: 4.03 px \u2192 0.23 px (\u221294%)");
  EXPECT_EQ(ShakeLine({1, 10, 10}, {1.5, 10, 10}), "shake: 1.00 px \u2192 1.50 px (+50%)");
  // With a first value of zero there is nothing to divide by, so the line ends without a
  // percentage.
  EXPECT_EQ(ShakeLine({0, 10, 10}, {0, 10, 10}), "shake: 0.00 px \u2192 0.00 px");
}

// The window here shrinks on both sides at once near an end, so its mean stays centred on the
// frame. In the jolt case frame 2 averages positions 0 to 4 and is 1 away from the mean, while the
// jolt itself is 5 - 5 / 9 = 40 / 9 away.
TEST(Shake, SwayIsThePathsDistanceFromItsCentredMean) {
  const std::optional<Vec2> none;
  const struct {
    const char* name;
    std::vector<std::optional<Vec2>> motion;
    double sway;
  } kCases[] = {
      // The window narrows at the ends, so a pan is steady to the last frame.
      {"steady pan", std::vector<std::optional<Vec2>>(30, Vec2{3, -2}), 0},
      {"hold", std::vector<std::optional<Vec2>>(30, Vec2{0, 0}), 0},
      {"nothing measured", Series({none, none, none}), 0},
      // Path 0 0 0 0 5 0 0 0 0: frames 2..6 see the jolt in windows of
      // 5, 7, 9, 7, 5 positions.
      {"one jolt and back", Series({none, Vec2{0, 0}, Vec2{0, 0}, Vec2{0, 0}, Vec2{5, 0}, Vec2{-5, 0}, Vec2{0, 0},
                                    Vec2{0, 0}, Vec2{0, 0}}),
       (1 + 5.0 / 7 + 40.0 / 9 + 5.0 / 7 + 1) / 9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(MeasureShake(c.motion).sway_px, c.sway, 1e-9);
  }
  // A slow wobble: little jitter, much sway; the reverse for a fast one.
  std::vector<std::optional<Vec2>> slow;
  std::vector<std::optional<Vec2>> fast;
  // The slow motions are differences of a sine, so their sum is a path of 10 px amplitude with a
  // period of about 21 frames, moving at most 3 px per frame. The fast path just flips between 2
  // and 0.
  for (int i = 0; i < 100; ++i) {
    slow.push_back(Vec2{10 * (std::sin((i + 1) * 0.3) - std::sin(i * 0.3)), 0});
    fast.push_back(Vec2{i % 2 == 0 ? 2.0 : -2.0, 0});
  }
  EXPECT_GT(MeasureShake(slow).sway_px, 2 * MeasureShake(slow).mean_px);
  // The flipping path stays about 1 px from its mean, whereas its frame-to-frame motion deviates
  // by nearly 16 / 9 px.
  EXPECT_LT(MeasureShake(fast).sway_px, MeasureShake(fast).mean_px);
  // The sway is the fourth value of the braces. The change is -7 / 8, or -87.5%, printed as 88.
  EXPECT_EQ(SwayLine({0, 0, 0, 8.0}, {0, 0, 0, 1.0}), "sway: 8.00 px \u2192 1.00 px (\u221288%)");
}

// A transforms file of a 160x120 copy, brought to 320x240 (x2) and to
// 240x180 (x1.5, rounded).
TEST(TrfScale, RescalesMotionsPositionsAndSizesInPlace) {
  const TempDir dir;
  const std::string path = dir / "a.trf";
  WriteText(path, kSmallTrf);
  RescaleTransformsFile(path, 160, 120, 320, 240);
  const std::string text = ReadText(path);
  EXPECT_TRUE(text.starts_with("VID.STAB 1\n#      analysed = 160x120, written for 320x240\n")) << text;
  const TrfFile trf = ReadTrf(path);
  ASSERT_EQ(trf.frames.size(), 3u);
  EXPECT_TRUE(trf.frames[0].motions.empty());
  const LocalMotion& lm = trf.frames[1].motions[0];
  // Both axes double: the entry -8 -18 158 50 32 becomes -16 -36 316 100 64. Contrast and match
  // are not lengths and keep their values.
  EXPECT_EQ((std::vector<int>{lm.vx, lm.vy, lm.fx, lm.fy, lm.size}), (std::vector<int>{-16, -36, 316, 100, 64}));
  EXPECT_DOUBLE_EQ(lm.contrast, 0.619210);
  EXPECT_DOUBLE_EQ(lm.match, 3.027344);
  EXPECT_EQ(trf.frames[2].number, 3);

  // The first call replaced the file in place, so the original text is written again; otherwise
  // the second factor would apply on top of the first.
  WriteText(path, kSmallTrf);
  RescaleTransformsFile(path, 160, 120, 240, 180);
  const TrfFile rescaled = ReadTrf(path);
  const LocalMotion& odd = rescaled.frames[2].motions[1];
  // The entry 4 6 178 75 16 times 1.5 gives 6, 9, 267, 112.5 and 24, and the half is rounded up to
  // 113.
  EXPECT_EQ((std::vector<int>{odd.vx, odd.vy, odd.fx, odd.fy, odd.size}), (std::vector<int>{6, 9, 267, 113, 24}));
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.trf"}));  // no temporary file left
}

// The list announces two entries and holds one, so reading fails. The contents must then be
// unchanged byte for byte, and neither failure may leave another file in the folder.
TEST(TrfScale, AFileItCannotReadStaysAsItWas) {
  const TempDir dir;
  const std::string path = dir / "bad.trf";
  const std::string broken = "VID.STAB 1\nFrame 1 (List 2 [(LM 1 2 3 4 5 0.1 0.2)])\n";
  WriteText(path, broken);
  EXPECT_THROW(RescaleTransformsFile(path, 160, 120, 320, 240), std::runtime_error);
  EXPECT_EQ(ReadText(path), broken);
  EXPECT_THROW(RescaleTransformsFile(dir / "missing.trf", 160, 120, 320, 240), std::runtime_error);
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"bad.trf"}));
}

TEST(Plot, SvgHoldsBothPathsInBothPanels) {
  const std::vector<Vec2> before = {{0, 0}, {5, -3}, {-2, 4}};
  const std::vector<Vec2> after = {{0, 0}, {1, 0}, {1, 1}};
  const std::string svg = SvgText(PathPlot(before, after, "camera path: a<b>.mp4"));
  EXPECT_TRUE(svg.starts_with("<?xml"));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  size_t curves = 0;
  // Stepping one character past each hit keeps find() from returning the same place again.
  for (size_t at = 0; (at = svg.find("stroke-width=\"1.5\"", at)) != std::string::npos; ++at) ++curves;
  EXPECT_EQ(curves, 4u);  // before and after, for x and for y
  EXPECT_NE(svg.find("camera path: a&lt;b&gt;.mp4"), std::string::npos);
}

// Quote, backslash and control characters are escaped, while characters beyond ASCII are written
// as they are. The number 4.0312 comes out with three decimals.
TEST(Json, EscapesStringsAndWritesNumbers) {
  JsonObject json;
  json.Add("input", "a \"b\"\\c\n\x01 视频");
  json.Add("frames", 75);
  json.Add("px", 4.0312);
  EXPECT_EQ(json.Text(), "{\"input\": \"a \\\"b\\\"\\\\c\\n\\u0001 视频\", \"frames\": 75, \"px\": 4.031}");
  JsonObject frames;
  frames.Add("none", std::vector<int>{});
  frames.Add("some", std::vector<int>{3, 17});
  EXPECT_EQ(frames.Text(), "{\"none\": [], \"some\": [3, 17]}");
}

// Every byte that belongs to no valid UTF-8 character becomes U+FFFD; valid
// characters of every length pass through.
TEST(Json, StringsAreAlwaysValidUtf8) {
  // Each byte of a broken sequence gets its own replacement, so the three overlong bytes give
  // three. After a sequence cut short by a quote, the quote is still read as a character of its
  // own and escaped.
  const struct {
    const char* what;
    std::string text;
    std::string literal;
  } kCases[] = {
      {"two, three and four bytes", "\xc3\xa9\xe6\x8a\x96\xf0\x9f\x8e\xa5", "\"\xc3\xa9\xe6\x8a\x96\xf0\x9f\x8e\xa5\""},
      {"a lone continuation byte", "a\x80" "b", "\"a\\ufffdb\""},
      {"bytes never in UTF-8", "\xc0\xc1\xf5\xff", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"overlong", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
      {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"cut short at the end", "x\xe6\x8a", "\"x\\ufffd\\ufffd\""},
      {"cut short by a quote", "\xe6\"", "\"\\ufffd\\\"\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JsonString(c.text), c.literal);
    EXPECT_TRUE(IsValidUtf8(JsonString(c.text)));
    // A replacement appears in the expected literal exactly when the input is broken, so the one
    // table also checks the validator in both directions.
    EXPECT_EQ(IsValidUtf8(c.text), c.literal.find("ufffd") == std::string::npos);
  }
  JsonObject names;
  names.AddFileName("input", "\xe8\xa7\x86.mp4");
  // A name that is not valid UTF-8 loses information in its text form, so a second member lists
  // its bytes in decimal: 0xff appears as 255 between 97 for "a" and 46 for the dot. The valid
  // name above gets no such member.
  names.AddFileName("output", "a\xff.mp4");
  EXPECT_EQ(names.Text(),
            "{\"input\": \"\xe8\xa7\x86.mp4\", \"output\": \"a\\ufffd.mp4\", \"output_bytes\": [97, 255, 46, 109, 112, 52]}");
}

}  // namespace
}  // namespace steadify::cli
