#include "pathplan/motion_model.h"

#include <cmath>
#include <stdexcept>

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

FrameMotion EstimateFrameMotion(const std::vector<LocalMotion>& fields, FrameSize, const MotionModelOptions&) {
  FrameMotion m;
  m.kind = MotionKind::kTooFew;
  m.fields = static_cast<int>(fields.size());
  return m;
}

std::vector<FrameMotion> EstimateMotion(const TrfFile& trf, FrameSize size, const MotionModelOptions& options) {
  if (size.width < 1 || size.height < 1) throw std::invalid_argument("frame size below 1x1");
  std::vector<FrameMotion> out;
  for (const TrfFrame& f : trf.frames) out.push_back(EstimateFrameMotion(f.motions, size, options));
  if (!out.empty()) out.front().kind = MotionKind::kFirst;
  return out;
}

}  // namespace steadify::pathplan
