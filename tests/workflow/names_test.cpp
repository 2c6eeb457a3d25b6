// File names, option strings and the escaping of the transforms path
// through the engine's own option parser and the library's graph parser.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../loader/temp_dir.h"
#include "component/encoder.h"
#include "component/task.h"
#include "options/option_parser.h"
#include "runtime/av_holders.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "workflow/stab_names.h"
#include "workflow/stab_passes.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace steadify {
namespace {

// Each path is split once into base and extension, and the three derived names are built from
// those parts. "/v/a.b.mkv" splits into "/v/a.b" and ".mkv", so its transforms file is
// "/v/a.b.trf" and its outputs are "/v/a.b_dfix.mkv" and "/v/a.b_steadify.mkv".
TEST(StabNames, FileNamesFollowTheLastDotOfTheFileName) {
  struct Case {
    const char* path;
    const char* base;
    const char* ext;
  };
  const Case cases[] = {
      {"/v/a.mp4", "/v/a", ".mp4"},
      {"/v/a.b.mkv", "/v/a.b", ".mkv"},
      {"/v/a", "/v/a", ""},                   // no extension
      {"/v.d/a", "/v.d/a", ""},               // a dot in a folder's name only
      {"/v.d/a.avi", "/v.d/a", ".avi"},
      {"/v/.clip", "/v/.clip", ""},           // a hidden file's leading dot
      {"/v/a\\b.mp4", "/v/a\\b", ".mp4"},     // "\" is part of the name
      {"clip.flv", "clip", ".flv"},
      {"/v/a.", "/v/a", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TStabFileNames n = StabFileNames(c.path);
    EXPECT_EQ(n.input, c.path);
    EXPECT_EQ(n.base, c.base);
    EXPECT_EQ(n.ext, c.ext);
    // The transforms name drops the input's extension, while both videos keep it; a path without
    // one gets outputs without one, such as "/v/a_dfix".
    EXPECT_EQ(n.transforms, std::string(c.base) + ".trf");
    EXPECT_EQ(n.pass1_output, std::string(c.base) + "_dfix" + c.ext);
    EXPECT_EQ(n.pass2_output, std::string(c.base) + "_steadify" + c.ext);
  }
}

TEST(StabNames, OptionStrings) {
  // The safety text is taken from its own function, so these expectations pin where it stands in
  // the chain, not what it says. It ends without a comma, which is added here to join the next
  // filter.
  const std::string safety = StabSafetySteps() + ",";
  TStabSettings s;
  EXPECT_EQ(Pass1Options(s, "/v/a.trf"),
            "-vf " + safety + "vidstabdetect=shakiness=5:accuracy=15:show=0:result=\"/v/a.trf\"");
  EXPECT_EQ(Pass2Options(s, "/v/a.trf"),
            "-vf " + safety + "vidstabtransform=smoothing=10:input=\"/v/a.trf\",unsharp=5:5:0.8:3:3:0.4");
  EXPECT_EQ(Pass1OutputName(StabFileNames("/v/a.mp4"), s), "/v/a_dfix.mp4");

  // Every field now leaves its default, which brings out the optional parts: tripod in both
  // passes, zoom, optzoom and crop in pass 2 only. With defaults none of them is written.
  s.shakiness = 10;
  s.accuracy = 1;
  s.smoothing = 0;
  s.tripod = true;
  s.zoom = -2.5;
  s.optzoom = TOptZoom::Adaptive;
  s.crop = TCropMode::Black;
  s.analyse_only_null_output = true;
  EXPECT_EQ(Pass1Options(s, "/t"),
            "-an -f null -vf " + safety + "vidstabdetect=shakiness=10:accuracy=1:tripod=1:show=0:result=\"/t\"");
  EXPECT_EQ(Pass2Options(s, "/t"), "-vf " + safety +
                                       "vidstabtransform=smoothing=0:tripod=1:zoom=-2.5:optzoom=2:crop=black:input="
                                       "\"/t\",unsharp=5:5:0.8:3:3:0.4");
  // With the null output, only the difference from the ordinary pass 1 name is pinned, not the
  // name used instead.
  EXPECT_NE(Pass1OutputName(StabFileNames("/v/a.mp4"), s), "/v/a_dfix.mp4");
}

TEST(StabNames, ReducedAnalysisAndPlannedCorrection) {
  const std::string safety = StabSafetySteps();
  TStabSettings s;
  s.analysis_width = 960;
  // analysis_width alone changes nothing: the caller passes the scaled size.
  EXPECT_EQ(Pass1Options(s, "/t"), Pass1Options({}, "/t"));
  // A scaled size puts the safety steps in twice, before and after the scale filter, so
  // vidstabdetect again gets a picture that has passed them.
  EXPECT_EQ(Pass1Options(s, "/t", {960, 540}),
            "-vf " + safety + ",scale=w=960:h=540:flags=area," + safety +
                ",vidstabdetect=shakiness=5:accuracy=15:show=0:result=\"/t\"");

  s = {};
  // A planned zoom switches pass 2 to relative=0 with smoothing=0 and optzoom=0. The smoothing of
  // 30 and the tripod set below must leave no trace in the text, while crop still does.
  s.planned_zoom = 5;
  s.smoothing = 30;  // unused by a planned path
  s.tripod = true;
  s.crop = TCropMode::Black;
  EXPECT_EQ(Pass2Options(s, "/p"), "-vf " + safety +
                                       ",vidstabtransform=relative=0:smoothing=0:optzoom=0:zoom=5:crop=black:input="
                                       "\"/p\",unsharp=5:5:0.8:3:3:0.4");
  s.planned_zoom = 10.0 / 3;
  s.crop = TCropMode::Keep;
  // The fraction is written with six decimals, whereas 5 above stays "5". Because "input=" must
  // follow the zoom directly, the search also proves that Keep writes no crop option.
  EXPECT_NE(Pass2Options(s, "/p").find("optzoom=0:zoom=3.333333:input="), std::string::npos);
}

// The height follows the width's scale and goes to the nearest even number: 1920 * 960 / 1080 is
// 1706.67, giving 1706, and the tie at 405 goes up to 406. For 4000x2 the scaled height is 0.48,
// which is raised to 2.
TEST(StabNames, AnalysisSizeKeepsEvenSidesAndTheAspect) {
  struct Case {
    TPictureSize size;
    int max_width;
    TPictureSize analysed;
  };
  const Case cases[] = {
      {{1920, 1080}, 960, {960, 540}},
      {{3840, 2160}, 960, {960, 540}},
      {{1280, 720}, 960, {960, 540}},
      {{2560, 1080}, 960, {960, 406}},   // 405 rounds to even
      {{1080, 1920}, 960, {960, 1706}},  // portrait: the width is what is bounded
      {{960, 540}, 960, {960, 540}},     // not wider: as it is
      {{640, 480}, 960, {640, 480}},
      {{1920, 1080}, 0, {1920, 1080}},   // 0: the full picture
      {{1920, 1080}, 961, {960, 540}},   // odd widths round down
      {{4000, 2}, 960, {960, 2}},        // never below 2 rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " at " +
                 std::to_string(c.max_width));
    const TPictureSize got = AnalysisSize(c.size, c.max_width);
    EXPECT_EQ(got.width, c.analysed.width);
    EXPECT_EQ(got.height, c.analysed.height);
  }
}

TEST(StabNames, SettingsRanges) {
  EXPECT_EQ(CheckStabSettings({}), "");
  TStabSettings s;
  s.shakiness = 11;
  EXPECT_EQ(CheckStabSettings(s), "shakiness must be 1..10, not 11");
  // Resetting before each case leaves one wrong field at a time, so the message can only be about
  // that field.
  s = {};
  s.accuracy = 0;
  EXPECT_EQ(CheckStabSettings(s), "accuracy must be 1..15, not 0");
  s = {};
  s.smoothing = 101;
  EXPECT_EQ(CheckStabSettings(s), "smoothing must be 0..100, not 101");
  s = {};
  s.zoom = 100.5;
  EXPECT_NE(CheckStabSettings(s), "");
}

// The position is a percentage held within 0..100: 12 of 10 gives 100 and -1 of 10 gives 0. A
// total of zero or less gives no value at all, which is different from position 0.
TEST(StabNames, ProgressPositionRoundsHalfToEvenAndKeepsTheBarWithoutATotal) {
  struct Case {
    std::int64_t current, total;
    std::optional<int> position;
  };
  const Case cases[] = {
      {1, 2, 50},      {25, 200, 12},  // 12.5 -> 12
      {35, 200, 18},                   // 17.5 -> 18
      {1, 3, 33},      {2, 3, 67},     {0, 10, 0},   {10, 10, 100},
      {12, 10, 100},   {-1, 10, 0},    {5, 0, std::nullopt}, {5, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + "/" + std::to_string(c.total));
    TProgressInfo info;
    info.CurrentDuration = c.current;
    info.TotalDuration = c.total;
    EXPECT_EQ(ProgressPosition(info), c.position);
  }
}

// The text of option `name` of the first filter called `filter` in a graph
// the library parses from `graph_text`; nothing when the graph is refused.
std::optional<std::string> FilterOptionOf(const std::string& graph_text, const char* filter, const char* name) {
  AVFilterGraphPtr graph(ff::avfilter_graph_alloc());
  AVFilterInOut* raw_inputs = nullptr;
  AVFilterInOut* raw_outputs = nullptr;
  const int ret = ff::avfilter_graph_parse2(graph.get(), graph_text.c_str(), &raw_inputs, &raw_outputs);
  // The parser hands over its lists of unconnected pads, which the caller must free. The holders
  // take them before the result is checked, so the early return releases them too.
  AVFilterInOutPtr inputs(raw_inputs);
  AVFilterInOutPtr outputs(raw_outputs);
  if (ret < 0) return std::nullopt;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    if (std::string(graph->filters[i]->filter->name) != filter) continue;
    std::uint8_t* value = nullptr;
    // The option belongs to the filter's private data, a child object of the filter context, so
    // without the child search flag it would not be found.
    if (ff::av_opt_get(graph->filters[i], name, AV_OPT_SEARCH_CHILDREN, &value) < 0) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    // av_opt_get allocates the text for its caller; it is freed here once the string has its own
    // copy.
    ff::av_free(value);
    return text;
  }
  return std::nullopt;
}

