/*
 * Estimates the similarity that carries points of one frame onto the previous one, tolerating
 * pairs that do not follow it. The robust fit scores given candidates and random two-pair
 * hypotheses by weighted agreement, then alternates between marking inliers and refitting them by
 * least squares while the threshold adapts to the residuals. The corner error is a separate step
 * that turns a finished fit and its inlier mask into an expected error in pixels. The routines
 * share no state; masks run parallel to the list of pairs.
 */
#include "motion/similarity_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace steadify::motion::internal {
namespace {

// splitmix64: a tiny generator whose sequence is fixed by its seed on every
// platform and library (std::uniform_*_distribution is not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// A prior of 0 weighs 0.1 and a prior of 1 weighs 1.1, eleven times as much. The floor keeps
// tracks without a history in the draw and the total above zero.
double Weight(const PointPair& pair) { return 0.1 + pair.prior; }

// Never fewer hypotheses than this, however clear the first ones look.
constexpr int kMinHypotheses = 32;

// The similarity through two pairs exactly; false when the points coincide.
bool FromTwo(const PointPair& u, const PointPair& v, Similarity& out) {
  // Read as complex numbers, a + ib is the p difference divided by the q difference. For q (10, 0)
  // and p (0, 10), norm is 100, a is 0 and b is 1: a quarter turn.
  const double qx = v.qx - u.qx, qy = v.qy - u.qy;
  const double px = v.px - u.px, py = v.py - u.py;
  const double norm = qx * qx + qy * qy;
  if (norm < 1e-6) return false;
  out.a = (qx * px + qy * py) / norm;
  out.b = (qx * py - qy * px) / norm;
  // The shift is whatever remains once u is turned and scaled, so u lands exactly on its partner.
  out.tx = u.px - (out.a * u.qx - out.b * u.qy);
  out.ty = u.py - (out.b * u.qx + out.a * u.qy);
  return true;
}

// Compares the squared scale with 0.25 and 4, which saves a root. A positive a limits the turn to
// less than 90 degrees either way.
bool Plausible(const Similarity& s) {
  const double scale2 = s.a * s.a + s.b * s.b;
  return std::isfinite(scale2) && scale2 > 0.5 * 0.5 && scale2 < 2.0 * 2.0 && s.a > 0;
}

struct Score {
  double value = 0;  // weighted truncated-quadratic agreement
  int agreeing = 0;  // pairs within the threshold
};

Score ScoreOf(const Similarity& s, const std::vector<PointPair>& pairs, double threshold2) {
  Score score;
  for (const PointPair& pair : pairs) {
    const Residual r = ResidualOf(s, pair);
    const double d2 = r.dx * r.dx + r.dy * r.dy;
    if (d2 < threshold2) {
      // An exact match earns the full weight, falling to nothing at the threshold. With a
      // threshold of 1.5 px, a residual of 0.75 px earns 1 - 0.5625 / 2.25 = 0.75 of it.
      score.value += Weight(pair) * (1 - d2 / threshold2);
      ++score.agreeing;
    }
  }
  return score;
}

// Hypotheses enough to have drawn, with probability 0.999, one pair of
// agreeing points when `share` of the points agree (uniform draws; the
// weighted ones favour the agreeing background further).
int Needed(double share) {
  // A share of 0 would divide by log(1) = 0 and a share of 1 would take log(0), so both ends are
  // kept off. A share of 0.3 gives 6.91 / 0.0943, rounded up to 74 draws.
  share = std::clamp(share, 0.01, 0.999);
  return static_cast<int>(std::ceil(std::log(1e-3) / std::log(1 - share * share)));
}

// Rewrites the whole mask, so nothing from an earlier round survives, and returns the number of
// pairs strictly within the threshold.
int Mark(const Similarity& s, const std::vector<PointPair>& pairs, double threshold, std::vector<std::uint8_t>& mask) {
  const double threshold2 = threshold * threshold;
  int count = 0;
  mask.assign(pairs.size(), 0);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Residual r = ResidualOf(s, pairs[i]);
    if (r.dx * r.dx + r.dy * r.dy < threshold2) {
      mask[i] = 1;
      ++count;
    }
  }
  return count;
}

}  // namespace

