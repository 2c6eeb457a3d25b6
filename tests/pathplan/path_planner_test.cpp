// The L1 planner on synthetic camera paths: holds, pans and eases under hand
// jitter, the crop kept inside every frame at one constant zoom, windows
// against one whole solve, cuts, motion the crop cannot hold, clips that
// must come out no worse than they went in, steps of low confidence, and
// input with nothing to plan.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <tuple>

#include "pathplan/path_planner.h"
#include "synthetic_motion.h"

namespace steadify::pathplan {
namespace {

using testing::Jitter;
using testing::MotionsFromPath;
using testing::RandomJitter;
using testing::Step;
using testing::StepJitter;
using testing::Steps;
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

// What every plan promises: one constant zoom (the crop's; each warp of
// scale 1), the crop inside every frame, each segment starting on the
// filmed frame.
void ExpectPromisesKept(const PlanResult& plan) {
  EXPECT_LE(WorstCornerOutside(plan), 1e-6);
  for (size_t t = 0; t < plan.warps.size(); ++t) {
    ASSERT_NEAR(plan.warps[t].Scale(), 1, 1e-12) << "frame " << t;
  }
  ASSERT_EQ(plan.corrected.size(), plan.segment_starts.size());
  for (const int start : plan.segment_starts) {
    const Similarity& w = plan.warps[static_cast<size_t>(start)];
    EXPECT_TRUE(w.a == 1 && w.b == 0 && w.tx == 0 && w.ty == 0) << "segment at " << start;
  }
}

constexpr double Step::*kParts[] = {&Step::angle, &Step::x, &Step::y};
constexpr const char* kPartNames[] = {"rotation", "x", "y"};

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
  // Real footage rarely measures at full confidence: a step of 0.95 is as
  // good as sure and is smoothed like one.
  for (const double confidence : {1.0, 0.95}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", confidence " + std::to_string(confidence));
      std::vector<FrameMotion> motions = MotionsFromPath(c.camera);
      for (size_t t = 1; t < motions.size(); ++t) motions[t].confidence = confidence;
      const PlanResult plan = PlanPath(motions, kSize);
      ASSERT_EQ(plan.warps.size(), c.camera.size());
      EXPECT_TRUE(plan.relaxed_frames.empty()) << plan.relaxed_message;
      ExpectPromisesKept(plan);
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
}

TEST(PathPlanner, KeepsOneZoomAndTheCropInsideEveryFrameUnderStrongShake) {
  // A sway with strong jitter, and a walk towards the scene (the camera's
  // own zoom, 0.2 % a frame, and a shaky one), which the plan passes on:
  // the warps never zoom.
  const auto sway = Path(
      200, [](int t) { return 40 * std::sin(t / 15.0) + Jitter(t, 12); },
      [](int t) { return 25 * std::cos(t / 11.0) + Jitter(t, 9, 1); }, [](int t) { return Jitter(t, 0.02, 3); });
  std::vector<Similarity> walk;
  for (int t = 0; t < 200; ++t) {
    walk.push_back(Similarity::FromAngleScale(Jitter(t, 0.01, 2), std::exp(0.002 * t + Jitter(t, 0.004, 1)),
                                              1.5 * t + Jitter(t, 8), Jitter(t, 5, 3)));
  }
  for (const auto& [name, camera] : {std::pair{"sway", sway}, std::pair{"walk", walk}}) {
    for (const double ratio : {0.9, 0.95}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(ratio));
      PlanOptions options;
      options.crop_ratio = ratio;
      const auto motions = MotionsFromPath(camera);
      const PlanResult plan = PlanPath(motions, kSize, options);
      ExpectPromisesKept(plan);
      EXPECT_TRUE(plan.relaxed_frames.empty()) << plan.relaxed_message;
      EXPECT_NEAR(plan.zoom_percent, 100 * (1 - ratio), 1e-9);
      // The shake is taken out.
      const auto in = Steps(motions), out = Steps(motions, plan.warps);
      for (const auto part : kParts) EXPECT_LT(StepJitter(out, part), 0.2 * StepJitter(in, part));
    }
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
    ExpectPromisesKept(plan);            // and so does the planned one, on the filmed frame
    EXPECT_EQ(plan.planned_path[120].x, 0);
    EXPECT_LE(MaxDifference(plan, 1, 0, 120), 0.01);
    EXPECT_LE(MaxDifference(plan, 1, 120, 200), 0.01);
    EXPECT_TRUE(plan.relaxed_frames.empty());
  }
}

