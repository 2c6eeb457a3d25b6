#include "pathplan/motion_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace steadify::pathplan {

double Similarity::Scale() const { return std::hypot(a, b); }
double Similarity::Angle() const { return std::atan2(b, a); }

Similarity Similarity::After(const Similarity& inner) const {
  const Vec2 t = Apply({inner.tx, inner.ty});
  return {a * inner.a - b * inner.b, a * inner.b + b * inner.a, t.x, t.y};
}

Similarity Similarity::Inverse() const {
  const double n = a * a + b * b;
  const Similarity m{a / n, -b / n, 0, 0};
  const Vec2 t = m.Apply({tx, ty});
  return {m.a, m.b, -t.x, -t.y};
}

Similarity Similarity::FromAngleScale(double angle, double scale, double tx, double ty) {
  return {scale * std::cos(angle), scale * std::sin(angle), tx, ty};
}

namespace {

// One field as a correspondence: where its content is in this frame (p)
// and where it was in the previous one (prev), both centred.
struct Match {
  Vec2 p;
  Vec2 prev;
};

double Residual(const Similarity& s, const Match& m) {
  const Vec2 q = s.Apply(m.p);
  return std::hypot(q.x - m.prev.x, q.y - m.prev.y);
}

// Weighted least squares; translation only when the fields are too close
// together (or too few) to tell a rotation from noise.
Similarity FitSimilarity(const std::vector<Match>& matches, const std::vector<double>& weights, bool rigid_ok) {
  double sw = 0;
  Vec2 mp;
  Vec2 mq;
  for (size_t i = 0; i < matches.size(); ++i) {
    sw += weights[i];
    mp.x += weights[i] * matches[i].p.x;
    mp.y += weights[i] * matches[i].p.y;
    mq.x += weights[i] * matches[i].prev.x;
    mq.y += weights[i] * matches[i].prev.y;
  }
  if (sw <= 0) return {};
  mp = {mp.x / sw, mp.y / sw};
  mq = {mq.x / sw, mq.y / sw};
  double spread = 0;
  double re = 0;
  double im = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const Vec2 P{matches[i].p.x - mp.x, matches[i].p.y - mp.y};
    const Vec2 Q{matches[i].prev.x - mq.x, matches[i].prev.y - mq.y};
    spread += weights[i] * (P.x * P.x + P.y * P.y);
    re += weights[i] * (P.x * Q.x + P.y * Q.y);
    im += weights[i] * (P.x * Q.y - P.y * Q.x);
  }
  Similarity s;
  if (rigid_ok && spread > 0) {
    s.a = re / spread;
    s.b = im / spread;
  }
  const Vec2 m = Similarity{s.a, s.b, 0, 0}.Apply(mp);
  s.tx = mq.x - m.x;
  s.ty = mq.y - m.y;
  return s;
}

int CountInliers(const Similarity& s, const std::vector<Match>& matches, double threshold, double* cost) {
  int inliers = 0;
  double sum = 0;
  for (const Match& m : matches) {
    const double r = Residual(s, m);
    if (r <= threshold) ++inliers;
    sum += std::min(r, threshold);
  }
  if (cost) *cost = sum;
  return inliers;
}

// A small fixed-seed generator: the same file always gives the same fit.
class Lcg {
 public:
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state_ >> 33) % bound);
  }

 private:
  uint64_t state_ = 0x5eed;
};

// The fields the detector could have measured, as correspondences centred
// on the frame. Left out: a field outside the frame, without a size, with a
// vector longer than the frame or unreadable quality figures.
std::vector<Match> UsableMatches(const std::vector<LocalMotion>& fields, FrameSize size, double diagonal) {
  const Vec2 centre{static_cast<double>(size.width / 2), static_cast<double>(size.height / 2)};
  std::vector<Match> matches;
  matches.reserve(fields.size());
  for (const LocalMotion& lm : fields) {
    const bool inside = lm.fx >= 0 && lm.fy >= 0 && lm.fx <= size.width && lm.fy <= size.height;
    if (!inside || lm.size <= 0 || std::hypot(lm.vx, lm.vy) > diagonal || !std::isfinite(lm.contrast) ||
        !std::isfinite(lm.match)) {
      continue;
    }
    const Vec2 p{lm.fx - centre.x, lm.fy - centre.y};
    matches.push_back({p, {p.x + lm.vx, p.y + lm.vy}});
  }
  return matches;
}

// The mean distance of the fields from their centroid.
double FieldSpread(const std::vector<Match>& matches) {
  const int usable = static_cast<int>(matches.size());
  Vec2 mean;
  for (const Match& m : matches) {
    mean.x += m.p.x / usable;
    mean.y += m.p.y / usable;
  }
  double spread = 0;
  for (const Match& m : matches) spread += std::hypot(m.p.x - mean.x, m.p.y - mean.y) / usable;
  return spread;
}

struct Hypothesis {
  Similarity s;
  int inliers = -1;
  double cost = 0;  // the residuals, each capped at the threshold
};