// Every legal path reads back exactly: through the engine's option parser
// (SetOutput keeps the -vf text it parsed) and the library's graph parser.
TEST(StabNames, TransformsPathReadsBackExactlyThroughBothParsers) {
  // The library functions called through ff need the libraries loaded first.
  EnsureLibrariesLoaded();
  testing::TempDir dir;
  const std::string weird[] = {
      "/v/plain.trf",
      "/v/with blank.trf",
      "/v/quote'single.trf",
      "/v/quote\"double.trf",
      "/v/colon:c.trf",
      "/v/comma,c.trf",
      "/v/semi;c.trf",
      "/v/[brackets].trf",
      "/v/back\\slash.trf",
      "/v/back\\\"slash-quote.trf",
      "/v/trailing-backslash\\",
      "/v/percent%d%%.trf",
      "/v/视频 文件.trf",
      "/v/no-extension",
      "/v.dotted/folder/a.trf",
      " leading and trailing blanks ",
      "/v/tab\tand\nnewline.trf",
      "/v/all '\" : , ; [ ] \\ % 中.trf",
      "/v/eq=sign=.trf",
  };
  for (const std::string& path : weird) {
    SCOPED_TRACE(path);
    // Pass 1 writes the path as vidstabdetect's result and pass 2 as vidstabtransform's input, so
    // both texts are checked for each path.
    for (const int pass : {1, 2}) {
      const std::string options = pass == 1 ? Pass1Options({}, path) : Pass2Options({}, path);
      // A fresh encoder for each combination keeps tasks from piling up. It is never started, so
      // nothing is converted.
      TFFEncoder encoder;
      const int task = encoder.AddTask("testsrc2=s=64x48:d=0.2", "-f lavfi");
      ASSERT_GE(task, 0) << encoder.LastErrMsg();
      ASSERT_EQ(encoder.SetOutput(task, dir / "out.nut", options), 0) << encoder.LastErrMsg();
      // This is the filter text left after the option parser has taken its share of the quoting,
      // so the graph parser below works on real output of the first parser.
      const std::string graph_text = encoder.FFmpegs(task)->Records().Foutput_streams.at(0)->avfilter;
      // A refused graph or an absent filter returns an empty optional, which never equals the
      // path, so those cases fail here as well.
      EXPECT_EQ(FilterOptionOf(graph_text, pass == 1 ? "vidstabdetect" : "vidstabtransform",
                               pass == 1 ? "result" : "input"),
                path);
    }
  }
}

}  // namespace
}  // namespace steadify
