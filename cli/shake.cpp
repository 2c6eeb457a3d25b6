/*
 * Turns per-frame camera translations into a few figures and the text lines that show them.
 * CameraMotion gives one optional shift per frame from either kind of analysis file; MeasureShake
 * averages how far each shift strays from its neighbours, then does the same to the running path
 * that CameraPath sums up. ShakeLine and SwayLine set a measurement before and one after side by
 * side. MeasureMotionQuality stands apart: it reads a motion file's frame kinds and confidences,
 * which MotionQualityLine prints. Nothing is kept between calls.
 */
#include "shake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace steadify::cli {
namespace {

// Takes a copy because nth_element reorders it, and needs at least one value, or values[mid] would
// lie outside. nth_element leaves nothing larger before mid, so for an even count the lower middle
// is the largest of that front part: 1, 9, 3, 5 gives upper 5, lower 3 and the median 4.
double Median(std::vector<double> values) {
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

// How the averaging window meets the ends of the clip: cut off there
// (fewer values, the centre off the middle), or narrowed on both sides so
// the value stays its middle.
enum class Ends { Cut, Narrow };

// The mean over the present values of their distance from the mean of the
// present values within the `window` centred on them; `present` is how many
// there are. 0 when none is.
double MeanDistanceFromCentredMean(const std::vector<std::optional<Vec2>>& values, int window, Ends ends,
                                   int& present) {
  const std::ptrdiff_t half = std::max(window, 1) / 2;
  const auto n = static_cast<std::ptrdiff_t>(values.size());
  double sum = 0;
  present = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (!values[static_cast<size_t>(i)]) continue;
    // For frame 1 of 20 and a window of 9 (half is 4), Cut averages frames 0 to 5, Narrow only 0
    // to 2. On a steady path the lopsided window would put the mean ahead of the frame and count
    // that as movement; the narrowed one keeps it on the frame.
    const std::ptrdiff_t reach = ends == Ends::Cut ? half : std::min({half, i, n - 1 - i});
    Vec2 mean;
    int count = 0;
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - reach); j <= std::min(n - 1, i + reach); ++j) {
      if (const auto& v = values[static_cast<size_t>(j)]) {
        mean.x += v->x;
        mean.y += v->y;
        ++count;
      }
    }
    const Vec2& v = *values[static_cast<size_t>(i)];
    // count is at least 1 here, as the value at i is present and inside its own window.
    sum += std::hypot(v.x - mean.x / count, v.y - mean.y / count);
    ++present;
  }
  return present > 0 ? sum / present : 0;
}

std::optional<double> ChangePercent(double before, double after) {
  if (before <= 0) return std::nullopt;
  // 4.03 to 0.23 gives -942.9 before rounding, so -943 and then -94.3.
  return std::round((after - before) / before * 1000) / 10;
}

// "NAME: 4.03 px → 0.23 px (−94%)".
std::string ChangeLine(const char* name, double before, double after) {
  char text[128];
  std::snprintf(text, sizeof text, "%s: %.2f px \u2192 %.2f px", name, before, after);
  std::string line = text;
  if (const std::optional<double> change = ChangePercent(before, after)) {
    // The sign goes by the rounded whole number, so a change of -0.3 shows as a plain 0%.
    const long whole = std::lround(*change);
    // U+2212 for a fall: the figure reads as a typeset minus, like the arrow.
    std::snprintf(text, sizeof text, " (%s%ld%%)", whole < 0 ? "\u2212" : whole > 0 ? "+" : "",
                  whole < 0 ? -whole : whole);
    line += text;
  }
  return line;
}

}  // namespace

std::vector<std::optional<Vec2>> CameraMotion(const TrfFile& trf) {
  std::vector<std::optional<Vec2>> motion;
  motion.reserve(trf.frames.size());
  for (const TrfFrame& frame : trf.frames) {
    if (frame.motions.empty()) {
      // An empty entry, not a skipped one, keeps each index equal to its frame number.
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

std::vector<std::optional<Vec2>> CameraMotion(const motion::MotionFile& file) {
  std::vector<std::optional<Vec2>> motion;
  motion.reserve(file.frames.size());
  for (const motion::FrameEstimate& frame : file.frames) {
    if (frame.kind == motion::FrameKind::kMeasured) {
      motion.emplace_back(Vec2{frame.to_previous.tx, frame.to_previous.ty});
    } else {
      motion.emplace_back();
    }
  }
  return motion;
}

MotionQuality MeasureMotionQuality(const motion::MotionFile& file) {
  MotionQuality quality;
  double sum = 0;
  auto close_segment = [&] {
    if (quality.segments.empty()) return;
    SegmentConfidence& s = quality.segments.back();
    // The segment's first frame is counted in frames but not in sum, hence the division by one
    // less: 0.9 and 0.8 after the first frame give 1.7 / 2 = 0.85.
    s.confidence = s.frames > 1 ? sum / (s.frames - 1) : 0;
  };
  for (std::size_t i = 0; i < file.frames.size(); ++i) {
    const motion::FrameEstimate& frame = file.frames[i];
    // Frame 0 opens a segment whatever its kind; later frames do so only at a cut.
    if (quality.segments.empty() || frame.kind == motion::FrameKind::kCut) {
      close_segment();
      quality.segments.push_back({static_cast<int>(i), 0, 0});
      sum = 0;
    } else {
      sum += frame.confidence;
    }
    ++quality.segments.back().frames;
    if (frame.kind == motion::FrameKind::kUnreliable) quality.unmeasured_frames.push_back(static_cast<int>(i));
  }
  close_segment();
  return quality;
}

std::string MotionQualityLine(const MotionQuality& quality) {
  const std::size_t n = quality.segments.size();
  std::string line = "motion: " + std::to_string(n) + (n == 1 ? " segment" : " segments") + ", confidence ";
  char value[32];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(value, sizeof value, "%s%.2f", i == 0 ? "" : ", ", quality.segments[i].confidence);
    line += value;
  }
  if (const std::size_t lost = quality.unmeasured_frames.size(); lost > 0) {
    line += "; " + std::to_string(lost) + (lost == 1 ? " frame" : " frames") + " could not be measured (first " +
            std::to_string(quality.unmeasured_frames.front()) + ")";
  }
  return line;
}

Shake MeasureShake(const std::vector<std::optional<Vec2>>& motion, int window) {
  Shake shake;
  shake.frames = static_cast<int>(motion.size());
  // Every frame has a position, the first one (nothing before it) too.
  std::vector<std::optional<Vec2>> positions;
  for (const Vec2& p : CameraPath(motion)) positions.emplace_back(p);
  shake.mean_px = MeanDistanceFromCentredMean(motion, window, Ends::Cut, shake.measured_frames);
  // Only fills the out parameter: every position is present, so it comes out equal to frames.
  int measured = 0;
  shake.sway_px = MeanDistanceFromCentredMean(positions, window, Ends::Narrow, measured);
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
  return ChangePercent(before.mean_px, after.mean_px);
}

std::optional<double> SwayChangePercent(const Shake& before, const Shake& after) {
  return ChangePercent(before.sway_px, after.sway_px);
}

std::string ShakeLine(const Shake& before, const Shake& after) {
  return ChangeLine("shake", before.mean_px, after.mean_px);
}

std::string SwayLine(const Shake& before, const Shake& after) {
  return ChangeLine("sway", before.sway_px, after.sway_px);
}

}  // namespace steadify::cli