Residual ResidualOf(const Similarity& s, const PointPair& pair) {
  return {pair.px - (s.a * pair.qx - s.b * pair.qy + s.tx), pair.py - (s.b * pair.qx + s.a * pair.qy + s.ty)};
}

bool FitSimilarity(const std::vector<PointPair>& pairs, const std::vector<std::uint8_t>& mask, Similarity& out) {
  // Centred on the means, the normal equations separate: a and b from the
  // centred points, then t from the means.
  double n = 0, mqx = 0, mqy = 0, mpx = 0, mpy = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!mask.empty() && !mask[i]) continue;
    n += 1;
    mqx += pairs[i].qx;
    mqy += pairs[i].qy;
    mpx += pairs[i].px;
    mpy += pairs[i].py;
  }
  if (n < 2) return false;
  mqx /= n;
  mqy /= n;
  mpx /= n;
  mpy /= n;
  double sqq = 0, sa = 0, sb = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!mask.empty() && !mask[i]) continue;
    const double qx = pairs[i].qx - mqx, qy = pairs[i].qy - mqy;
    const double px = pairs[i].px - mpx, py = pairs[i].py - mpy;
    // The same quotient as in FromTwo, summed over the pairs: sqq is the denominator, sa and sb
    // the numerators of a and b.
    sqq += qx * qx + qy * qy;
    sa += qx * px + qy * py;
    sb += qx * py - qy * px;
  }
  if (sqq < 1e-6) return false;
  out.a = sa / sqq;
  out.b = sb / sqq;
  out.tx = mpx - (out.a * mqx - out.b * mqy);
  out.ty = mpy - (out.b * mqx + out.a * mqy);
  return true;
}

double CornerError(const std::vector<PointPair>& pairs, const std::vector<std::uint8_t>& mask, const Similarity& model,
                   double half_width, double half_height, double min_sigma) {
  double n = 0, mqx = 0, mqy = 0, sum2 = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!mask[i]) continue;
    n += 1;
    mqx += pairs[i].qx;
    mqy += pairs[i].qy;
    const Residual r = ResidualOf(model, pairs[i]);
    sum2 += r.dx * r.dx + r.dy * r.dy;
  }
  // Four parameters are fitted to 2n coordinates, so two pairs leave 2 * 2 - 4 = 0 degrees of
  // freedom and no variance to estimate.
  if (n < 3) return std::numeric_limits<double>::infinity();
  mqx /= n;
  mqy /= n;
  double spread = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (mask[i]) spread += (pairs[i].qx - mqx) * (pairs[i].qx - mqx) + (pairs[i].qy - mqy) * (pairs[i].qy - mqy);
  }
  if (spread < 1e-6) return std::numeric_limits<double>::infinity();
  // The farthest corner lies on the side away from the centroid: with half_width 320 and a mean of
  // -40, it is 360 px off in x.
  const double corner_x = half_width + std::abs(mqx), corner_y = half_height + std::abs(mqy);
  // The floor keeps a handful of perfectly fitting pairs from claiming no error at all.
  const double sigma2 = std::max(sum2 / (2 * n - 4), min_sigma * min_sigma);
  // With sigma2 0.25, 50 pairs, a corner at (400, 300) and a spread of 1,000,000, this is sqrt(0.5
  // * (0.02 + 0.25)), about 0.37 px.
  return std::sqrt(2 * sigma2 * (1 / n + (corner_x * corner_x + corner_y * corner_y) / spread));
}

