// Damaged and unusual inputs through `steadify-cli transcode` and
// `steadify-cli stabilize`: each run ends in time with either a correct
// result or a message naming the file and the reason (exit code 1); the
// input is never changed and nothing is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "common/damaged_media.h"
#include "corpus_support.h"
#include "../loader/temp_dir.h"
#include "runtime/library_setup.h"

namespace steadify::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 120;

class CorpusRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureLibrariesLoaded(); }
  void SetUp() override {
    fs::create_directories(dir_.path() / "in");
    corpus_ = WriteDamagedCorpus((dir_.path() / "in").string());
  }
  fs::path In() const { return dir_.path() / "in"; }

  TempDir dir_;
  std::vector<CorpusFile> corpus_;
};

// The run failed the way a user can act on: exit code 1 and a line naming
// the file with a reason after it.
void ExpectClearRefusal(const ChildResult& run, const CorpusFile& file) {
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const size_t at = run.err.find(file.name);
  ASSERT_NE(at, std::string::npos) << "the message does not name the file:\n" << run.err;
  const size_t eol = run.err.find('\n', at);
  const std::string rest = run.err.substr(at + file.name.size(), eol == std::string::npos ? eol : eol - at - file.name.size());
  EXPECT_GT(rest.size(), 3u) << "no reason after the name:\n" << run.err;
}

// The output keeps what the input holds: every frame a plain decode of the
// input gives, the length (audio may gain the new encoder's priming, one
// AAC frame), upright pictures, the audio.
// even_size: the command rounds an odd picture size down to even (4:2:0
// encoders need it).
void ExpectFaithfulOutput(const std::string& output, const CorpusFile& file, const MediaFacts& input,
                          bool even_size) {
  const MediaFacts out = ReadMediaFacts(output);
  ASSERT_TRUE(out.opened) << output;
  EXPECT_EQ(out.video, file.video);
  EXPECT_EQ(out.audio, file.audio);
  if (file.video) {
    EXPECT_EQ(out.frames, input.frames);
    if (!file.damaged) {
      EXPECT_EQ(input.frames, file.frames) << "the corpus file lost frames";
      EXPECT_NEAR(out.video_seconds, input.video_seconds, 0.11);
    }
    const bool quarter_turn = std::lround(file.rotation / 90) % 2 != 0;
    const int mask = even_size ? ~1 : ~0;
    EXPECT_EQ(out.width, (quarter_turn ? file.height : file.width) & mask);
    EXPECT_EQ(out.height, (quarter_turn ? file.width : file.height) & mask);
    EXPECT_EQ(out.rotation, 0);
  }
  if (file.audio && !file.damaged) {
    EXPECT_GE(out.audio_seconds, input.audio_seconds - 0.01);
    EXPECT_LE(out.audio_seconds, input.audio_seconds + 0.15);
  }
}

// Runs `args` (the command line for an input and its result) in the
// input's folder for every file of the corpus; `output` names the result a
// run writes for an input; `may_refuse` says which files the command may
// refuse. Checks the promise for each file.
template <class Args, class Output, class MayRefuse>
void RunEachFile(const std::vector<CorpusFile>& corpus, const fs::path& dir, Args args, Output output,
                 MayRefuse may_refuse, bool even_size = false) {
  for (const CorpusFile& file : corpus) {
    SCOPED_TRACE(file.name + ": " + file.what);
    const fs::path input = dir / file.name;
    const std::string before = Bytes(input);
    const MediaFacts facts = ReadMediaFacts(input.string());
    const std::set<std::string> listing = Listing(dir);
    const std::string result = output(file.name);

    const ChildResult run = RunCli(args(file.name, result), dir, kTimeLimitSeconds);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(Bytes(input), before) << "the input was changed";

    std::set<std::string> expected = listing;
    if (run.exit_code == 0) {
      EXPECT_TRUE(file.readable) << "an unreadable file gave a result";
      ExpectFaithfulOutput((dir / result).string(), file, facts, even_size);
      expected.insert(result);
    } else {
      EXPECT_TRUE(may_refuse(file)) << "a sound file was refused:\n" << run.err;
      ExpectClearRefusal(run, file);
    }
    EXPECT_EQ(Listing(dir), expected) << "by-products left behind";
    fs::remove(dir / result);
  }
}

TEST_F(CorpusRun, TranscodeGivesAResultOrNamesTheFileAndReason) {
  RunEachFile(
      corpus_, In(),
      [](const std::string& input, const std::string& output) {
        return std::vector<std::string>{"transcode", "-loglevel", "error", "-i", input, "-c:v", "mpeg4",
                                        "-c:a",      "aac",       "-ac",   "2",  output};
      },
      [](const std::string& input) { return fs::path(input).stem().string() + "_out.mkv"; },
      [](const CorpusFile& file) { return !file.readable || file.damaged; });
}

// The stabiliser's command line for a corpus file and the result it writes.
std::vector<std::string> StabilizeArgs(const std::string& input, const std::string&) { return {"stabilize", input}; }
std::string SteadifiedName(const std::string& input) {
  const fs::path path(input);
  return path.stem().string() + "_steadify" + path.extension().string();
}
// The planned path needs a camera motion to plan from: a single frame has
// none, and pictures smaller than a measuring field give none; the tool
// then says so instead of writing an unchanged copy.
bool StabiliserMayRefuse(const CorpusFile& file) {
  return !file.readable || file.damaged || !file.video || file.frames < 2 || std::min(file.width, file.height) < 32;
}

// A Matroska input whose pictures start 128 ms into the file (its AAC
// track's priming moved the audio to the file's start). Written to .mp4 with
// a constant rate, the first picture is shown from the file's start, so the
// result has one picture more than the input: 11 for 10, in sync with the
// audio. Right, but not "the same frame count", so it stays out of the run.
bool GainsAFrame(const CorpusFile& file) { return file.name == "matroska.mp4"; }

// Both passes, with the container's default encoders; the transforms file
// and the pass-1 by-product must be gone afterwards whatever happened.
TEST_F(CorpusRun, StabilizeGivesAResultOrNamesTheFileAndReason) {
  std::erase_if(corpus_, GainsAFrame);
  RunEachFile(corpus_, In(), StabilizeArgs, SteadifiedName, StabiliserMayRefuse, true);
}

}  // namespace
}  // namespace steadify::testing
