#include "motion/motion_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "motion/feature_grid.h"
#include "motion/frame_content.h"
#include "motion/lk_tracker.h"
#include "motion/similarity_fit.h"

namespace steadify::motion {
namespace {

using internal::Content;
using internal::FrameContent;
using internal::PointPair;
using internal::RobustFit;
using internal::TrackerFrame;

// cornerMinEigenVal's units (block 3, aperture 3, 8-bit: ~6e-5·g² for a
// gradient of g grey levels per pixel): new corners need ~2 levels per
// pixel in their weakest direction.
constexpr float kCornerMinEigen = 2.5e-4f;
// Tracks stay this far from the picture's edge (the window and a bit).
constexpr int kMarginPx = 8;
// Fewer tracks or inliers than this (or than these shares of the tracks
// that entered the frame) is a collapse of the tracking.
constexpr int kMinTracks = 8;
constexpr double kMinSurvivingShare = 0.2;
constexpr double kMinInlierShare = 0.15;
// When too few tracks agree within the fit's thresholds, they are tried
// again this many times wider.
constexpr double kLooseFit = 2.5;
// ... when the tracks' forward–backward misses have a median below this (px).
constexpr float kSureMissPx = 0.1f;
// A track's background history: the weight of the newest frame, and where a
// new track starts (below a track that has agreed for a few frames).
constexpr float kHistoryGain = 0.4f;
constexpr float kNewTrackPrior = 0.3f;
// max_features is the budget of a picture of this size or larger; a
// smaller one gets a share of it by area, but at least kMinBudget.
constexpr double kFullBudgetWidth = 960;
constexpr double kFullBudgetHeight = 540;
constexpr int kMinBudget = 300;
// A track is placed no better than this (px per axis), however well the
// inliers agree: 8-bit pictures, and LK's own stopping point.
constexpr double kMinSigmaPx = 0.05;
// The confidence is exp(−error / this), error the similarity's expected
// error at the picture's corners (motion_types.h).
constexpr double kConfidenceErrorPx = 0.95;
// Pictures smaller than this on a side are not measured.
constexpr int kMinSide = 32;

struct TrackPoint {
  cv::Point2f point;  // pixel coordinates in the last frame
  float prior = kNewTrackPrior;
};

// The tracks that reached this frame, as the fit sees them.
struct Attempt {
  internal::Followed followed;
  std::vector<PointPair> pairs;
  RobustFit fit;
  bool collapsed = true;
};

}  // namespace

struct MotionEstimator::State {
  explicit State(const EstimatorOptions& o) : options(o) {}

  // Set by the first frame.
  void Start(int w, int h) {
    width = w;
    height = h;
    cx = w / 2;
    cy = h / 2;
    grid = internal::FeatureGrid(w, h, std::max(1, options.grid_columns), std::max(1, options.grid_rows));
    // The budget is for a 960×540 picture; a smaller one gets a share in
    // proportion to its area (the same density of tracks, and a cost that
    // shrinks with the picture as the old analysis's did), never below
    // kMinBudget (a small picture is cheap to track, and its few pixels
    // per track make each one worth less) or above max_features.
    const double share = std::min(1.0, static_cast<double>(w) * h / (kFullBudgetWidth * kFullBudgetHeight));
    const int budget = std::max(kMinTracks, options.max_features);
    max_tracks = std::clamp(static_cast<int>(std::lround(budget * share)), std::min(budget, kMinBudget), budget);
    per_cell = std::max(1, max_tracks / grid.cells());
    const double area_per_track = static_cast<double>(w) * h / max_tracks;
    min_distance = static_cast<float>(std::clamp(0.5 * std::sqrt(area_per_track), 4.0, 40.0));
    const double diagonal = std::hypot(w, h);
    fit_options.threshold = std::max(1.0, 0.0015 * diagonal);
    fit_options.final_threshold_min = 0.5;
    fit_options.hypotheses = 200;
    fit_options.min_pair_distance = 0.2 * std::min(w, h);
  }

  FrameEstimate Push(const cv::Mat& grey, std::int64_t pts_us);
  Attempt Try(const TrackerFrame& frame, cv::Point2f guess, std::uint64_t seed);
  void Replenish(const cv::Mat& grey);
  void Measure(const Attempt& attempt, FrameEstimate& estimate) const;

  // Constant after the first frame.
  EstimatorOptions options;
  int width = 0;
  int height = 0;
  double cx = 0;
  double cy = 0;
  internal::FeatureGrid grid{1, 1, 1, 1};
  int max_tracks = 0;
  int per_cell = 0;
  float min_distance = 0;
  internal::RobustFitOptions fit_options;

