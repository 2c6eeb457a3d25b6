// The motion estimator on rendered clips with known camera paths: sub-pixel
// accuracy, moving objects, cuts, pictures with nothing to measure, the
// shortest clips, threads, row bands and its argument checks.
#include "motion/motion_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "motion/synthetic_clip.h"

namespace steadify::motion {
namespace {

using testing::ClipSpec;
using testing::GreyImage;
using testing::MovingPatch;
using testing::SyntheticClip;

constexpr double kPi = 3.14159265358979323846;
constexpr std::int64_t kFrameUs = 33367;

std::vector<FrameEstimate> EstimateAll(const std::vector<GreyImage>& frames, const EstimatorOptions& options = {}) {
  MotionEstimator estimator(options);
  std::vector<FrameEstimate> estimates;
  for (size_t t = 0; t < frames.size(); ++t) {
    estimates.push_back(estimator.Push(frames[t].View(), static_cast<std::int64_t>(t) * kFrameUs));
  }
  return estimates;
}

std::vector<GreyImage> Render(const SyntheticClip& clip) {
  std::vector<GreyImage> frames;
  for (int t = 0; t < clip.frames(); ++t) frames.push_back(clip.Frame(t));
  return frames;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

bool IsIdentity(const Similarity& s) { return s == Similarity{}; }

// Errors of every measured frame against the clip's path; every frame but
// the first must be measured.
struct Errors {
  std::vector<double> corner_px;
  std::vector<double> angle_deg;
  std::vector<double> confidence;
};

Errors Compare(const SyntheticClip& clip, const std::vector<FrameEstimate>& estimates) {
  Errors errors;
  EXPECT_EQ(estimates.at(0).kind, FrameKind::kFirst);
  for (int t = 1; t < clip.frames(); ++t) {
    const FrameEstimate& e = estimates[static_cast<size_t>(t)];
    EXPECT_EQ(e.kind, FrameKind::kMeasured) << "frame " << t;
    EXPECT_EQ(e.segment, 0) << "frame " << t;
    if (e.kind != FrameKind::kMeasured) continue;
    const Similarity truth = clip.TrueMotion(t);
    errors.corner_px.push_back(testing::CornerError(e.to_previous, truth, clip.spec().width, clip.spec().height));
    errors.angle_deg.push_back(std::abs(testing::AngleOf(e.to_previous) - testing::AngleOf(truth)) * 180 / kPi);
    errors.confidence.push_back(e.confidence);
  }
  return errors;
}

void Report(const char* name, const Errors& e) {
  std::printf("  %-34s corner error median %.4f max %.4f px, angle error median %.5f max %.5f deg, "
              "confidence min %.3f\n",
              name, Median(e.corner_px), Max(e.corner_px), Median(e.angle_deg), Max(e.angle_deg),
              e.confidence.empty() ? 0.0 : *std::min_element(e.confidence.begin(), e.confidence.end()));
}

// A steady pan of `step` px a frame with a slight turn, for clips where the
// path is not the point.
std::vector<Similarity> Pan(int frames, double step) {
  std::vector<Similarity> path;
  for (int t = 0; t < frames; ++t) path.push_back(testing::FromAngleScale(0.001 * t, 1, step * t - step * frames / 2, 0.3 * t));
  return path;
}

TEST(MotionEstimator, RecoversKnownSubPixelPaths) {
  const struct {
    const char* name;
    std::vector<Similarity> path;
    double noise;
  } kCases[] = {
      {"sub-pixel shake", testing::ShakyPath(40, 4, 0, 0, 1), 0},
      {"turning", testing::ShakyPath(40, 0.5, 1.5, 0, 2), 0},
      {"zooming", testing::ShakyPath(40, 0.5, 0, 0.03, 3), 0},
      {"shake, turn and zoom", testing::ShakyPath(40, 6, 1, 0.02, 4), 0},
      {"shake, turn and zoom, sensor noise", testing::ShakyPath(40, 6, 1, 0.02, 5), 2.0},
      {"fast pan (40 px a frame)", Pan(30, 40.3), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec;
    spec.scene_seed = 21;
    spec.camera = c.path;
    spec.noise_sigma = c.noise;
    const SyntheticClip clip(spec);
    const Errors errors = Compare(clip, EstimateAll(Render(clip)));
    Report(c.name, errors);
    ASSERT_EQ(errors.corner_px.size(), static_cast<size_t>(clip.frames() - 1));
    for (size_t i = 0; i < errors.corner_px.size(); ++i) {
      EXPECT_LE(errors.corner_px[i], 0.05) << "frame " << i + 1;
      EXPECT_GE(errors.confidence[i], 0.8) << "frame " << i + 1;
    }
    EXPECT_LE(Median(errors.angle_deg), 0.01);
  }
}

TEST(MotionEstimator, MovingObjectsDoNotTakeTheModelOver) {
  const double w = 640, h = 360;
  const struct {
    const char* name;
    std::vector<MovingPatch> patches;
    double bound_px;  // every frame's corner error
  } kCases[] = {
      // One object over a third of the picture, crossing it.
      {"one large object", {{0.55 * w, 0.6 * h, -0.15 * w, 0, 3.1, 0.9, 0.004, 31}}, 0.05},
      // A crowd: six patches moving each their own way, a third together.
      {"a crowd",
       {{0.18 * w, 0.3 * h, -0.3 * w, -0.25 * h, 2.3, 0.4, 0.01, 41},
        {0.2 * w, 0.3 * h, 0.05 * w, -0.3 * h, -1.7, 1.2, -0.01, 42},
        {0.18 * w, 0.3 * h, 0.3 * w, -0.1 * h, 0.8, -2.4, 0.005, 43},
        {0.2 * w, 0.3 * h, -0.25 * w, 0.25 * h, -2.6, -0.7, 0.0, 44},
        {0.18 * w, 0.3 * h, 0.05 * w, 0.2 * h, 1.9, 1.9, -0.008, 45},
        {0.2 * w, 0.3 * h, 0.35 * w, 0.3 * h, -0.9, -1.5, 0.012, 46}},
       0.05},
      // An object that slides in from the left and ends over more than half
      // of the picture: the background's tracks have the longer history and
      // keep the model; with the background squeezed into a strip at the
      // right the fit is less sharp, but far from the object's 8 px a frame.
      {"an object sliding in over half", {{0.8 * w, 1.3 * h, -0.75 * w, 0, 8, 0.2, 0, 51}}, 0.1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClipSpec spec;
    spec.scene_seed = 22;
    spec.camera = testing::ShakyPath(40, 5, 0.8, 0.01, 6);
    spec.patches = c.patches;
    const SyntheticClip clip(spec);
    // The scene is what the test says it is: a third of the picture or
    // more moving on its own, over half at the end of the slide.
    std::vector<double> covered;
    for (int t = 0; t < clip.frames(); ++t) covered.push_back(clip.Covered(t));
    EXPECT_GE(Median(covered), 0.3);
    if (std::string(c.name) == "an object sliding in over half") {
      EXPECT_GT(covered.back(), 0.5);
    }
    const Errors errors = Compare(clip, EstimateAll(Render(clip)));
    Report(c.name, errors);
    std::printf("  %-34s moving share of the picture median %.2f, last %.2f\n", "", Median(covered), covered.back());
    ASSERT_EQ(errors.corner_px.size(), static_cast<size_t>(clip.frames() - 1));
    for (size_t i = 0; i < errors.corner_px.size(); ++i) {
      EXPECT_LE(errors.corner_px[i], c.bound_px) << "frame " << i + 1;
    }
    EXPECT_LE(Median(errors.corner_px), 0.05);
    EXPECT_LE(Median(errors.angle_deg), 0.01);
  }
}

// Frames of scene A, then B, then A again: cuts at 12 and 24.
TEST(MotionEstimator, CutsStartSegments) {
  ClipSpec a, b;
  a.scene_seed = 23;
  a.camera = testing::ShakyPath(36, 4, 0.5, 0.01, 7);
  b = a;
  b.scene_seed = 24;
  const SyntheticClip clip_a(a), clip_b(b);
  std::vector<GreyImage> frames;
  for (int t = 0; t < 36; ++t) frames.push_back(t >= 12 && t < 24 ? clip_b.Frame(t) : clip_a.Frame(t));
  const std::vector<FrameEstimate> estimates = EstimateAll(frames);
  for (int t = 0; t < 36; ++t) {
    SCOPED_TRACE("frame " + std::to_string(t));
    const FrameEstimate& e = estimates[static_cast<size_t>(t)];
    const int segment = t < 12 ? 0 : t < 24 ? 1 : 2;
    EXPECT_EQ(e.segment, segment);
    if (t == 0) {
      EXPECT_EQ(e.kind, FrameKind::kFirst);
    } else if (t == 12 || t == 24) {
      EXPECT_EQ(e.kind, FrameKind::kCut);
      EXPECT_TRUE(IsIdentity(e.to_previous));
      EXPECT_EQ(e.confidence, 0);
      EXPECT_EQ(e.inliers, 0);
      EXPECT_TRUE(e.bands.empty());
    } else {
      ASSERT_EQ(e.kind, FrameKind::kMeasured);
      EXPECT_LE(testing::CornerError(e.to_previous, clip_a.TrueMotion(t), 640, 360), 0.05);
    }
  }
}

// Pictures with nothing to measure give kUnreliable, the identity and
// confidence 0, never a cut of their own and never a motion.
TEST(MotionEstimator, NothingToMeasureIsUnreliable) {
  ClipSpec spec;
  spec.scene_seed = 25;
  spec.camera = testing::ShakyPath(12, 4, 0.5, 0.01, 8);
  const SyntheticClip scene(spec);
  ClipSpec other_spec = spec;
  other_spec.scene_seed = 26;
  const SyntheticClip other(other_spec);
  const auto scene_frames = [&](std::vector<int> replaced, auto make) {
    std::vector<GreyImage> frames;
    for (int t = 0; t < 12; ++t) {
      const bool swap = std::find(replaced.begin(), replaced.end(), t) != replaced.end();
      frames.push_back(swap ? make(t) : scene.Frame(t));
    }
    return frames;
  };
  const auto repeat = [](int count, auto make) {
    std::vector<GreyImage> frames;
    for (int t = 0; t < count; ++t) frames.push_back(make(t));
    return frames;
  };
  const auto black = [](int) { return testing::FlatImage(640, 360, 0); };
  const auto grey = [](int) { return testing::FlatImage(640, 360, 128); };
  const auto noise = [](int t) { return testing::NoiseImage(640, 360, static_cast<std::uint32_t>(100 + t)); };
  const auto blurred = [&](int t) { return testing::Blurred(scene.Frame(t), 12); };

  enum Expect { kFirst, kMeasured, kUnreliable, kCut };
  const struct {
    const char* name;
    std::vector<GreyImage> frames;
    std::vector<Expect> kinds;  // for every frame
  } kCases[] = {
      {"black clip", repeat(5, black), {kFirst, kUnreliable, kUnreliable, kUnreliable, kUnreliable}},
      {"grey clip", repeat(4, grey), {kFirst, kUnreliable, kUnreliable, kUnreliable}},
      {"pure noise clip", repeat(5, noise), {kFirst, kUnreliable, kUnreliable, kUnreliable, kUnreliable}},
      // One bad frame: it and the frame after it (nothing to track from)
      // are unreliable; the scene goes on in the same segment.
      {"a black frame in a scene",
       scene_frames({5}, black),
       {kFirst, kMeasured, kMeasured, kMeasured, kMeasured, kUnreliable, kUnreliable, kMeasured, kMeasured, kMeasured,
        kMeasured, kMeasured}},
      {"a noise frame in a scene",
       scene_frames({4}, noise),
       {kFirst, kMeasured, kMeasured, kMeasured, kUnreliable, kUnreliable, kMeasured, kMeasured, kMeasured, kMeasured,
        kMeasured, kMeasured}},
      {"two blurred frames in a scene",
       scene_frames({6, 7}, blurred),
       {kFirst, kMeasured, kMeasured, kMeasured, kMeasured, kMeasured, kUnreliable, kUnreliable, kUnreliable, kMeasured,
        kMeasured, kMeasured}},
      // A fade through black into another scene is a cut where it arrives.
      {"through black into another scene",
       [&] {
         std::vector<GreyImage> f;
         for (int t = 0; t < 4; ++t) f.push_back(scene.Frame(t));
         f.push_back(black(4));
         f.push_back(black(5));
         for (int t = 6; t < 9; ++t) f.push_back(other.Frame(t));
         return f;
       }(),
       {kFirst, kMeasured, kMeasured, kMeasured, kUnreliable, kUnreliable, kCut, kMeasured, kMeasured}},
      // A clip that starts black fades into its first scene: no cut.
      {"from black into the scene",
       [&] {
         std::vector<GreyImage> f{black(0), black(1)};
         for (int t = 2; t < 6; ++t) f.push_back(scene.Frame(t));
         return f;
       }(),
       {kFirst, kUnreliable, kUnreliable, kMeasured, kMeasured, kMeasured}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.frames.size(), c.kinds.size());
    const std::vector<FrameEstimate> estimates = EstimateAll(c.frames);
    int segment = 0;
    for (size_t t = 0; t < estimates.size(); ++t) {
      SCOPED_TRACE("frame " + std::to_string(t));
      const FrameEstimate& e = estimates[t];
      EXPECT_EQ(static_cast<int>(e.kind), static_cast<int>(c.kinds[t]));
      if (c.kinds[t] == kCut) ++segment;
      EXPECT_EQ(e.segment, segment);
      if (e.kind != FrameKind::kMeasured) {
        EXPECT_TRUE(IsIdentity(e.to_previous));
        EXPECT_EQ(e.confidence, 0);
        EXPECT_TRUE(e.bands.empty());
      } else {
        EXPECT_GT(e.confidence, 0.5);
        const SyntheticClip& source = segment == 0 ? scene : other;
        EXPECT_LE(testing::CornerError(e.to_previous, source.TrueMotion(static_cast<int>(t)), 640, 360), 0.05);
      }
    }
  }
}

// A flash or an exposure step changes the light, not the scene: never a
// cut; each frame is either measured (and right) or unreliable.
TEST(MotionEstimator, AFlashIsNoCut) {
  ClipSpec spec;
  spec.scene_seed = 32;
  spec.camera = testing::ShakyPath(12, 4, 0.5, 0.01, 12);
  const SyntheticClip clip(spec);
  const struct {
    const char* name;
    double gain;
    double offset;
  } kCases[] = {{"flash", 1.8, 60}, {"dark frame", 0.35, 0}, {"exposure step", 1.15, 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<GreyImage> frames = Render(clip);
    frames[5] = testing::Brightened(frames[5], c.gain, c.offset);
    const std::vector<FrameEstimate> estimates = EstimateAll(frames);
    for (size_t t = 1; t < estimates.size(); ++t) {
      SCOPED_TRACE("frame " + std::to_string(t));
      const FrameEstimate& e = estimates[t];
      EXPECT_EQ(e.segment, 0);
      EXPECT_NE(e.kind, FrameKind::kCut);
      if (e.kind == FrameKind::kMeasured) {
        EXPECT_LE(testing::CornerError(e.to_previous, clip.TrueMotion(static_cast<int>(t)), 640, 360), 0.05);
      } else {
        EXPECT_TRUE(t == 5 || t == 6);
      }
    }
  }
}

TEST(MotionEstimator, OneAndTwoFrameClips) {
  ClipSpec spec;
  spec.scene_seed = 27;
  spec.camera = {testing::FromAngleScale(0, 1, 0, 0), testing::FromAngleScale(0.004, 1.003, 2.37, -1.61)};
  const SyntheticClip clip(spec);
  const std::vector<GreyImage> frames = Render(clip);

  const std::vector<FrameEstimate> one = EstimateAll({frames[0]});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, FrameKind::kFirst);
  EXPECT_EQ(one[0].segment, 0);
  EXPECT_TRUE(IsIdentity(one[0].to_previous));
  EXPECT_EQ(one[0].confidence, 0);
  EXPECT_EQ(one[0].pts_us, 0);

  const std::vector<FrameEstimate> two = EstimateAll(frames);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], one[0]);
  ASSERT_EQ(two[1].kind, FrameKind::kMeasured);
  EXPECT_EQ(two[1].pts_us, kFrameUs);
  EXPECT_LE(testing::CornerError(two[1].to_previous, clip.TrueMotion(1), 640, 360), 0.05);
  EXPECT_GT(two[1].confidence, 0.8);
  EXPECT_EQ(two[1].bands.size(), 8u);
}

TEST(MotionEstimator, SameResultsOnOneAndTwoThreads) {
  ClipSpec spec;
  spec.scene_seed = 28;
  spec.camera = testing::ShakyPath(20, 5, 1, 0.02, 9);
  spec.patches = {{200, 200, 0, 0, 3, 1, 0.01, 61}};
  const SyntheticClip clip(spec);
  std::vector<GreyImage> frames = Render(clip);
  frames.insert(frames.begin() + 10, testing::FlatImage(640, 360, 0));
  SetEstimatorThreads(1);
  const std::vector<FrameEstimate> single = EstimateAll(frames);
  SetEstimatorThreads(2);
  const std::vector<FrameEstimate> two = EstimateAll(frames);
  SetEstimatorThreads(0);
  const std::vector<FrameEstimate> again = EstimateAll(frames);
  EXPECT_TRUE(single == two);
  EXPECT_TRUE(single == again);
  EXPECT_EQ(single.size(), frames.size());
}

// Rolling shutter: row y is exposed at t + readout·(y − h/2)/h, and the
// camera pans sideways with a constant acceleration, so between two frames
// row y moves by D(y) = x_t(y) − x_{t−1}(y), linear in the row (the
// renderer interpolates the pose of a row between the frames' poses). The
// similarity takes up part of that shear (as a turn); what it leaves in
// each band is D − S at the band's rows.
TEST(MotionEstimator, RollingShutterShowsInTheBands) {
  constexpr double kAcceleration = 0.5, kReadout = 0.8;
  ClipSpec spec;
  spec.scene_seed = 29;
  spec.readout = kReadout;
  for (int t = 0; t < 24; ++t) spec.camera.push_back(testing::FromAngleScale(0, 1, kAcceleration * (t - 12) * (t - 12), 0));
  const SyntheticClip clip(spec);
  EstimatorOptions options;
  options.bands = 8;
  const std::vector<FrameEstimate> estimates = EstimateAll(Render(clip), options);
  const double h = 360;
  double worst = 0, smallest_spread = 1e9;
  for (int t = 1; t < clip.frames(); ++t) {
    SCOPED_TRACE("frame " + std::to_string(t));
    const FrameEstimate& e = estimates[static_cast<size_t>(t)];
    ASSERT_EQ(e.kind, FrameKind::kMeasured);
    ASSERT_EQ(e.bands.size(), 8u);
    const Similarity& s = e.to_previous;
    std::vector<double> expected;
    for (int b = 0; b < 8; ++b) {
      const BandMotion& band = e.bands[static_cast<size_t>(b)];
      ASSERT_GT(band.tracks, 10);
      // The band's middle row; its tracks spread evenly about it and about
      // the middle column (D is linear within a band).
      const double row = (b + 0.5) * h / 8, y = row - h / 2;
      const double shear = clip.PoseAtRow(t, row).tx - clip.PoseAtRow(t - 1, row).tx;
      const double dx = shear - (-s.b * y + s.tx), dy = -(s.a - 1) * y - s.ty;
      EXPECT_NEAR(band.dx, dx, 0.04) << "band " << b;
      EXPECT_NEAR(band.dy, dy, 0.04) << "band " << b;
      worst = std::max({worst, std::abs(band.dx - dx), std::abs(band.dy - dy)});
      expected.push_back(dx);
    }
    // The bands are far from zero: the shear is there to be seen.
    smallest_spread = std::min(smallest_spread, std::abs(expected.back() - expected.front()));
  }
  EXPECT_GT(smallest_spread, 0.2);
  std::printf("  rolling shutter: bands from top to bottom differ by at least %.2f px; each within %.4f px of "
              "the rows' true motion beyond the similarity\n",
              smallest_spread, worst);
}

// Bands cut the picture across the sensor's scan: rows, or columns for a
// picture turned upright. A patch moving on its own over the left 30 % of
// the picture, full height, leaves no inliers in the leftmost of five
// column bands, and some in every row band.
TEST(MotionEstimator, BandsFollowTheScanOrder) {
  ClipSpec spec;
  spec.scene_seed = 30;
  spec.camera = testing::ShakyPath(5, 3, 0.3, 0, 10);
  spec.patches = {{0.3 * 640, 1.5 * 360, -320 + 0.15 * 640, 0, 0, 4, 0, 71}};
  const SyntheticClip clip(spec);
  const std::vector<GreyImage> frames = Render(clip);
  for (const bool columns : {false, true}) {
    for (const int bands : {0, 1, 5}) {
      SCOPED_TRACE((columns ? "columns, " : "rows, ") + std::to_string(bands) + " bands");
      EstimatorOptions options;
      options.bands = bands;
      options.scan_columns = columns;
      const std::vector<FrameEstimate> estimates = EstimateAll(frames, options);
      for (size_t t = 1; t < estimates.size(); ++t) {
        SCOPED_TRACE("frame " + std::to_string(t));
        ASSERT_EQ(estimates[t].kind, FrameKind::kMeasured);
        ASSERT_EQ(estimates[t].bands.size(), static_cast<size_t>(bands));
        int tracks = 0;
        for (size_t b = 0; b < estimates[t].bands.size(); ++b) {
          const BandMotion& band = estimates[t].bands[b];
          tracks += band.tracks;
          if (columns && bands == 5 && b == 0) {
            EXPECT_EQ(band.tracks, 0);
            EXPECT_EQ(band.dx, 0);
            EXPECT_EQ(band.dy, 0);
          } else {
            EXPECT_GT(band.tracks, 0);
            EXPECT_LT(std::abs(band.dx) + std::abs(band.dy), 0.05);  // no rolling shutter here
          }
        }
        if (bands > 0) {
          EXPECT_EQ(tracks, estimates[t].inliers);
        }
      }
    }
  }
}

TEST(MotionEstimator, PaddedRowsReadLikeCompactOnes) {
  ClipSpec spec;
  spec.scene_seed = 31;
  spec.camera = testing::ShakyPath(5, 3, 0.3, 0.01, 11);
  const SyntheticClip clip(spec);
  const std::vector<GreyImage> frames = Render(clip);
  MotionEstimator compact, padded;
  for (size_t t = 0; t < frames.size(); ++t) {
    const GreyImage& f = frames[t];
    std::vector<std::uint8_t> wide(static_cast<size_t>(f.height) * 704, 77);
    for (int y = 0; y < f.height; ++y) {
      std::copy_n(f.pixels.begin() + static_cast<std::ptrdiff_t>(y) * f.width, f.width, wide.begin() + y * 704);
    }
    const GreyView view{wide.data(), f.width, f.height, 704};
    EXPECT_EQ(compact.Push(f.View(), static_cast<std::int64_t>(t)), padded.Push(view, static_cast<std::int64_t>(t)));
  }
}

TEST(MotionEstimator, RefusesEmptyAndResizedPictures) {
  const GreyImage picture = testing::FlatImage(64, 48, 10);
  const GreyImage other = testing::FlatImage(48, 64, 10);
  const struct {
    const char* name;
    GreyView view;
  } kEmpty[] = {
      {"no pixels", {nullptr, 64, 48, 64}},
      {"no width", {picture.pixels.data(), 0, 48, 64}},
      {"no height", {picture.pixels.data(), 64, 0, 64}},
      {"stride below the width", {picture.pixels.data(), 64, 48, 32}},
  };
  for (const auto& c : kEmpty) {
    SCOPED_TRACE(c.name);
    MotionEstimator estimator;
    EXPECT_THROW(estimator.Push(c.view, 0), std::invalid_argument);
  }
  MotionEstimator estimator;
  estimator.Push(picture.View(), 0);
  EXPECT_THROW(estimator.Push(other.View(), 1), std::invalid_argument);
  // A tiny picture is accepted and never measured.
  const GreyImage tiny = testing::NoiseImage(16, 16, 1);
  MotionEstimator small;
  EXPECT_EQ(small.Push(tiny.View(), 0).kind, FrameKind::kFirst);
  EXPECT_EQ(small.Push(tiny.View(), 1).kind, FrameKind::kUnreliable);
}

}  // namespace
}  // namespace steadify::motion
