// The transforms list for pass 2: the planned warps in the filter's terms,
// read back the way the filter reads them, and written atomically.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pathplan/transform_list.h"

namespace steadify::pathplan {
namespace {

namespace fs = std::filesystem;

PlanResult SmallPlan() {
  PlanResult plan;
  plan.size = {160, 120};
  plan.crop_ratio = 0.9;
  plan.zoom_percent = 10;
  plan.warps = {Similarity{}, Similarity::FromAngleScale(0, 1, 6, -4), Similarity::FromAngleScale(0.05, 1.05, 0, 0),
                Similarity::FromAngleScale(-0.03, 0.99, 3.5, 2.25)};
  return plan;
}

TEST(TransformList, WritesEachWarpInTheFiltersTerms) {
  // The filter samples the input at z·Rot(alpha)·(p − c) + c − (x, y) with
  // z = 1 − (zoom + option)/100; the warp samples it at c + W(ratio·(p − c)).
  const PlanResult plan = SmallPlan();
  std::stringstream text;
  WriteTransformList(plan, text);
  std::string line;
  size_t frame = 0;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    int time = -1, extra = -1;
    double x = 0, y = 0, alpha = 0, zoom = 0;
    // The filter's own parse of a line.
    ASSERT_EQ(std::sscanf(line.c_str(), "%i %lf %lf %lf %lf %i", &time, &x, &y, &alpha, &zoom, &extra), 6);
    ASSERT_LT(frame, plan.warps.size());
    const Similarity& w = plan.warps[frame];
    const double z = 1 - (zoom + plan.zoom_percent) / 100;
    for (const Vec2 p : {Vec2{-70, -50}, Vec2{70, -50}, Vec2{70, 50}, Vec2{-3, 17}}) {
      const Vec2 expected = w.Apply({plan.crop_ratio * p.x, plan.crop_ratio * p.y});
      const Vec2 filter{z * (std::cos(alpha) * p.x - std::sin(alpha) * p.y) - x,
                        z * (std::sin(alpha) * p.x + std::cos(alpha) * p.y) - y};
      EXPECT_NEAR(filter.x, expected.x, 1e-6);
      EXPECT_NEAR(filter.y, expected.y, 1e-6);
    }
    EXPECT_EQ(time, static_cast<int>(frame));
    EXPECT_EQ(line.find("-0 "), std::string::npos);
    ++frame;
  }
  EXPECT_EQ(frame, plan.warps.size());
  EXPECT_EQ(ZoomOption(plan), "10.000000");
  EXPECT_NE(text.str().find("relative=0:smoothing=0:optzoom=0:zoom=10.000000"), std::string::npos);
}

TEST(TransformList, WritesTheFileWholeOrNotAtAll) {
  const char* tmp = std::getenv("STEADIFY_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "transform_list_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const PlanResult plan = SmallPlan();

  // An awkward name, and an existing file it replaces.
  const fs::path target = dir / "list 'a:b' [1],\xe6\xb5\x8b.trf";
  std::ofstream(target) << "old";
  WriteTransformListFile(plan, target.string());
  std::ifstream in(target);
  std::stringstream written;
  written << in.rdbuf();
  std::stringstream expected;
  WriteTransformList(plan, expected);
  EXPECT_EQ(written.str(), expected.str());

  const fs::path missing = dir / "no such folder" / "list.trf";
  try {
    WriteTransformListFile(plan, missing.string());
    ADD_FAILURE() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  // Nothing half-written is left beside the list.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(entry.path().extension(), ".trf");
  }
  EXPECT_EQ(entries, 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace steadify::pathplan