  std::int64_t frames = 0;  // frames pushed
  int segment = 0;
  TrackerFrame previous;  // the last frame; no pyramid: nothing to track from
  std::vector<TrackPoint> tracks;  // in `previous`
  FrameContent reference;  // the last measurable frame's look; no thumbnail: none yet
  bool lost = false;  // tracking lost on a measurable picture since the last measured or flat frame
  Similarity last_motion;
};

Attempt MotionEstimator::State::Try(const TrackerFrame& frame, cv::Point2f guess, std::uint64_t seed) {
  Attempt attempt;
  std::vector<cv::Point2f> from(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) from[i] = tracks[i].point;
  attempt.followed = internal::Follow(previous, frame, from, guess, kMarginPx);
  const internal::Followed& f = attempt.followed;
  attempt.pairs.resize(f.index.size());
  for (size_t k = 0; k < f.index.size(); ++k) {
    PointPair& pair = attempt.pairs[k];
    pair.qx = f.landed[k].x - cx;
    pair.qy = f.landed[k].y - cy;
    pair.px = from[f.index[k]].x - cx;
    pair.py = from[f.index[k]].y - cy;
    pair.prior = tracks[f.index[k]].prior;
  }
  const size_t entered = tracks.size();
  if (static_cast<int>(entered) < kMinTracks ||
      attempt.pairs.size() < std::max<size_t>(kMinTracks, static_cast<size_t>(kMinSurvivingShare * static_cast<double>(entered)))) {
    return attempt;
  }
  fit_options.seed = seed;
  fit_options.candidates = {last_motion, Similarity{}};
  const int min_inliers = std::max(kMinTracks, static_cast<int>(kMinInlierShare * static_cast<double>(entered)));
  attempt.fit = internal::FitSimilarityRobust(attempt.pairs, fit_options);
  if ((!attempt.fit.ok || attempt.fit.inliers < min_inliers) && f.median_miss <= kSureMissPx) {
    // Tracks placed surely that still disagree with a similarity by a
    // pixel or more: depth, the rolling shutter of a violent shake. The
    // confidence tells the planner what that costs. Tracks that are unsure
    // themselves (a change of light, a smear) are not given the slack.
    internal::RobustFitOptions loose = fit_options;
    loose.threshold *= kLooseFit;
    loose.final_threshold_min *= kLooseFit;
    attempt.fit = internal::FitSimilarityRobust(attempt.pairs, loose);
  }
  attempt.collapsed = !attempt.fit.ok || attempt.fit.inliers < min_inliers;
  return attempt;
}

void MotionEstimator::State::Replenish(const cv::Mat& grey) {
  std::vector<int> wanted(static_cast<size_t>(grid.cells()), per_cell);
  std::vector<cv::Point2f> existing;
  existing.reserve(tracks.size());
  for (const TrackPoint& t : tracks) {
    --wanted[static_cast<size_t>(grid.CellOf(t.point.x, t.point.y))];
    existing.push_back(t.point);
  }
  // A cell is searched again once it has lost a quarter of its tracks.
  bool any = false;
  for (int& w : wanted) {
    if (w * 4 < per_cell) w = 0;
    any = any || w > 0;
  }
  if (!any || static_cast<int>(tracks.size()) >= max_tracks) return;
  std::vector<cv::Point2f> found;
  grid.Detect(grey, wanted, existing, min_distance, kCornerMinEigen, kMarginPx, found);
  for (const cv::Point2f& p : found) {
    if (static_cast<int>(tracks.size()) >= max_tracks) break;
    tracks.push_back({p, kNewTrackPrior});
  }
}

void MotionEstimator::State::Measure(const Attempt& attempt, FrameEstimate& estimate) const {
  const RobustFit& fit = attempt.fit;
  const std::vector<PointPair>& pairs = attempt.pairs;
  estimate.kind = FrameKind::kMeasured;
  estimate.to_previous = fit.model;
  estimate.inliers = fit.inliers;
  const int bands = std::max(0, options.bands);
  estimate.bands.assign(static_cast<size_t>(bands), BandMotion{});
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!fit.inlier[i]) continue;
    const double x = pairs[i].qx + cx, y = pairs[i].qy + cy;
    if (bands == 0) continue;
    const double along = options.scan_columns ? x / width : y / height;
    const int band = std::clamp(static_cast<int>(std::floor(along * bands)), 0, bands - 1);
    const internal::Residual r = internal::ResidualOf(fit.model, pairs[i]);
    BandMotion& b = estimate.bands[static_cast<size_t>(band)];
    b.dx += r.dx;
    b.dy += r.dy;
    ++b.tracks;
  }
  for (BandMotion& b : estimate.bands) {
    if (b.tracks > 0) {
      b.dx /= b.tracks;
      b.dy /= b.tracks;
    }
  }
  const double error = internal::CornerError(pairs, fit.inlier, fit.model, width / 2.0, height / 2.0, kMinSigmaPx);
  estimate.confidence = std::exp(-error / kConfidenceErrorPx);
}

