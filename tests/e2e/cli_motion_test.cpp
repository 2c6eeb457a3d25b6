// The planned path's analysis through the tool: pictures of a clip filmed
// along a known sub-pixel path, written losslessly (FFV1, so the codec adds
// no error), decoded by the engine and measured by our estimator; the motion
// file it leaves; and what the planned path does to clips that need little
// or nothing done (a held shot, a smooth pan, a cut).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "cli_fixture.h"
#include "motion/motion_file.h"
#include "motion/synthetic_clip.h"

namespace steadify::testing {
namespace {

namespace mt = motion::testing;
using Strings = std::vector<std::string>;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The clip's pictures as an FFV1 video at 25 fps.
void WriteLossless(const mt::SyntheticClip& clip, const std::string& path) {
  const std::string raw = path + ".gray";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int t = 0; t < clip.frames(); ++t) {
      const mt::GreyImage frame = clip.Frame(t);
      out.write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
    }
  }
  const std::string size = std::to_string(clip.spec().width) + "x" + std::to_string(clip.spec().height);
  const CliResult made = RunCli({"transcode", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s", size, "-r",
                                 "25", "-i", raw, "-c:v", "ffv1", path});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::filesystem::remove(raw);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class MotionPassTest : public CliTest {};

// What the analysis measures frame to frame against the path the clip was
// filmed along, in the picture's pixels and degrees.
TEST_F(MotionPassTest, AnalyseMeasuresTheFilmedSubPixelPath) {
  mt::ClipSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.camera = mt::ShakyPath(40, 6.0, 1.5, 0.01, 5);
  const mt::SyntheticClip clip(spec);
  const std::string input = dir_ / "filmed.mkv";
  WriteLossless(clip, input);

  const CliResult run = Run({"analyse", input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(FolderNames(dir_.path()), (Strings{"filmed.mkv", "filmed.motion"}));
  ExpectNoTemporaryFiles();
  const motion::MotionFile file = motion::ReadMotionFile(dir_ / "filmed.motion");
  EXPECT_EQ(file.width, kWidth);
  EXPECT_EQ(file.height, kHeight);
  ASSERT_EQ(file.frames.size(), static_cast<size_t>(clip.frames()));
  EXPECT_EQ(file.frames[0].kind, motion::FrameKind::kFirst);
  std::vector<double> corner_px;
  std::vector<double> angle_deg;
  for (int t = 1; t < clip.frames(); ++t) {
    const motion::FrameEstimate& frame = file.frames[static_cast<size_t>(t)];
    SCOPED_TRACE("frame " + std::to_string(t));
    ASSERT_EQ(frame.kind, motion::FrameKind::kMeasured);
    EXPECT_EQ(frame.pts_us, t * 40000);
    EXPECT_GT(frame.confidence, 0.5);
    corner_px.push_back(mt::CornerError(frame.to_previous, clip.TrueMotion(t), kWidth, kHeight));
    angle_deg.push_back(std::abs(mt::AngleOf(frame.to_previous) - mt::AngleOf(clip.TrueMotion(t))) * 180 / M_PI);
  }
  EXPECT_LT(Median(corner_px), 0.05);
  EXPECT_LT(Median(angle_deg), 0.01);
}

// The frame-to-frame rotation jitter of a motion file, in degrees: each
// measured frame's turn against the mean turn of the 9 frames around it.
double RotationJitterDeg(const motion::MotionFile& file) {
  std::vector<double> turns;
  for (const motion::FrameEstimate& frame : file.frames) {
    if (frame.kind == motion::FrameKind::kMeasured) turns.push_back(mt::AngleOf(frame.to_previous) * 180 / M_PI);
  }
  double sum = 0;
  const auto n = static_cast<std::ptrdiff_t>(turns.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double mean = 0;
    int count = 0;
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - 4); j <= std::min(n - 1, i + 4); ++j, ++count) {
      mean += turns[static_cast<size_t>(j)];
    }
    sum += std::abs(turns[static_cast<size_t>(i)] - mean / count);
  }
  return n > 0 ? sum / static_cast<double>(n) : 0;
}

// Clips that need little or nothing done come out no less steady than they
// went in, by the report's measure and by their rotation; a cut starts a
// new segment there.
TEST_F(MotionPassTest, ThePlannedPathDoesNoHarm) {
  struct Case {
    const char* name;
    std::vector<motion::Similarity> camera;
    int cut_at;  // the second scene's first frame; 0: none
  };
  std::vector<motion::Similarity> held(50);
  std::vector<motion::Similarity> pan;
  for (int t = 0; t < 50; ++t) pan.push_back(mt::FromAngleScale(0.0004 * t, 1, 1.3 * t, 0.2 * t));
  const Case cases[] = {{"held", held, 0}, {"pan", pan, 0}, {"cut", pan, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mt::ClipSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.noise_sigma = 1.5;
    spec.camera = c.camera;
    mt::SyntheticClip first(spec);
    spec.scene_seed = 9;
    mt::SyntheticClip second(spec);
    // The clip: the first scene, from the cut on the second one.
    const std::string input = dir_ / (std::string(c.name) + ".mkv");
    {
      const std::string raw = input + ".gray";
      std::ofstream out(raw, std::ios::binary);
      for (int t = 0; t < first.frames(); ++t) {
        const mt::GreyImage frame = (c.cut_at > 0 && t >= c.cut_at ? second : first).Frame(t);
        out.write(reinterpret_cast<const char*>(frame.pixels.data()),
                  static_cast<std::streamsize>(frame.pixels.size()));
      }
      out.close();
      const CliResult made = RunCli({"transcode", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "640x360",
                                     "-r", "25", "-i", raw, "-vf", "format=yuv420p", "-c:v", "ffv1", input});
      ASSERT_EQ(made.exit_code, 0) << made.err;
      std::filesystem::remove(raw);
    }
    const std::string result = dir_ / (std::string(c.name) + "_steadify.mkv");
    const CliResult run = Run({"stabilize", "--report", "--json", input});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LE(JsonNumber(run.out, "sway_after_px"), JsonNumber(run.out, "sway_before_px") + 0.05) << run.out;
    EXPECT_LE(JsonNumber(run.out, "shake_after_px"), JsonNumber(run.out, "shake_before_px") + 0.05) << run.out;
    const std::string starts = c.cut_at > 0 ? "[0, " + std::to_string(c.cut_at) + "]" : "[0]";
    EXPECT_NE(run.out.find("\"segment_starts\": " + starts), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"unmeasured_frames\": []"), std::string::npos) << run.out;

    // No turn the camera did not make (the result is measured through its
    // lossy encode: 0.005° is 0.03 px at the corners).
    ASSERT_EQ(Run({"analyse", input}).exit_code, 0);
    ASSERT_EQ(Run({"analyse", result}).exit_code, 0);
    const motion::MotionFile before = motion::ReadMotionFile(dir_ / (std::string(c.name) + ".motion"));
    const motion::MotionFile after = motion::ReadMotionFile(dir_ / (std::string(c.name) + "_steadify.motion"));
    EXPECT_LE(RotationJitterDeg(after), RotationJitterDeg(before) + 0.005);
    if (c.cut_at > 0) {
      EXPECT_EQ(before.frames[static_cast<size_t>(c.cut_at)].kind, motion::FrameKind::kCut);
      EXPECT_EQ(after.frames[static_cast<size_t>(c.cut_at)].kind, motion::FrameKind::kCut);
    }
  }
}

// The report measures input and result frame to frame whatever the camera
// mode, so a tripod's report and plot work on either path.
TEST_F(MotionPassTest, ATripodsReportAndPlotWorkOnBothPaths) {
  const std::string input = Clip("clip.mp4");
  for (const char* path : {"smooth", "classic"}) {
    SCOPED_TRACE(path);
    const std::string plot = dir_ / (std::string(path) + ".svg");
    const CliResult run = Run({"stabilize", "--path", path, "--tripod", "--json", "--plot", plot, "--overwrite", input});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LT(JsonNumber(run.out, "sway_after_px"), JsonNumber(run.out, "sway_before_px")) << run.out;
    EXPECT_TRUE(std::filesystem::exists(plot));
  }
  ExpectNoTemporaryFiles();
}

// "process" takes only a whole motion file of the same video.
TEST_F(MotionPassTest, ProcessRefusesAMotionFileItCannotTrust) {
  const std::string input = Clip("clip.mp4");
  ASSERT_EQ(Run({"analyse", input}).exit_code, 0);
  const std::string motion = dir_ / "clip.motion";
  const std::string good = FileBytes(motion);
  const std::string other = dir_ / "other.mp4";
  WriteFilmedClip(other, FilmedPath::Walk, 1);
  ASSERT_EQ(Run({"analyse", other}).exit_code, 0);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"cut off", good.substr(0, good.size() * 2 / 3), "cut off"},
      {"another video", FileBytes(dir_ / "other.motion"), "was measured on a 1280x720 picture, but the video's is 320x240"},
      {"not a motion file", "VID.STAB 1\n", "not a Steadify motion file"},
      {"missing", "", "no motion file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(motion);
    if (!c.bytes.empty()) WriteBytes(motion, c.bytes);
    const CliResult run = Run({"process", input});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "clip_steadify.mp4"));
  }
  std::filesystem::remove(motion);
  WriteBytes(motion, good);
  const CliResult run = Run({"process", input});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(FolderNames(dir_.path()),
            (Strings{"clip.motion", "clip.mp4", "clip_steadify.mp4", "other.motion", "other.mp4"}));
  // --remove-trf deletes the motion file once the result is in place.
  ASSERT_EQ(Run({"process", "--remove-trf", "-o", dir_ / "again.mp4", input}).exit_code, 0);
  EXPECT_EQ(FolderNames(dir_.path()),
            (Strings{"again.mp4", "clip.mp4", "clip_steadify.mp4", "other.motion", "other.mp4"}));
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace steadify::testing