TEST(PathPlanner, FollowsTheCameraWhereTheCropCannotHoldItAndSaysSo) {
  // A violent walk: a slow drift and sway under a random shake of twice
  // the room the crop leaves (about 16 px in x and 9 px in y).
  RandomJitter shake(7);
  std::vector<Similarity> violent;
  for (int t = 0; t < 300; ++t) {
    const double x = 1.5 * t + shake(32), y = 15 * std::sin(t / 40.0) + shake(18), angle = shake(0.01);
    violent.push_back(Similarity::FromAngleScale(angle, 1, x, y));
  }
  const struct {
    const char* name;
    std::vector<Similarity> camera;
    bool tripod;
  } kCases[] = {
      // The camera is knocked 90 px aside for two frames.
      {"knock", Path(150, [](int t) { return (t == 70 || t == 71 ? 90 : 0) + Jitter(t, 2); },
                     [](int t) { return Jitter(t, 2, 1); }),
       false},
      // A tripod hold while the camera pans away.
      {"tripod pan", Path(150, [](int t) { return 0.5 * t; }, [](int) { return 0.0; }), true},
      {"violent walk", violent, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlanOptions options;
    options.tripod = c.tripod;
    const auto motions = MotionsFromPath(c.camera);
    const PlanResult plan = PlanPath(motions, kSize, options);
    // The corners stay inside: the path follows the camera instead.
    ExpectPromisesKept(plan);
    ASSERT_FALSE(plan.relaxed_frames.empty());
    const int n = static_cast<int>(c.camera.size());
    EXPECT_LT(plan.relaxed_frames.size(), static_cast<size_t>(n));
    EXPECT_NE(plan.relaxed_message.find("at " + std::to_string(plan.relaxed_frames.size()) + " frame"),
              std::string::npos)
        << plan.relaxed_message;
    EXPECT_NE(plan.relaxed_message.find("first at frame " + std::to_string(plan.relaxed_frames.front())),
              std::string::npos);
    const auto in = Steps(motions), out = Steps(motions, plan.warps);
    if (std::string(c.name) == "knock") {
      // Followed at the knock only; held before and after it.
      EXPECT_GE(plan.relaxed_frames.front(), 66);
      EXPECT_LE(plan.relaxed_frames.back(), 75);
      EXPECT_LE(MaxDifference(plan, 1, 20, 60), 0.01);
      EXPECT_LE(MaxDifference(plan, 1, 85, 130), 0.01);
    } else if (c.tripod) {
      // Still as far as the crop allows (about 16 px of the camera's
      // 74.5), never faster than the camera; the moving frames are the
      // relaxed ones.
      int still = 0;
      for (int t = 1; t < n; ++t) {
        const double step = plan.planned_path[t].x - plan.planned_path[t - 1].x;
        EXPECT_LE(std::fabs(step), 0.5 + 1e-6);
        if (std::fabs(step) < 0.01) ++still;
      }
      EXPECT_LE(plan.planned_path[n - 1].x, 74.5 - 15);
      EXPECT_GE(still, 15);
      EXPECT_EQ(plan.relaxed_frames.size(), static_cast<size_t>(n - 1 - still));
    } else {
      // The shake is still taken out as far as the crop allows, everywhere.
      EXPECT_TRUE(plan.corrected[0].rotation && plan.corrected[0].x && plan.corrected[0].y);
      for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(kPartNames[k]);
        EXPECT_LT(StepJitter(out, kParts[k]), 0.6 * StepJitter(in, kParts[k]));
        EXPECT_LT(StepJitter(out, kParts[k], 200, 299), 0.6 * StepJitter(in, kParts[k], 200, 299));
      }
      // The slow motion is followed.
      EXPECT_NEAR(plan.planned_path[n - 1].x, plan.raw_path[n - 1].x, 16);
    }
  }
}

