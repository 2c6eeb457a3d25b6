// The L1 planner on synthetic camera paths: holds, pans and eases under hand
// jitter, the crop kept inside every frame, windows against one whole
// solve, cuts, jumps the crop cannot absorb, and input with nothing to plan.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

#include "pathplan/path_planner.h"
#include "synthetic_motion.h"

namespace steadify::pathplan {
namespace {

using testing::Jitter;
using testing::MotionsFromPath;
using testing::WorstCornerOutside;

constexpr FrameSize kSize{640, 360};

// Camera path: translation (x(t), y(t)) and rotation angle(t).
std::vector<Similarity> Path(int frames, const std::function<double(int)>& x, const std::function<double(int)>& y,
                             const std::function<double(int)>& angle = [](int) { return 0.0; }) {
  std::vector<Similarity> path;
  for (int t = 0; t < frames; ++t) path.push_back(Similarity::FromAngleScale(angle(t), 1, x(t), y(t)));
  return path;
}

// Largest |k-th difference| (k = 1..3) of a path's x and y over frames [from, to).
double MaxDifference(const std::vector<PathPoint>& path, int order, int from, int to) {
  static const std::vector<double> kCoefficients[] = {{}, {-1, 1}, {1, -2, 1}, {-1, 3, -3, 1}};
  double worst = 0;
  for (int t = from; t + order < to; ++t) {
    double dx = 0, dy = 0;
    for (int j = 0; j <= order; ++j) {
      dx += kCoefficients[order][j] * path[t + j].x;
      dy += kCoefficients[order][j] * path[t + j].y;
    }
    worst = std::max({worst, std::fabs(dx), std::fabs(dy)});
  }
  return worst;
}
double MaxDifference(const PlanResult& plan, int order, int from, int to) {
  return MaxDifference(plan.planned_path, order, from, to);
}

TEST(PathPlanner, TurnsJitteredMotionIntoHoldsPansAndEases) {
  const auto smoothstep = [](int t) {
    const double u = std::clamp((t - 60) / 120.0, 0.0, 1.0);
    return 120 * u * u * (3 - 2 * u);
  };
  const struct {
    const char* name;
    std::vector<Similarity> camera;
    int order;         // the difference that must vanish: 1 hold, 2 pan
    double tolerance;  // on that difference, pixels
  } kCases[] = {
      {"hold", Path(240, [](int t) { return Jitter(t, 6); }, [](int t) { return Jitter(t, 4, 1); }), 1, 0.01},
      {"hold with a shaky turn",
       Path(240, [](int t) { return Jitter(t, 5); }, [](int t) { return Jitter(t, 3, 1); },
            [](int t) { return Jitter(t, 0.01, 2); }),
       1, 0.01},
      {"pan", Path(240, [](int t) { return 2.5 * t + Jitter(t, 6); }, [](int t) { return Jitter(t, 4, 1); }), 2, 0.01},
      {"ease", Path(240, [&](int t) { return smoothstep(t) + Jitter(t, 6); }, [](int t) { return Jitter(t, 4, 1); }),
       3, 0.05},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const PlanResult plan = PlanPath(MotionsFromPath(c.camera), kSize);
    ASSERT_EQ(plan.warps.size(), c.camera.size());
    EXPECT_TRUE(plan.relaxed_frames.empty());
    EXPECT_LE(WorstCornerOutside(plan), 1e-6);
    // The raw path is the camera as filmed, from its first frame on.
    EXPECT_NEAR(plan.raw_path[100].x, c.camera[0].Inverse().After(c.camera[100]).tx, 1e-6);
    // Interior frames: at the ends a pan may ease in and out, using the
    // budget to shorten its travel.
    const int n = static_cast<int>(c.camera.size());
    EXPECT_LE(MaxDifference(plan, c.order, n / 4, n - n / 4), c.tolerance);
    // What was filmed had the jitter.
    EXPECT_GT(MaxDifference(plan.raw_path, c.order, n / 4, n - n / 4), 3);
    if (c.order == 3) {
      // The ease is followed, smoothly: no step in velocity.
      EXPECT_NEAR(plan.planned_path[n - 1].x - plan.planned_path[0].x, 120, 2 * 16.1);
      EXPECT_LE(MaxDifference(plan, 2, 10, n - 10), 0.5);
    }
  }
}

TEST(PathPlanner, KeepsTheCropInsideEveryFrameUnderStrongShake) {
  for (const double ratio : {0.9, 0.95}) {
    SCOPED_TRACE(ratio);
    PlanOptions options;
    options.crop_ratio = ratio;
    const auto camera = Path(
        200, [](int t) { return 40 * std::sin(t / 15.0) + Jitter(t, 12); },
        [](int t) { return 25 * std::cos(t / 11.0) + Jitter(t, 9, 1); }, [](int t) { return Jitter(t, 0.02, 3); });
    const PlanResult plan = PlanPath(MotionsFromPath(camera), kSize, options);
    EXPECT_LE(WorstCornerOutside(plan), 1e-6);
    EXPECT_TRUE(plan.relaxed_frames.empty());
    EXPECT_NEAR(plan.zoom_percent, 100 * (1 - ratio), 1e-9);
    for (const Similarity& w : plan.warps) EXPECT_GE(w.Scale(), 1 - options.max_extra_zoom - 1e-9);
  }
}

TEST(PathPlanner, WindowsStitchedMatchTheWholeSolve) {
  // A walk: drifting forward with a sway in both axes.
  const auto camera = Path(
      900, [](int t) { return 1.2 * t + 30 * std::sin(t / 70.0) + Jitter(t, 5); },
      [](int t) { return 20 * std::sin(t / 45.0) + Jitter(t, 4, 1); });
  const auto motions = MotionsFromPath(camera);
  const PlanOptions windowed;  // 200 frames, keeping 120 of each
  PlanOptions whole;
  whole.window = 1000;
  const PlanResult a = PlanPath(motions, kSize, windowed);
  const PlanResult b = PlanPath(motions, kSize, whole);
  EXPECT_LE(WorstCornerOutside(a), 1e-6);
  // The windows see 80 frames ahead, the whole solve everything: their
  // paths may differ by a share of the crop's room (16 px here), and the
  // seams must not jerk: the stitched path is as smooth there as the whole one.
  for (int seam = 120; seam < 900; seam += 120) {
    SCOPED_TRACE(seam);
    for (int t = seam - 3; t <= seam + 3; ++t) {
      EXPECT_NEAR(a.planned_path[t].x, b.planned_path[t].x, 6);
      EXPECT_NEAR(a.planned_path[t].y, b.planned_path[t].y, 6);
    }
    EXPECT_LE(MaxDifference(a, 2, seam - 4, seam + 4), MaxDifference(b, 2, seam - 4, seam + 4) + 0.05);
    EXPECT_LE(MaxDifference(a, 3, seam - 4, seam + 4), 0.05);
  }
}

TEST(PathPlanner, ACutStartsANewSegment) {
  // Two holds on different spots; the motion at the cut is nonsense.
  auto camera = Path(200, [](int t) { return (t < 120 ? 0 : 300) + Jitter(t, 5); }, [](int t) { return Jitter(t, 3, 1); });
  const auto motions = MotionsFromPath(camera);
  auto cut = motions;
  cut[120].kind = MotionKind::kCut;
  cut[120].to_previous = {};
  // A motion from a broken file: not a number.
  auto broken = motions;
  broken[120].to_previous.tx = std::nan("");
  PlanOptions options;
  for (const auto& [name, input, tripod] : {std::tuple{"cut", cut, false}, std::tuple{"cut, tripod", cut, true},
                                            std::tuple{"not a number", broken, false}}) {
    SCOPED_TRACE(name);
    options.tripod = tripod;
    const PlanResult plan = PlanPath(input, kSize, options);
    EXPECT_EQ(plan.segment_starts, (std::vector<int>{0, 120}));
    EXPECT_EQ(plan.raw_path[120].x, 0);  // the camera path restarts
    EXPECT_LE(MaxDifference(plan, 1, 0, 120), 0.01);
    EXPECT_LE(MaxDifference(plan, 1, 120, 200), 0.01);
    EXPECT_TRUE(plan.relaxed_frames.empty());
    EXPECT_LE(WorstCornerOutside(plan), 1e-6);
  }
}

TEST(PathPlanner, RelaxesTheCropWhereAJumpCannotBeAbsorbedAndSaysSo) {
  const struct {
    const char* name;
    std::vector<Similarity> camera;
    bool tripod;
  } kCases[] = {
      // The camera is knocked 90 px aside for two frames: following it
      // would jerk the output beyond the acceleration allowed.
      {"knock", Path(150, [](int t) { return (t == 70 || t == 71 ? 90 : 0) + Jitter(t, 2); },
                     [](int t) { return Jitter(t, 2, 1); }),
       false},
      // A tripod hold while the camera pans away.
      {"tripod pan", Path(150, [](int t) { return 0.5 * t; }, [](int) { return 0.0; }), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlanOptions options;
    options.tripod = c.tripod;
    const PlanResult plan = PlanPath(MotionsFromPath(c.camera), kSize, options);
    ASSERT_FALSE(plan.relaxed_frames.empty());
    EXPECT_LT(plan.relaxed_frames.size(), 150u);
    EXPECT_NE(plan.relaxed_message.find("at " + std::to_string(plan.relaxed_frames.size()) + " frame"),
              std::string::npos)
        << plan.relaxed_message;
    EXPECT_NE(plan.relaxed_message.find("first at frame " + std::to_string(plan.relaxed_frames.front())),
              std::string::npos);
    if (c.tripod) {
      EXPECT_LE(MaxDifference(plan, 1, 0, 150), 0.01);  // still one hold
    } else {
      EXPECT_LE(plan.relaxed_frames.front(), 71);
      EXPECT_GE(plan.relaxed_frames.back(), 70);
    }
  }
}

TEST(PathPlanner, RefusesInputWithNothingToPlan) {
  std::vector<FrameMotion> too_few(50);
  for (auto& m : too_few) m.kind = MotionKind::kTooFew;
  std::vector<FrameMotion> cuts(50);
  for (size_t t = 1; t < cuts.size(); ++t) cuts[t].kind = MotionKind::kCut;
  const struct {
    const char* name;
    std::vector<FrameMotion> motions;
    const char* message;
  } kCases[] = {
      {"no frames", {}, "the transforms file has no frames"},
      {"one frame", std::vector<FrameMotion>(1), "a single frame"},
      {"no motions", too_few, "50 frames: 50 with too few measuring fields"},
      {"a cut in every frame", cuts, "49 without a consistent motion"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      PlanPath(c.motions, kSize);
      ADD_FAILURE() << "planned";
    } catch (const PlanError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  PlanOptions bad;
  bad.crop_ratio = 0.3;
  EXPECT_THROW(PlanPath(MotionsFromPath(Path(10, [](int) { return 0.0; }, [](int) { return 0.0; })), kSize, bad),
               std::invalid_argument);
  EXPECT_THROW(PlanPath({}, {0, 0}), std::invalid_argument);
}

TEST(PathPlanner, PlansTinyFramesAndSparseMotion) {
  // A 2×2 video, and a path where most frames have no usable motion.
  auto camera = Path(60, [](int t) { return Jitter(t, 0.4); }, [](int) { return 0.0; });
  PlanResult tiny = PlanPath(MotionsFromPath(camera), {2, 2});
  // A tenth of a pixel of room: the corners stay in, or the frames are named.
  EXPECT_TRUE(WorstCornerOutside(tiny) <= 1e-6 || !tiny.relaxed_frames.empty());
  for (const Similarity& w : tiny.warps) EXPECT_TRUE(std::isfinite(w.a + w.b + w.tx + w.ty));

  auto sparse = MotionsFromPath(Path(60, [](int t) { return Jitter(t, 5); }, [](int) { return 0.0; }));
  for (size_t t = 1; t < sparse.size(); t += 2) sparse[t] = {{}, MotionKind::kTooFew, 1, 1, 0};
  const PlanResult plan = PlanPath(sparse, kSize);
  EXPECT_EQ(plan.flagged_frames.size(), 30u);
  EXPECT_EQ(plan.measured_frames, 29);
  EXPECT_LE(WorstCornerOutside(plan), 1e-6);
}

}  // namespace
}  // namespace steadify::pathplan
