// The motion model: known similarities recovered from whole-pixel local
// motions with outliers; too few fields, cuts and broken entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "pathplan/motion_model.h"
#include "synthetic_motion.h"

namespace steadify::pathplan {
namespace {

constexpr FrameSize kSize{640, 360};

// A detector's view of `to_previous`: a grid of fields, each vector rounded
// to whole pixels as the file stores it; every `outlier_every`-th field
// tracks something else (a wild vector).
std::vector<LocalMotion> Fields(const Similarity& to_previous, FrameSize size, int outlier_every = 0) {
  std::vector<LocalMotion> fields;
  // Similarities act on positions measured from the frame centre, so the centre is subtracted
  // before Apply and added back afterwards.
  const double cx = size.width / 2, cy = size.height / 2;
  int index = 0;
  for (int gy = 1; gy <= 5; ++gy) {
    for (int gx = 1; gx <= 7; ++gx, ++index) {
      LocalMotion lm;
      // For 640x360 this puts 35 fields at x = 80..560 and y = 60..300, all clear of the border.
      lm.fx = gx * size.width / 8;
      lm.fy = gy * size.height / 6;
      lm.size = 32;
      lm.contrast = 0.3;
      const Vec2 prev = to_previous.Apply({lm.fx - cx, lm.fy - cy});
      // The vector points from the field's place in this frame to its place in the previous one. A
      // shift of (7, -4) gives every field vx = 7 and vy = -4; a turn or zoom gives fractions,
      // which are rounded away here.
      lm.vx = static_cast<int>(std::lround(prev.x + cx - lm.fx));
      lm.vy = static_cast<int>(std::lround(prev.y + cy - lm.fy));
      if (outlier_every > 0 && index % outlier_every == 0) {
        lm.vx = (index * 37) % 61 - 30;
        lm.vy = (index * 53) % 41 - 20;
      }
      fields.push_back(lm);
    }
  }
  return fields;
}

TEST(MotionModel, RecoversKnownSimilarityDespiteOutliers) {
  const struct {
    const char* name;
    Similarity motion;
    int outlier_every;
  } kCases[] = {
      {"shift", Similarity::FromAngleScale(0, 1, 7, -4), 0},
      {"shift, a third wild", Similarity::FromAngleScale(0, 1, -12, 5), 3},
      {"turn", Similarity::FromAngleScale(0.02, 1, 0, 0), 0},
      {"turn and shift, a quarter wild", Similarity::FromAngleScale(-0.015, 1, 3, 2), 4},
      {"zoom in and shift, a third wild", Similarity::FromAngleScale(0, 1.03, -2, 6), 3},
      {"everything, a fifth wild", Similarity::FromAngleScale(0.01, 0.98, 9, -7), 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FrameMotion m = EstimateFrameMotion(Fields(c.motion, kSize, c.outlier_every), kSize);
    ASSERT_EQ(m.kind, MotionKind::kMeasured);
    // At the outermost columns, 240 px from the centre, 0.002 rad is about half a pixel, the size
    // of the rounding in the vectors.
    EXPECT_NEAR(m.to_previous.Angle(), c.motion.Angle(), 0.002);
    EXPECT_NEAR(m.to_previous.Scale(), c.motion.Scale(), 0.002);
    EXPECT_NEAR(m.to_previous.tx, c.motion.tx, 0.4);
    EXPECT_NEAR(m.to_previous.ty, c.motion.ty, 0.4);
    if (c.outlier_every > 0) {
      // Wild fields must not be counted as support. With every third one wild, 12 of 35 are, and
      // the limit is 35 - 11 + 1 = 25, which leaves room for a few that happen to fit.
      EXPECT_LE(m.inliers, m.usable - m.usable / c.outlier_every + 1);
    }
  }
}

TEST(MotionModel, FlagsFramesWithoutUsableMotion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<LocalMotion> broken = Fields(Similarity::FromAngleScale(0, 1, 3, 0), kSize);
  for (size_t i = 0; i < broken.size(); ++i) {
    // Four kinds of damage take turns, so that each is covered and no field is left intact: a
    // contrast that is not a number, a position outside the frame, a vector far longer than the
    // frame, and a size of zero.
    switch (i % 4) {
      case 0: broken[i].contrast = nan; break;
      case 1: broken[i].fx = -5000; break;
      case 2: broken[i].vx = 30000; break;
      default: broken[i].size = 0; break;
    }
  }
  std::vector<LocalMotion> scattered;
  for (int i = 0; i < 30; ++i) {
    // These fields are well formed and lie inside the frame but disagree with each other, so the
    // result has to be kCut and not kTooFew.
    scattered.push_back({(i * 37) % 61 - 30, (i * 53) % 41 - 20, 20 + (i * 97) % 600, 20 + (i * 71) % 320, 32, 0.3, 1});
  }
  // Two fields are too few, while three are enough even in a 2x2 frame. The jump and the half turn
  // are consistent motions that are still reported as cuts because they are too large.
  const struct {
    const char* name;
    std::vector<LocalMotion> fields;
    FrameSize size;
    MotionKind kind;
  } kCases[] = {
      {"no fields", {}, kSize, MotionKind::kTooFew},
      {"two fields", {Fields({}, kSize)[0], Fields({}, kSize)[1]}, kSize, MotionKind::kTooFew},
      {"every field broken", broken, kSize, MotionKind::kTooFew},
      {"no consistent motion", scattered, kSize, MotionKind::kCut},
      {"a jump across the frame", Fields(Similarity::FromAngleScale(0, 1, 600, 0), {1280, 720}), {1280, 720},
       MotionKind::kCut},
      {"half a turn", Fields(Similarity::FromAngleScale(3.0, 1, 0, 0), kSize), kSize, MotionKind::kCut},
      {"a 2x2 frame", {{0, 0, 1, 1, 1, 0.5, 0}, {0, 0, 0, 1, 1, 0.5, 0}, {0, 0, 1, 0, 1, 0.5, 0}}, {2, 2},
       MotionKind::kMeasured},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FrameMotion m = EstimateFrameMotion(c.fields, c.size);
    EXPECT_EQ(m.kind, c.kind);
    if (m.kind != MotionKind::kMeasured) {
      // A frame without a measured motion must carry the identity, not a leftover of the failed
      // fit.
      EXPECT_EQ(m.to_previous.a, 1);
      EXPECT_EQ(m.to_previous.tx, 0);
    }
    // One sum checks all four numbers, as a NaN or infinity in any of them carries through.
    EXPECT_TRUE(std::isfinite(m.to_previous.a + m.to_previous.b + m.to_previous.tx + m.to_previous.ty));
  }
}

TEST(MotionModel, ReadsAWrittenFileFrameByFrame) {
  TrfFile file;
  file.version = 1;
  // Frames 1 and 3 are both empty, yet the first is expected as kFirst and the last as kTooFew:
  // position decides before content.
  file.frames.push_back({1, {}});
  file.frames.push_back({2, Fields(Similarity::FromAngleScale(0, 1, 5, -3), kSize, 4)});
  file.frames.push_back({3, {}});
  std::stringstream text;
  WriteTrf(file, text);
  const TrfFile back = ParseTrf(text, "written.trf");
  ASSERT_EQ(back.frames.size(), 3u);
  ASSERT_EQ(back.frames[1].motions.size(), file.frames[1].motions.size());
  // With every fourth field wild, field 3 is one of the true ones, so this compares a real vector.
  EXPECT_EQ(back.frames[1].motions[3].vx, file.frames[1].motions[3].vx);
  EXPECT_DOUBLE_EQ(back.frames[1].motions[3].contrast, 0.3);

  const std::vector<FrameMotion> motion = EstimateMotion(back, kSize);
  ASSERT_EQ(motion.size(), 3u);
  EXPECT_EQ(motion[0].kind, MotionKind::kFirst);
  EXPECT_EQ(motion[1].kind, MotionKind::kMeasured);
  // Tighter than the 0.4 above because a whole-pixel shift loses nothing to rounding.
  EXPECT_NEAR(motion[1].to_previous.tx, 5, 0.01);
  EXPECT_EQ(motion[2].kind, MotionKind::kTooFew);
  EXPECT_THROW(EstimateMotion(back, {0, 360}), std::invalid_argument);

  TrfFile gap = back;
  // The third entry now claims to be frame 5. Numbers have to run on without gaps, and the error
  // must name both the number and the entry, counted from 1.
  gap.frames[2].number = 5;
  try {
    EstimateMotion(gap, kSize);
    ADD_FAILURE() << "estimated";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("frame 5 is entry 3"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace steadify::pathplan