// The hypothesis with the most inliers (then the lowest cost) among each
// field's own shift and, when rigid_ok, similarities through random pairs.
Hypothesis BestHypothesis(const std::vector<Match>& matches, double threshold, double diagonal, bool rigid_ok) {
  Hypothesis best;
  const auto consider = [&](const Similarity& s) {
    double cost = 0;
    const int inliers = CountInliers(s, matches, threshold, &cost);
    if (inliers > best.inliers || (inliers == best.inliers && cost < best.cost)) best = {s, inliers, cost};
  };
  const size_t shift_trials = std::min<size_t>(matches.size(), 64);
  for (size_t i = 0; i < shift_trials; ++i) {
    const Match& m = matches[i * matches.size() / shift_trials];
    consider({1, 0, m.prev.x - m.p.x, m.prev.y - m.p.y});
  }
  if (!rigid_ok) return best;
  Lcg random;
  const auto n = static_cast<uint32_t>(matches.size());
  for (int trial = 0; trial < 96; ++trial) {
    const Match& m1 = matches[random.Next(n)];
    const Match& m2 = matches[random.Next(n)];
    const Vec2 d{m2.p.x - m1.p.x, m2.p.y - m1.p.y};
    const Vec2 e{m2.prev.x - m1.prev.x, m2.prev.y - m1.prev.y};
    const double n2 = d.x * d.x + d.y * d.y;
    if (n2 < 0.01 * diagonal * diagonal) continue;  // too close to fix an angle
    Similarity s{(d.x * e.x + d.y * e.y) / n2, (d.x * e.y - d.y * e.x) / n2, 0, 0};
    const Vec2 m = s.Apply(m1.p);
    s.tx = m1.prev.x - m.x;
    s.ty = m1.prev.y - m.y;
    consider(s);
  }
  return best;
}

// Refits from `start` on its inliers with Huber weights, a few rounds.
Similarity RefineFit(const std::vector<Match>& matches, const Similarity& start, double threshold, bool rigid_ok) {
  std::vector<double> weights(matches.size());
  Similarity fit = start;
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < matches.size(); ++i) {
      const double r = Residual(fit, matches[i]);
      weights[i] = r > 2 * threshold ? 0 : r <= threshold / 2 ? 1 : threshold / 2 / r;
    }
    fit = FitSimilarity(matches, weights, rigid_ok);
  }
  return fit;
}

}  // namespace

FrameMotion EstimateFrameMotion(const std::vector<LocalMotion>& fields, FrameSize size,
                                const MotionModelOptions& options) {
  FrameMotion out;
  out.fields = static_cast<int>(fields.size());
  const double diagonal = std::hypot(size.width, size.height);
  const std::vector<Match> matches = UsableMatches(fields, size, diagonal);
  out.usable = static_cast<int>(matches.size());
  if (out.usable < std::max(options.min_fields, 1)) {
    out.kind = MotionKind::kTooFew;
    return out;
  }
  const double threshold = options.inlier_px > 0 ? options.inlier_px : std::max(1.5, 0.004 * diagonal);
  // Rotation and scale need fields spread over the picture; a cluster in one
  // corner only tells the shift.
  const bool rigid_ok = out.usable >= 4 && FieldSpread(matches) >= 0.05 * diagonal;

  const Hypothesis best = BestHypothesis(matches, threshold, diagonal, rigid_ok);
  Similarity fit = RefineFit(matches, best.s, threshold, rigid_ok);
  out.inliers = CountInliers(fit, matches, threshold, nullptr);
  if (out.inliers < best.inliers) {
    fit = best.s;
    out.inliers = best.inliers;
  }
  out.to_previous = fit;

  const bool consistent = out.inliers >= std::max(2.0, options.min_inlier_ratio * out.usable) ||
                          (out.usable < 2 && out.inliers == out.usable);
  const bool plausible = std::hypot(fit.tx, fit.ty) <= options.max_jump * diagonal &&
                         std::fabs(fit.Angle()) <= options.max_turn &&
                         std::fabs(std::log(fit.Scale())) <= options.max_zoom_step;
  if (!consistent || !plausible || !std::isfinite(fit.a + fit.b + fit.tx + fit.ty)) {
    out.kind = MotionKind::kCut;
    out.to_previous = {};
    return out;
  }
  out.kind = MotionKind::kMeasured;
  return out;
}

std::vector<FrameMotion> EstimateMotion(const TrfFile& trf, FrameSize size, const MotionModelOptions& options) {
  if (size.width < 1 || size.height < 1) throw std::invalid_argument("frame size below 1x1");
  std::vector<FrameMotion> out;
  out.reserve(trf.frames.size());
  for (const TrfFrame& f : trf.frames) {
    // The transform filter places each frame by its number; a gap or a
    // repeat would shift every later frame against the video.
    if (f.number != static_cast<int>(out.size()) + 1) {
      throw std::runtime_error("the transforms file's frames are not numbered 1, 2, 3...: frame " +
                               std::to_string(f.number) + " is entry " + std::to_string(out.size() + 1));
    }
    out.push_back(EstimateFrameMotion(f.motions, size, options));
  }
  if (!out.empty()) out.front().kind = MotionKind::kFirst;
  return out;
}

}  // namespace steadify::pathplan
