#include "shake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace steadify::cli {
namespace {

double Median(std::vector<double> values) {
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

}  // namespace

std::vector<std::optional<Vec2>> CameraMotion(const TrfFile& trf) {
  std::vector<std::optional<Vec2>> motion;
  motion.reserve(trf.frames.size());
  for (const TrfFrame& frame : trf.frames) {
    if (frame.motions.empty()) {
      motion.emplace_back();
      continue;
    }
    std::vector<double> xs;
    std::vector<double> ys;
    for (const LocalMotion& lm : frame.motions) {
      xs.push_back(lm.vx);
      ys.push_back(lm.vy);
    }
    motion.emplace_back(Vec2{Median(std::move(xs)), Median(std::move(ys))});
  }
  return motion;
}

Shake MeasureShake(const std::vector<std::optional<Vec2>>& motion, int window) {
  Shake shake;
  shake.frames = static_cast<int>(motion.size());
  const std::ptrdiff_t half = std::max(window, 1) / 2;
  const auto n = static_cast<std::ptrdiff_t>(motion.size());
  double sum = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (!motion[static_cast<size_t>(i)]) continue;
    Vec2 mean;
    int count = 0;
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - half); j <= std::min(n - 1, i + half); ++j) {
      if (const auto& d = motion[static_cast<size_t>(j)]) {
        mean.x += d->x;
        mean.y += d->y;
        ++count;
      }
    }
    const Vec2& d = *motion[static_cast<size_t>(i)];
    sum += std::hypot(d.x - mean.x / count, d.y - mean.y / count);
    ++shake.measured_frames;
  }
  if (shake.measured_frames > 0) shake.mean_px = sum / shake.measured_frames;
  return shake;
}

std::vector<Vec2> CameraPath(const std::vector<std::optional<Vec2>>& motion) {
  std::vector<Vec2> path;
  path.reserve(motion.size());
  Vec2 position;
  for (const auto& d : motion) {
    if (d) {
      position.x += d->x;
      position.y += d->y;
    }
    path.push_back(position);
  }
  return path;
}

std::optional<double> ShakeChangePercent(const Shake& before, const Shake& after) {
  if (before.mean_px <= 0) return std::nullopt;
  return std::round((after.mean_px - before.mean_px) / before.mean_px * 1000) / 10;
}

std::string ShakeLine(const Shake& before, const Shake& after) {
  char text[128];
  std::snprintf(text, sizeof text, "shake: %.2f px \u2192 %.2f px", before.mean_px, after.mean_px);
  std::string line = text;
  if (const std::optional<double> change = ShakeChangePercent(before, after)) {
    const long whole = std::lround(*change);
    // U+2212 for a fall: the figure reads as a typeset minus, like the arrow.
    std::snprintf(text, sizeof text, " (%s%ld%%)", whole < 0 ? "\u2212" : whole > 0 ? "+" : "",
                  whole < 0 ? -whole : whole);
    line += text;
  }
  return line;
}

}  // namespace steadify::cli