TEST(PathPlanner, LeavesAClipNoWorseThanItWasFilmed) {
  const auto ease = [](int t) {
    const double u = std::clamp((t - 40) / 100.0, 0.0, 1.0);
    return 150 * u * u * (3 - 2 * u);
  };
  const struct {
    const char* name;
    std::vector<Similarity> camera;
    std::array<bool, 3> corrected;  // rotation, x, y
  } kCases[] = {
      // Tiny noise, below what the estimate can tell from its own errors.
      {"steady", Path(200, [](int t) { return Jitter(t, 0.08); }, [](int t) { return Jitter(t, 0.08, 1); },
                      [](int t) { return Jitter(t, 0.0002, 2); }),
       {false, false, false}},
      {"smooth pan",
       Path(200, [](int t) { return 2.0 * t; }, [](int t) { return 0.5 * t; }, [](int t) { return 0.0005 * t; }),
       {false, false, false}},
      {"smooth ease", Path(200, ease, [&](int t) { return 0.3 * ease(t); }), {false, false, false}},
      // A walk whose shake is in the shift only: its rotation noise (a few
      // hundredths of a pixel at the corners) is left alone, so no rotation
      // jitter is added.
      {"shaky shift, steady turn",
       Path(200, [](int t) { return 0.8 * t + Jitter(t, 5); }, [](int t) { return Jitter(t, 3, 1); },
            [](int t) { return Jitter(t, 0.00005, 2); }),
       {false, true, true}},
      {"shaky", Path(200, [](int t) { return Jitter(t, 5); }, [](int t) { return Jitter(t, 3, 1); },
                     [](int t) { return Jitter(t, 0.005, 2); }),
       {true, true, true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto motions = MotionsFromPath(c.camera);
    const PlanResult plan = PlanPath(motions, kSize);
    ExpectPromisesKept(plan);
    const CorrectedParts& parts = plan.corrected[0];
    EXPECT_EQ((std::array<bool, 3>{parts.rotation, parts.x, parts.y}), c.corrected);
    const auto in = Steps(motions), out = Steps(motions, plan.warps);
    double worst_step[2][3] = {};
    for (size_t t = 0; t < in.size(); ++t) {
      for (size_t k = 0; k < 3; ++k) {
        worst_step[0][k] = std::max(worst_step[0][k], std::fabs(in[t].*kParts[k]));
        worst_step[1][k] = std::max(worst_step[1][k], std::fabs(out[t].*kParts[k]));
      }
    }
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(kPartNames[k]);
      // No more shake, no larger step than filmed, in any part.
      EXPECT_LE(StepJitter(out, kParts[k]), StepJitter(in, kParts[k]) + 1e-9);
      EXPECT_LE(worst_step[1][k], worst_step[0][k] + 1e-9);
      if (!c.corrected[k]) {
        // Left as filmed: the output moves exactly as the camera did.
        for (size_t t = 0; t < in.size(); ++t) ASSERT_NEAR(out[t].*kParts[k], in[t].*kParts[k], 1e-9) << t;
      }
    }
  }
}

TEST(PathPlanner, AddsNoMotionWhereTheEstimateIsUnsure) {
  // A shaky hold; the planner is told something wrong at some steps: a
  // jump of 12 px and 0.01 rad that the camera did not make, at no or low
  // confidence, or no motion at all (too few fields) where it did move.
  const auto camera = Path(200, [](int t) { return Jitter(t, 5); }, [](int t) { return Jitter(t, 3, 1); },
                           [](int t) { return Jitter(t, 0.004, 2); });
  const auto truth = MotionsFromPath(camera);
  const std::vector<int> unsure = {30, 31, 90, 150};
  const Similarity wrong = Similarity::FromAngleScale(0.01, 1, 12, -12);
  const struct {
    const char* name;
    double confidence;
    MotionKind kind;
  } kCases[] = {
      {"confidence 0", 0, MotionKind::kMeasured},
      {"confidence 0.2", 0.2, MotionKind::kMeasured},
      {"too few fields", 1, MotionKind::kTooFew},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto told = truth;
    for (const int t : unsure) {
      told[t].kind = c.kind;
      told[t].confidence = c.confidence;
      told[t].to_previous = c.kind == MotionKind::kTooFew ? Similarity{} : wrong;
    }
    const PlanResult plan = PlanPath(told, kSize);
    ExpectPromisesKept(plan);
    const auto in = Steps(truth), out = Steps(truth, plan.warps);
    for (const int t : unsure) {
      SCOPED_TRACE(t);
      // The output moves there as the camera did: the correction is held.
      EXPECT_NEAR(out[t - 1].angle, in[t - 1].angle, 1e-5);
      EXPECT_NEAR(out[t - 1].x, in[t - 1].x, 0.05);
      EXPECT_NEAR(out[t - 1].y, in[t - 1].y, 0.05);
    }
    // Elsewhere the shake is still taken out.
    for (const auto part : kParts) EXPECT_LT(StepJitter(out, part, 40, 85), 0.2 * StepJitter(in, part, 40, 85));
  }
  // The same wrong jumps at full confidence are "corrected": the output
  // makes the jump the camera did not (so the checks above can fail).
  auto trusted = truth;
  for (const int t : unsure) trusted[t].to_previous = wrong;
  const PlanResult fooled = PlanPath(trusted, kSize);
  EXPECT_GT(std::fabs(Steps(truth, fooled.warps)[89].x - Steps(truth)[89].x), 5);
}

TEST(PathPlanner, RefusesInputWithNothingToPlan) {
  std::vector<FrameMotion> too_few(50);
  for (auto& m : too_few) m.kind = MotionKind::kTooFew;
  std::vector<FrameMotion> cuts(50);
  for (size_t t = 1; t < cuts.size(); ++t) cuts[t].kind = MotionKind::kCut;
  std::vector<FrameMotion> unsure(50);
  for (size_t t = 1; t < unsure.size(); ++t) {
    unsure[t].kind = MotionKind::kMeasured;
    unsure[t].confidence = t % 2 == 0 ? 0 : std::nan("");
  }
  const struct {
    const char* name;
    std::vector<FrameMotion> motions;
    const char* message;
  } kCases[] = {
      {"no frames", {}, "the transforms file has no frames"},
      {"one frame", std::vector<FrameMotion>(1), "a single frame"},
      {"no motions", too_few, "50 frames: 50 with too few measuring fields"},
      {"a cut in every frame", cuts, "49 without a consistent motion"},
      {"no confidence anywhere", unsure, "0 without a consistent motion, 49 of no confidence"},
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
  // A tenth of a pixel of room: the corners stay in all the same.
  ExpectPromisesKept(tiny);
  for (const Similarity& w : tiny.warps) EXPECT_TRUE(std::isfinite(w.a + w.b + w.tx + w.ty));

  auto sparse = MotionsFromPath(Path(60, [](int t) { return Jitter(t, 5); }, [](int) { return 0.0; }));
  for (size_t t = 1; t < sparse.size(); t += 2) sparse[t] = {{}, MotionKind::kTooFew, 1, 1, 0};
  const PlanResult plan = PlanPath(sparse, kSize);
  EXPECT_EQ(plan.flagged_frames.size(), 30u);
  EXPECT_EQ(plan.measured_frames, 29);
  ExpectPromisesKept(plan);
}

}  // namespace
}  // namespace steadify::pathplan
