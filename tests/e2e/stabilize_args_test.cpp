// The arguments of stabilize, analyse and process, parsed in-process: each
// option lands in its own setting, and what is not given keeps its default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stabilize_args.h"

namespace steadify::cli {
namespace {

// The words are taken by value because the parser needs pointers to writable characters. Those
// pointers refer to this copy and end with the call, so the list must not change once they are
// collected.
StabArgs Parse(StabMode mode, std::vector<std::string> words) {
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  return ParseStabArgs(mode, args);
}

// Values are given both as the next word and after "=", and "-2.5" must be taken as the value of
// --zoom although it begins with a dash.
TEST(StabArgsTest, EveryClassicOptionSetsItsOwnField) {
  const StabArgs a = Parse(StabMode::Stabilize,
                           {"--shakiness", "3", "--accuracy=7", "--smoothing", "20", "--zoom", "-2.5", "--optzoom", "2",
                            "--crop", "black", "--analysis-width", "0", "--tripod", "--path", "classic", "--jobs", "4",
                            "--report", "--json", "--overwrite", "-o", "out.mp4", "in.mp4"});
  EXPECT_EQ(a.mode, StabMode::Stabilize);
  EXPECT_EQ(a.settings.shakiness, 3);
  EXPECT_EQ(a.settings.accuracy, 7);
  EXPECT_EQ(a.settings.smoothing, 20);
  EXPECT_EQ(a.settings.zoom, -2.5);
  EXPECT_EQ(a.settings.optzoom, TOptZoom::Adaptive);
  EXPECT_EQ(a.settings.crop, TCropMode::Black);
  EXPECT_EQ(a.settings.analysis_width, 0);
  EXPECT_TRUE(a.settings.tripod);
  EXPECT_EQ(a.path, PathMode::Classic);
  EXPECT_EQ(a.jobs, 4);
  EXPECT_TRUE(a.report);
  EXPECT_TRUE(a.json);
  EXPECT_TRUE(a.overwrite);
  // The one switch here that was not given, to show that its neighbours do not set it.
  EXPECT_FALSE(a.remove_transforms);
  EXPECT_EQ(a.output, "out.mp4");
  EXPECT_EQ(a.files, std::vector<std::string>{"in.mp4"});
}

TEST(StabArgsTest, PlannerOptionsAndThePlotThatImpliesTheReport) {
  const StabArgs a = Parse(StabMode::Stabilize, {"--crop-ratio", "0.8", "--plot", "p.svg", "--analysis-width=640",
                                                 "in.mp4"});
  EXPECT_EQ(a.path, PathMode::Smooth);
  EXPECT_EQ(a.crop_ratio, 0.8);
  EXPECT_EQ(a.plot, "p.svg");
  // The words hold no --report; --plot alone turns it on.
  EXPECT_TRUE(a.report);
  EXPECT_EQ(a.settings.analysis_width, 640);
}

TEST(StabArgsTest, DefaultsAndTheEndOfOptions) {
  struct Case {
    StabMode mode;
    std::vector<std::string> words;
    std::vector<std::string> files;
    bool remove_transforms;
  };
  // After "--" each word is a file, so "--json" lands in files and the json switch must stay off.
  // A lone "-" counts as a file too, not as an option.
  const Case cases[] = {
      {StabMode::Stabilize, {"a.mp4", "--", "-b.mp4", "--json"}, {"a.mp4", "-b.mp4", "--json"}, false},
      {StabMode::Analyse, {"-", "a.mp4"}, {"-", "a.mp4"}, false},
      {StabMode::Process, {"--remove-trf", "a.mp4"}, {"a.mp4"}, true},
  };
  // The expected values come from a default-constructed settings object, so changing a default
  // there needs no change here. Only the analysis width is checked against a constant of its own.
  const TStabSettings defaults;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const StabArgs a = Parse(c.mode, c.words);
    EXPECT_EQ(a.files, c.files);
    EXPECT_EQ(a.remove_transforms, c.remove_transforms);
    EXPECT_EQ(a.settings.shakiness, defaults.shakiness);
    EXPECT_EQ(a.settings.accuracy, defaults.accuracy);
    EXPECT_EQ(a.settings.smoothing, defaults.smoothing);
    EXPECT_EQ(a.settings.zoom, defaults.zoom);
    EXPECT_EQ(a.settings.optzoom, defaults.optzoom);
    EXPECT_EQ(a.settings.crop, defaults.crop);
    EXPECT_FALSE(a.settings.tripod);
    EXPECT_EQ(a.settings.analysis_width, kDefaultAnalysisWidth);
    EXPECT_EQ(a.path, PathMode::Smooth);
    EXPECT_EQ(a.crop_ratio, kDefaultCropRatio);
    EXPECT_EQ(a.jobs, 1);
    EXPECT_FALSE(a.report || a.json || a.overwrite);
    EXPECT_TRUE(a.output.empty() && a.plot.empty());
  }
}

}  // namespace
}  // namespace steadify::cli