FrameEstimate MotionEstimator::State::Push(const cv::Mat& grey, std::int64_t pts_us) {
  FrameEstimate estimate;
  estimate.pts_us = pts_us;
  estimate.kind = frames == 0 ? FrameKind::kFirst : FrameKind::kUnreliable;
  const std::int64_t index = frames++;
  estimate.segment = segment;
  if (width < kMinSide || height < kMinSide) return estimate;

  TrackerFrame frame = internal::PrepareFrame(grey);
  const FrameContent look = internal::LookAt(frame.Image(0), frame.Image(std::min(frame.levels, 2)));
  if (look.content == Content::kFlat) {
    // Nothing to measure here, nor from here to the next frame.
    tracks.clear();
    previous = TrackerFrame{};
    lost = false;
    return estimate;
  }

  Attempt attempt;
  if (!previous.pyramid.empty() && !tracks.empty()) {
    // The correlation's guess first when the picture moved by more than a
    // pixel; without it when that collapses (a guess misled by a large
    // moving object), so a guess never loses what plain tracking finds.
    cv::Point2f shift;
    const bool guessed = internal::GuessShift(previous, frame, shift) && shift.dot(shift) > 1.0f;
    const std::uint64_t seed = static_cast<std::uint64_t>(index);
    if (guessed) attempt = Try(frame, shift, seed);
    if (attempt.collapsed) attempt = Try(frame, cv::Point2f(0, 0), seed);
  }
  estimate.tracks = static_cast<int>(attempt.pairs.size());

  if (index == 0) {
    // kFirst: nothing before it.
  } else if (attempt.collapsed) {
    // Lost tracking with a change of content is a cut; without one (blur,
    // a flash, a whip pan within the scene) the motion is unknown. Pixel
    // noise has no layout to compare: snow never starts a scene. Once the
    // tracking is lost within a scene, a camera swept across the ground or
    // a close object changes the picture from frame to frame as much as a
    // cut does; the scene goes on until a frame is measured again, or the
    // picture goes flat.
    if (look.content == Content::kMeasurable && !lost && !reference.thumbnail.empty() &&
        internal::ContentChanged(reference, look)) {
      estimate.kind = FrameKind::kCut;
      estimate.segment = ++segment;
    } else if (look.content == Content::kMeasurable) {
      lost = true;
    }
    tracks.clear();
    last_motion = Similarity{};
  } else {
    Measure(attempt, estimate);
    lost = false;
    last_motion = attempt.fit.model;
    const internal::Followed& f = attempt.followed;
    std::vector<TrackPoint> next;
    next.reserve(f.index.size());
    for (size_t k = 0; k < f.index.size(); ++k) {
      const float agreed = attempt.fit.inlier[k] ? 1.0f : 0.0f;
      const float prior = tracks[f.index[k]].prior;
      next.push_back({f.landed[k], prior + kHistoryGain * (agreed - prior)});
    }
    tracks = std::move(next);
  }

  // A texture of pixel noise is tracked like any other (a still pattern the
  // camera moves over is measurable; snow that changes every frame never
  // holds a track), but only a picture with a layout is a reference for cuts.
  if (look.content == Content::kMeasurable) reference = look;
  Replenish(grey);
  previous = std::move(frame);
  return estimate;
}

MotionEstimator::MotionEstimator(const EstimatorOptions& options) : state_(std::make_unique<State>(options)) {}

MotionEstimator::~MotionEstimator() = default;

FrameEstimate MotionEstimator::Push(const GreyView& frame, std::int64_t pts_us) {
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width) {
    throw std::invalid_argument("MotionEstimator::Push: an empty picture (" + std::to_string(frame.width) + "x" +
                                std::to_string(frame.height) + ", stride " + std::to_string(frame.stride) + ")");
  }
  State& s = *state_;
  if (s.frames == 0) {
    s.Start(frame.width, frame.height);
  } else if (frame.width != s.width || frame.height != s.height) {
    throw std::invalid_argument("MotionEstimator::Push: a " + std::to_string(frame.width) + "x" +
                                std::to_string(frame.height) + " picture after " + std::to_string(s.width) + "x" +
                                std::to_string(s.height) + " ones");
  }
  // A view of the caller's picture: read during this call only (the
  // pyramid copies it).
  const cv::Mat grey(frame.height, frame.width, CV_8UC1, const_cast<std::uint8_t*>(frame.data),
                     static_cast<size_t>(frame.stride));
  return s.Push(grey, pts_us);
}

void SetEstimatorThreads(int threads) { cv::setNumThreads(threads > 0 ? threads : -1); }

}  // namespace steadify::motion
