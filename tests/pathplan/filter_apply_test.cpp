// The transforms list through the real transform filter: pass 2 run by
// steadify-cli with relative=0:smoothing=0:optzoom=0 and the planner's zoom
// must show, at every output pixel, the input pixel the planned warp names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/cli_runner.h"
#include "pathplan/transform_list.h"

namespace steadify::pathplan {
namespace {

namespace fs = std::filesystem;
using steadify::testing::CliResult;
using steadify::testing::FileBytes;
using steadify::testing::RunCli;

// Must agree with the 160x120 in kTexture: the raw frames have no header, so every pixel offset
// below is computed from these two.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// A still texture without repeats, grey, five frames.
const std::string kTexture = "nullsrc=s=160x120:r=25:d=0.2,geq=lum='mod(X*X*31+Y*Y*17+X*Y*7\\,251)':cb=128:cr=128,"
                             "format=gray";

// Blends the four pixels around (x, y) and does no bounds check, so the caller must keep x within
// 0..158 and y within 0..118. At x = 158 the right-hand neighbour is column 159, the last one.
double Bilinear(const std::string& frames, int frame, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const auto at = [&](int px, int py) {
    // The cast through unsigned char matters where char is signed: a grey level of 200 would
    // otherwise read as -56.
    return static_cast<double>(static_cast<unsigned char>(frames[static_cast<size_t>(frame * kWidth * kHeight + py * kWidth + px)]));
  };
  return at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) + at(x0, y0 + 1) * (1 - fx) * fy +
         at(x0 + 1, y0 + 1) * fx * fy;
}

TEST(FilterApply, TheFilterShowsExactlyThePlannedWarp) {
  const char* tmp = std::getenv("STEADIFY_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "filter_apply_test";
  fs::remove_all(dir);
  fs::create_directories(dir);

  PlanResult plan;
  plan.size = {kWidth, kHeight};
  plan.crop_ratio = 0.9;
  plan.zoom_percent = 10;
  // One warp for each of the five frames (0.2 s at 25 fps): a shift in x, a shift in y, a turn, a
  // scale, and all of them mixed, so a failing frame number tells which part is wrong.
  plan.warps = {Similarity::FromAngleScale(0, 1, 6, 0), Similarity::FromAngleScale(0, 1, 0, -4),
                Similarity::FromAngleScale(0.05, 1, 0, 0), Similarity::FromAngleScale(0, 1.05, 0, 0),
                Similarity::FromAngleScale(-0.03, 0.99, 3.5, 2.25)};
  const fs::path list = dir / "planned.trf";
  WriteTransformListFile(plan, list.string());

  const fs::path in = dir / "in.gray", out = dir / "out.gray";
  // The unfiltered texture goes through the same program and pixel format, so the only difference
  // between the two files is the transform.
  ASSERT_EQ(RunCli({"transcode", "-v", "error", "-y", "-f", "lavfi", "-i", kTexture, "-f", "rawvideo", in}).exit_code, 0);
  const CliResult run = RunCli({"transcode", "-v", "error", "-y", "-f", "lavfi", "-i", kTexture, "-vf",
                                "vidstabtransform=input=" + list.string() +
                                    ":relative=0:smoothing=0:optzoom=0:crop=black:zoom=" + ZoomOption(plan),
                                "-f", "rawvideo", out});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string input = FileBytes(in), output = FileBytes(out);
  // Has to be fatal, since the loops index the output without further checks.
  ASSERT_EQ(output.size(), static_cast<size_t>(5 * kWidth * kHeight));

  const double cx = kWidth / 2, cy = kHeight / 2;
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    double error = 0;
    int compared = 0;
    int black = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Maps an output pixel back to its input position, relative to the centre: crop first,
        // then warp. In frame 0 the pixel (130, 60) is 50 right of the centre, 0.9 * 50 = 45, plus
        // the shift of 6 gives 51, so it shows input pixel (131, 60).
        const Vec2 s = plan.warps[f].Apply({plan.crop_ratio * (x - cx), plan.crop_ratio * (y - cy)});
        const double sx = cx + s.x, sy = cy + s.y;
        const auto shown = static_cast<unsigned char>(output[static_cast<size_t>(f * kWidth * kHeight + y * kWidth + x)]);
        // Counted before the skip below, so pixels at the border are checked for black too.
        if (shown == 0) ++black;
        if (sx < 0 || sy < 0 || sx > kWidth - 2 || sy > kHeight - 2) continue;
        error += std::fabs(shown - Bilinear(input, f, sx, sy));
        ++compared;
      }
    }
    // At least 17280 of the 19200 pixels must count, or the mean error below would say little.
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);
    // Rounding of the filter's fixed-point sampling only (a warp off by one
    // pixel, or turned the other way, errs by tens of grey levels here).
    EXPECT_LT(error / compared, 1.5);
    EXPECT_EQ(black, 0);
  }
  // A failed ASSERT returns before this and leaves the files behind; the remove_all at the top
  // clears them on the next run.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace steadify::pathplan
