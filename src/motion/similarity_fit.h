// Internal to steadify_motion: fitting a Similarity (motion_types.h) to
// point pairs, by least squares and robustly (weighted RANSAC followed by
// least-squares refits on the inliers).
#pragma once

#include <cstdint>
#include <vector>

#include "motion/motion_types.h"

namespace steadify::motion::internal {

// One track between two frames, in centred coordinates: q here, p in the
// previous frame. `prior` (0..1) is how well the track agreed with the
// background's motion in earlier frames.
struct PointPair {
  double qx = 0;
  double qy = 0;
  double px = 0;
  double py = 0;
  double prior = 0;
};

struct Residual {
  double dx = 0;
  double dy = 0;
};

// p − S(q).
Residual ResidualOf(const Similarity& s, const PointPair& pair);

// Least squares over the pairs whose mask entry is non-zero (all when the
// mask is empty). False when they do not fix a similarity (fewer than two,
// or all at one point).
bool FitSimilarity(const std::vector<PointPair>& pairs, const std::vector<std::uint8_t>& mask, Similarity& out);

struct RobustFitOptions {
  double threshold = 1.5;  // px: a residual within it counts as agreement
  double final_threshold_min = 0.5;  // px: the refits' threshold never goes below
  int hypotheses = 256;     // random pairs tried at most (fewer once the best agrees widely)
  std::uint64_t seed = 1;   // the sampler's seed (results depend on nothing else)
  double min_pair_distance = 20;  // px: the two points of a sample are at least this far apart
  std::vector<Similarity> candidates;  // tried as hypotheses too (e.g. the last frame's motion)
};

struct RobustFit {
  bool ok = false;
  Similarity model;
  std::vector<std::uint8_t> inlier;  // one per pair
  int inliers = 0;
  double rms = 0;  // px, over the inliers
};

// The expected error of `model`, fitted by least squares to the pairs the
// mask selects, at the farthest of the picture's corners (±half_width,
// ±half_height, centred coordinates): px, root mean square over both axes,
// sqrt(2 σ² (1/n + r²/S)) for n pairs, σ² the residuals' variance per axis
// (their sum of squares over 2n − 4 degrees of freedom, at least
// min_sigma²), S the pairs' sum of squared distances from their centroid
// and r the corner's distance from it: the shift's standard error, and the
// turn's and the scale's carried out to the corner. Infinite for fewer than
// three pairs or all at one point.
double CornerError(const std::vector<PointPair>& pairs, const std::vector<std::uint8_t>& mask, const Similarity& model,
                   double half_width, double half_height, double min_sigma);

// Weighted RANSAC: samples prefer pairs with a high prior, and a hypothesis
// scores the truncated-quadratic agreement of every pair weighted by
// 0.1 + prior, so tracks with a history of agreeing with the background
// outvote the rest. The best hypothesis is refined by least squares on its
// inliers, with a threshold that tightens to the spread of the residuals.
// Deterministic: depends only on the pairs and the options.
RobustFit FitSimilarityRobust(const std::vector<PointPair>& pairs, const RobustFitOptions& options);

}  // namespace steadify::motion::internal
