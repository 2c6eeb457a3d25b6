// Time per frame of the motion estimator, and its accuracy, on a rendered
// hand-held clip (the frames are rendered before the clock starts).
//
// Usage: motion_bench [WIDTH HEIGHT [FRAMES [THREADS [PATCHES [RUNS [RAW]]]]]]
//   defaults 960 540 120 1 0 5; THREADS as SetEstimatorThreads (1: one
//   core); PATCHES moving textured patches covering about a third of the
//   picture when 1. Prints the medians over RUNS of the milliseconds per
//   frame (wall clock and the process's CPU time), then the errors against
//   the known path. With RAW, writes the rendered frames to that file
//   instead (8-bit grey, frame after frame: -f rawvideo -pix_fmt gray) for
//   a reference run of another analysis on the same pictures.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "motion/motion_estimator.h"
#include "motion/synthetic_clip.h"

using namespace steadify::motion;
using namespace steadify::motion::testing;

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The process's CPU time (all threads), ms: steadier than the wall clock on
// a busy machine.
double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 1 ? std::atoi(argv[1]) : 960;
  const int height = argc > 2 ? std::atoi(argv[2]) : 540;
  const int frames = argc > 3 ? std::atoi(argv[3]) : 120;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
  const bool patches = argc > 5 && std::atoi(argv[5]) != 0;
  const int runs = argc > 6 ? std::atoi(argv[6]) : 5;

  ClipSpec spec;
  spec.width = width;
  spec.height = height;
  const double unit = width / 640.0;
  spec.camera = ShakyPath(frames, 6 * unit, 0.8, 0.01, 3);
  if (patches) {
    // Two patches that together cover about a third of the picture.
    spec.patches.push_back({0.45 * width, 0.5 * height, -0.2 * width, 0, 2.5 * unit, 0.8 * unit, 0.004, 11});
    spec.patches.push_back({0.3 * width, 0.35 * height, 0.25 * width, 0.1 * height, -1.5 * unit, -1.1 * unit, -0.006, 12});
  }
  SyntheticClip clip(spec);
  std::vector<GreyImage> images;
  for (int t = 0; t < frames; ++t) images.push_back(clip.Frame(t));
  if (argc > 7) {
    std::FILE* raw = std::fopen(argv[7], "wb");
    bool ok = raw != nullptr;
    for (const GreyImage& image : images) {
      ok = ok && std::fwrite(image.pixels.data(), 1, image.pixels.size(), raw) == image.pixels.size();
    }
    ok = raw != nullptr && std::fclose(raw) == 0 && ok;
    if (!ok) std::fprintf(stderr, "motion_bench: cannot write %s\n", argv[7]);
    return ok ? 0 : 1;
  }

  SetEstimatorThreads(threads);
  std::vector<double> per_frame_ms, cpu_ms;
  std::vector<FrameEstimate> estimates;
  for (int run = 0; run < runs; ++run) {
    MotionEstimator estimator;
    estimates.clear();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuMs();
    for (int t = 0; t < frames; ++t) estimates.push_back(estimator.Push(images[static_cast<size_t>(t)].View(), t * 33367));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    per_frame_ms.push_back(took.count() / frames);
    cpu_ms.push_back((CpuMs() - cpu_start) / frames);
  }

  std::vector<double> corner, turn, confidence;
  int measured = 0;
  for (int t = 1; t < frames; ++t) {
    const FrameEstimate& e = estimates[static_cast<size_t>(t)];
    if (e.kind != FrameKind::kMeasured) continue;
    ++measured;
    const Similarity truth = clip.TrueMotion(t);
    corner.push_back(CornerError(e.to_previous, truth, width, height));
    turn.push_back(std::abs(AngleOf(e.to_previous) - AngleOf(truth)) * 180 / 3.14159265358979323846);
    confidence.push_back(e.confidence);
  }
  std::printf("%dx%d %d frames, %d thread(s)%s: %.2f ms/frame wall, %.2f ms/frame CPU (medians of %d runs; "
              "fastest %.2f wall)\n",
              width, height, frames, threads, patches ? ", moving patches" : "", Median(per_frame_ms), Median(cpu_ms),
              runs, *std::min_element(per_frame_ms.begin(), per_frame_ms.end()));
  std::printf("measured %d/%d; corner error median %.4f max %.4f px; angle error median %.5f max %.5f deg; "
              "confidence median %.3f min %.3f\n",
              measured, frames - 1, Median(corner), corner.empty() ? 0 : *std::max_element(corner.begin(), corner.end()),
              Median(turn), turn.empty() ? 0 : *std::max_element(turn.begin(), turn.end()), Median(confidence),
              confidence.empty() ? 0 : *std::min_element(confidence.begin(), confidence.end()));
  return 0;
}
