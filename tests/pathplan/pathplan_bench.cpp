// Planning time for a synthetic hand-held walk of N frames (not a test;
// bench/pathplan.sh runs it): the motion model over a grid of whole-pixel
// fields per frame, then the planner. Prints one line of figures.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pathplan/path_planner.h"
#include "synthetic_motion.h"

using namespace steadify::pathplan;

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
  PlanOptions options;
  if (argc > 2) options.window = std::atoi(argv[2]);
  if (argc > 3) options.overlap = std::atoi(argv[3]);
  const FrameSize size{1280, 720};
  const double cx = size.width / 2, cy = size.height / 2;
  TrfFile trf;
  trf.version = 1;
  Similarity previous;
  for (int t = 0; t < frames; ++t) {
    // A walk: forward drift, a sway, hand jitter, a slight roll.
    const Similarity camera = Similarity::FromAngleScale(
        testing::Jitter(t, 0.004, 2), 1, 0.8 * t + 25 * std::sin(t / 20.0) + testing::Jitter(t, 5),
        12 * std::sin(t / 9.0) + testing::Jitter(t, 4, 1));
    TrfFrame frame{t + 1, {}};
    if (t > 0) {
      const Similarity to_previous = previous.Inverse().After(camera);
      for (int gy = 1; gy <= 5; ++gy) {
        for (int gx = 1; gx <= 7; ++gx) {
          LocalMotion lm{0, 0, gx * size.width / 8, gy * size.height / 6, 32, 0.3, 1};
          const Vec2 p = to_previous.Apply({lm.fx - cx, lm.fy - cy});
          lm.vx = static_cast<int>(std::lround(p.x + cx - lm.fx));
          lm.vy = static_cast<int>(std::lround(p.y + cy - lm.fy));
          frame.motions.push_back(lm);
        }
      }
    }
    trf.frames.push_back(std::move(frame));
    previous = camera;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FrameMotion> motion = EstimateMotion(trf, size);
  const double model_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const PlanResult plan = PlanPath(motion, size, options);
  std::printf("frames %d  model %.3f s  plan %.3f s  (%.0f frames/s)  relaxed %zu\n", frames, model_s,
              plan.planning_seconds, frames / plan.planning_seconds, plan.relaxed_frames.size());
  return 0;
}
