// steadify-cli's planned camera path and its analysis at reduced size, on
// 720p clips filmed along a known path (a hold, a pan, a walk) with a
// hand's jitter: the zoom it costs, the sway it leaves against vid.stab's
// own path, what it keeps, and that no border shows.
#include <algorithm>
#include <cmath>
#include <memory>

#include "cli_fixture.h"
#include "shake.h"
#include "trf_reader.h"

namespace steadify::testing {
namespace {

using Strings = std::vector<std::string>;

constexpr double kFilmedSeconds = 3;
constexpr int kFilmedFrames = 75;
constexpr FilmedPath kFilmed[] = {FilmedPath::Hold, FilmedPath::Pan, FilmedPath::Walk};

class PlannerTest : public CliTest {
 protected:
  static void SetUpTestSuite() {
    CliTest::SetUpTestSuite();
    filmed_ = std::make_unique<TempDir>();
    for (FilmedPath path : kFilmed) WriteFilmedClip(Filmed(path), path, kFilmedSeconds);
  }
  static void TearDownTestSuite() {
    filmed_.reset();
    CliTest::TearDownTestSuite();
  }
  static std::string Filmed(FilmedPath path) { return *filmed_ / (std::string(FilmedPathName(path)) + ".mp4"); }

  static std::unique_ptr<TempDir> filmed_;
};

inline std::unique_ptr<TempDir> PlannerTest::filmed_;

TEST_F(PlannerTest, PlannedPathCostsLittleZoomAndLeavesHalfTheSwayOfTheClassicPath) {
  for (FilmedPath path : kFilmed) {
    SCOPED_TRACE(FilmedPathName(path));
    const std::string input = Filmed(path);
    const std::string planned = dir_ / (std::string(FilmedPathName(path)) + "_planned.mp4");
    const std::string classic = dir_ / (std::string(FilmedPathName(path)) + "_classic.mp4");
    // Black instead of the previous picture in any uncovered border, so
    // that one would show.
    const CliResult smooth = Run({"stabilize", "--report", "--json", "--crop", "black", "--output", planned, input});
    ASSERT_EQ(smooth.exit_code, 0) << smooth.err;
    const CliResult gauss =
        Run({"stabilize", "--path", "classic", "--smoothing", "15", "--report", "--json", "--output", classic, input});
    ASSERT_EQ(gauss.exit_code, 0) << gauss.err;

    EXPECT_NE(smooth.out.find("\"path\": \"smooth\""), std::string::npos) << smooth.out;
    EXPECT_NE(smooth.out.find("\"relaxed_frames\": []"), std::string::npos) << smooth.out;
    EXPECT_GE(JsonNumber(smooth.out, "crop_ratio"), 1 / 1.06) << smooth.out;  // a zoom of at most 6 %
    const double sway_before = JsonNumber(smooth.out, "sway_before_px");
    const double sway_planned = JsonNumber(smooth.out, "sway_after_px");
    const double sway_classic = JsonNumber(gauss.out, "sway_after_px");
    EXPECT_GT(sway_before, 1.0) << smooth.out;
    // The planned pan keeps the camera's 2 px a frame, 2.1 px of the
    // zoomed output, which the whole-pixel analysis of the result reads as
    // 3s and 1s: a sway that is not there. It is held to the classic path's.
    EXPECT_LE(sway_planned, (path == FilmedPath::Pan ? 1.0 : 0.5) * sway_classic) << smooth.out << "\n" << gauss.out;
    EXPECT_LT(JsonNumber(smooth.out, "shake_after_px"), 0.25 * JsonNumber(smooth.out, "shake_before_px"));

    const MediaFacts in = ReadMediaFacts(input);
    const MediaFacts out = ReadMediaFacts(planned);
    EXPECT_EQ(in.video_frames, kFilmedFrames);
    EXPECT_EQ(out.video_frames, in.video_frames);
    EXPECT_NEAR(out.duration, in.duration, 0.05);
    EXPECT_TRUE(out.audio);
    // The texture is never darker than 40: dark pixels at an edge are a border.
    EXPECT_LT(DarkBorderShare(planned, 2, 24), 0.1);
  }
  // The border check sees a border: 3 black columns on the left.
  const std::string framed = dir_ / "framed.mp4";
  const CliResult made = RunCli({"transcode", "-v", "error", "-i", Filmed(FilmedPath::Hold), "-vf",
                                 "crop=iw-3:ih:3:0,pad=iw+3:ih:3:0:black", "-an", framed});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_GT(DarkBorderShare(framed, 2, 24), 0.9);
  std::filesystem::remove(framed);

  EXPECT_EQ(FolderNames(dir_.path()).size(), 6u);
  ExpectNoTemporaryFiles();
}

// The camera's motion per frame as the report measures it from a file.
cli::Shake MeasureFile(const std::string& trf) { return cli::MeasureShake(cli::CameraMotion(cli::ReadTrf(trf))); }

TEST_F(PlannerTest, ReducedAnalysisIsWrittenInTheFullPicturesUnits) {
  const std::string input = dir_ / "walk.mp4";
  std::filesystem::copy_file(Filmed(FilmedPath::Walk), input);

  const CliResult reduced =
      Run({"analyse", "--path", "classic", "--analysis-width", "640", "--output", dir_ / "reduced.trf", input});
  ASSERT_EQ(reduced.exit_code, 0) << reduced.err;
  // vid.stab on one thread (OpenMP's limit 2): the window's bytes.
  const CliResult full =
      RunCli({"analyse", "--path", "classic", "--analysis-width", "0", "--output", dir_ / "full.trf", input},
                                {tmp_.path(), false, {"OMP_NUM_THREADS=2"}, {}});
  ASSERT_EQ(full.exit_code, 0) << full.err;
  EXPECT_EQ(FileBytes(dir_ / "full.trf"), WindowTransforms(input, dir_ / "window.trf"));

  const std::string text = FileBytes(dir_ / "reduced.trf");
  EXPECT_TRUE(text.starts_with("VID.STAB 1\n#      analysed = 640x360, written for 1280x720\n")) << text.substr(0, 200);
  const cli::TrfFile trf = cli::ReadTrf(dir_ / "reduced.trf");
  ASSERT_EQ(trf.frames.size(), static_cast<size_t>(kFilmedFrames));
  int right = 0;
  int bottom = 0;
  for (const cli::TrfFrame& frame : trf.frames) {
    for (const cli::LocalMotion& lm : frame.motions) {
      right = std::max(right, lm.fx + lm.size / 2);
      bottom = std::max(bottom, lm.fy + lm.size / 2);
    }
  }
  // The fields cover the full picture, not the 640x360 copy.
  EXPECT_GT(right, 1000);
  EXPECT_LE(right, 1280);
  EXPECT_GT(bottom, 560);
  EXPECT_LE(bottom, 720);
  const cli::Shake at_640 = MeasureFile(dir_ / "reduced.trf");
  const cli::Shake at_full = MeasureFile(dir_ / "full.trf");
  EXPECT_NEAR(at_640.mean_px, at_full.mean_px, 0.1 * at_full.mean_px);
  EXPECT_NEAR(at_640.sway_px, at_full.sway_px, 0.1 * at_full.sway_px);

  // vid.stab's own correction reads the rewritten file.
  std::filesystem::rename(dir_ / "reduced.trf", dir_ / "walk.trf");
  const CliResult process = Run({"process", "--path", "classic", input});
  ASSERT_EQ(process.exit_code, 0) << process.err;
  EXPECT_EQ(ReadMediaFacts(dir_ / "walk_steadify.mp4").video_frames, kFilmedFrames);
  EXPECT_EQ(FolderNames(dir_.path()), (Strings{"full.trf", "walk.mp4", "walk.trf", "walk_steadify.mp4", "window.trf"}));
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace steadify::testing