RobustFit FitSimilarityRobust(const std::vector<PointPair>& pairs, const RobustFitOptions& options) {
  RobustFit fit;
  if (pairs.size() < 2) return fit;
  const double threshold2 = options.threshold * options.threshold;

  Similarity best;
  // Below any real score, so the first plausible hypothesis is taken even if it scores 0.
  double best_score = -1;
  int needed = options.hypotheses;
  const auto consider = [&](const Similarity& s) {
    if (!Plausible(s)) return;
    const Score score = ScoreOf(s, pairs, threshold2);
    if (score.value > best_score) {
      best_score = score.value;
      best = s;
      // Recomputed for each new best, so it can also rise when a heavier score comes from fewer
      // pairs. std::clamp requires options.hypotheses to be at least kMinHypotheses.
      needed = std::clamp(Needed(static_cast<double>(score.agreeing) / static_cast<double>(pairs.size())),
                          kMinHypotheses, options.hypotheses);
    }
  };
  // Candidates go first: one that agrees widely cuts the random draws before they begin.
  for (const Similarity& s : options.candidates) consider(s);

  std::vector<double> cumulative(pairs.size());
  double total = 0;
  for (size_t i = 0; i < pairs.size(); ++i) cumulative[i] = total += Weight(pairs[i]);
  Random random(options.seed);
  const auto draw = [&] {
    const double u = random.Unit() * total;
    // Picks the first running total above u. Weights 1.1, 0.1 and 1.1 give 1.1, 1.2 and 2.3, so u
    // = 1.15 picks index 1. The min below guards against rounding at the top end.
    const size_t i = static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
    return std::min(i, pairs.size() - 1);
  };
  const double min_distance2 = options.min_pair_distance * options.min_pair_distance;
  for (int h = 0; h < needed; ++h) {
    const PointPair& u = pairs[draw()];
    // A second point far enough away for the angle and the scale to be
    // well conditioned; a few tries, then whatever came.
    const PointPair* v = nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
      v = &pairs[draw()];
      const double dx = v->qx - u.qx, dy = v->qy - u.qy;
      if (dx * dx + dy * dy >= min_distance2) break;
    }
    Similarity s;
    // A pair drawn twice gives coinciding points and no hypothesis, but the turn still counts, so
    // the loop stays bounded.
    if (FromTwo(u, *v, s)) consider(s);
  }
  if (best_score <= 0) return fit;

  // Refits on the inliers; the threshold tightens to three times the
  // median residual (a 2-D Gaussian's median distance is 1.18 σ), within
  // [final_threshold_min, threshold].
  Similarity model = best;
  double threshold = options.threshold;
  std::vector<std::uint8_t> mask;
  std::vector<double> distances;
  for (int round = 0; round < 4; ++round) {
    // Failures here return fit as it was built, with ok false.
    if (Mark(model, pairs, threshold, mask) < 2) return fit;
    Similarity refit;
    if (!FitSimilarity(pairs, mask, refit) || !Plausible(refit)) return fit;
    model = refit;
    distances.clear();
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (!mask[i]) continue;
      const Residual r = ResidualOf(model, pairs[i]);
      distances.push_back(std::hypot(r.dx, r.dy));
    }
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    // With the default limits, a median of 0.3 px gives 0.9, 0.1 px is raised to 0.5 and 0.6 px is
    // cut to 1.5. The median exists because at least two pairs were marked.
    threshold = std::clamp(3 * *middle, options.final_threshold_min, options.threshold);
  }
  // The last round's threshold has not been applied yet, so the pairs are marked and fitted once
  // more. inliers can be set while ok stays false, so ok must be read first.
  fit.inliers = Mark(model, pairs, threshold, mask);
  if (fit.inliers < 2) return fit;
  Similarity refit;
  if (!FitSimilarity(pairs, mask, refit) || !Plausible(refit)) return fit;
  model = refit;
  double sum2 = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!mask[i]) continue;
    const Residual r = ResidualOf(model, pairs[i]);
    sum2 += r.dx * r.dx + r.dy * r.dy;
  }
  fit.ok = true;
  fit.model = model;
  fit.inlier = std::move(mask);
  // Root mean square of the full 2-D distance, not of one axis.
  fit.rms = std::sqrt(sum2 / fit.inliers);
  return fit;
}

}  // namespace steadify::motion::internal
