#include "pathplan/path_planner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "pathplan/linear_program.h"

namespace steadify::pathplan {
namespace {

// Per warp: B = sin(angle)·r (the turn, as pixels at the crop's corner),
// X = tx, Y = ty. There is no zoom: the warp's scale is 1.
constexpr int kParams = 3;
constexpr int kTurn = 0;
using Params = std::array<double, kParams>;
using Parts = std::array<bool, kParams>;  // the parameters a plan corrects

// Cost of one pixel a tripod's virtual camera moves: far above anything
// smoothness can gain, so it moves only where the corners leave nothing else.
constexpr double kTripodPenalty = 1e4;
// A tripod's motion below this (pixels) is the solver's rounding.
constexpr double kStillTolerance = 0.01;
// Below this confidence a step is not trusted to hold a tripod still or to
// tell a relaxed frame.
constexpr double kTrusted = 0.5;
// Frames a window takes over, fixed, from the one before: the third
// difference spans four frames, so three carry its continuity.
constexpr int kSeamFrames = 3;
// Steps on each side of the centred mean the jitter is measured against.
constexpr int kJitterReach = 4;
// A step whose output differs from the camera's by less (pixels) is left as filmed.
constexpr double kUnchanged = 1e-3;
// Steps at the end of a window whose motion tells where the camera goes on.
constexpr int kDriftSteps = 30;

struct Geometry {
  double r = 1;  // the crop's half-diagonal: B of 1 moves a corner by about a pixel
  // The crop rectangle's sides, centred.
  double left = 0, right = 0, top = 0, bottom = 0;
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;  // where a corner may land in the input frame
};

Geometry MakeGeometry(FrameSize size, double ratio) {
  const double cx = size.width / 2;  // the filter's integer centre
  const double cy = size.height / 2;
  const double left = -cx, right = size.width - 1 - cx, top = -cy, bottom = size.height - 1 - cy;
  Geometry g;
  g.left = ratio * left;
  g.right = ratio * right;
  g.top = ratio * top;
  g.bottom = ratio * bottom;
  // The filter's fixed-point warp may land a fraction of a pixel off: keep
  // that much inside, as far as the uncorrected frame still fits.
  const double mx = std::min(0.25, (1 - ratio) * std::min(-left, right));
  const double my = std::min(0.25, (1 - ratio) * std::min(-top, bottom));
  g.x_lo = left + mx;
  g.x_hi = right - mx;
  g.y_lo = top + my;
  g.y_hi = bottom - my;
  g.r = std::max(1.0, std::hypot((g.right - g.left) / 2, (g.bottom - g.top) / 2));
  return g;
}

// Scale exactly 1: the turn's cosine follows from its sine.
Similarity FromScaled(const Params& v, double r) {
  const double b = std::clamp(v[kTurn] / r, -1.0, 1.0);
  return {std::sqrt(1 - b * b), b, v[1], v[2]};
}
Params ToScaled(const Similarity& s, double r) { return {s.b * r, s.tx, s.ty}; }

// One step's motion in the planner's units (rotation as pixels at the
// crop's corner): the camera's, or the output's between two warps.
Params StepOf(const Similarity& to_previous, const Similarity& next, const Similarity& current, double r) {
  const Similarity moved = to_previous.After(next);
  return {(moved.Angle() - current.Angle()) * r, moved.tx - current.tx, moved.ty - current.ty};
}

struct WindowInput {
  const Similarity* to_previous = nullptr;  // [i] maps frame i to frame i − 1; [0] unused
  const double* confidence = nullptr;       // [i] of the step into frame i; [0] unused
  const char* loose = nullptr;  // [i]: frame i is where the path follows the camera (no acceleration or jerk terms)
  int frames = 0;
  int fixed = 0;  // leading frames whose warps are given (in `warps`)
  Parts parts{};  // the parameters corrected; the others stay 0
};

// One window as a linear programme. Columns and rows are added in a fixed
// order (frame by frame, then the holds, the end's charge and the
// differences), which decides among equally good optima: the plan depends
// on it.
class WindowProgram {
 public:
  WindowProgram(const WindowInput& in, const Geometry& geo, const PlanOptions& o);

  // Frame i's columns: fixed to `values` for a leading fixed frame, else
  // bounded by the corners and max_rotation (0 for a part not corrected),
  // at the fidelity's cost.
  void AddFrame(int i, const Params& values);
  // R_i between every two neighbours, from the columns of every frame.
  void BuildResiduals();
  // A step the estimate is not sure of (below kTrusted): a change of the
  // correction across it (what the plan adds to the output's motion there)
  // costs (1 − confidence) times a jolt of that size, so the correction
  // holds across it.
  void AddHolds();
  // A window that ends inside a pan would let the path lag behind and
  // "save" the travel it leaves: for the next window, bending the whole
  // window's path, or at the end of a segment, slowing a steady pan to a
  // halt the camera did not make. Charge that travel to the last frame:
  // each pixel the path ends behind the camera's direction of motion costs
  // what catching up would.
  void ChargeEnd();
  // The velocity, acceleration and jerk terms, each weighted by the
  // confidence of the steps it spans; a tripod's velocity bounded by 0.
  void AddSmoothness();
  // Solves; on kOptimal writes the free frames' parameters into warps.
  LpStatus Solve(std::vector<Params>* warps);

 private:
  // R_i = G_{i+1} ∘ W_{i+1} − W_i, linear in the scaled parameters (the
  // turn's cosine taken as 1): a constant and up to three terms per
  // parameter (column −1: none).
  struct Residual {
    double constant = 0;
    std::array<std::pair<int, double>, 3> parts;
  };

  double StepConfidence(int i) const { return in_.confidence[i + 1]; }  // of R_i
  void AddFidelity(int i);
  // Σ c_j R_{i+j} = p − n with p, n ≥ 0 at cost weight each, beyond
  // `bound` at kTripodPenalty more: the L1 term in one equality row.
  // Skipped when every frame it touches is fixed.
  void AddDifference(int i, std::initializer_list<double> coefficients, double weight, double bound);

  const WindowInput& in_;
  const Geometry& geo_;
  const PlanOptions& o_;
  const int m_;
  const double r_;
  LinearProgram lp_;
  std::vector<std::array<int, kParams>> w_;  // the columns of each frame's parameters
  std::vector<std::array<Residual, kParams>> res_;
  std::vector<std::pair<int, double>> entries_;  // AddDifference's row being merged
};

WindowProgram::WindowProgram(const WindowInput& in, const Geometry& geo, const PlanOptions& o)
    : in_(in), geo_(geo), o_(o), m_(in.frames), r_(geo.r), w_(static_cast<size_t>(m_), {-1, -1, -1}) {
  lp_.Reserve(static_cast<size_t>(m_) * 48, static_cast<size_t>(m_) * 20, static_cast<size_t>(m_) * 120);
}

void WindowProgram::AddFrame(int i, const Params& values) {
  const double inf = LinearProgram::kInf;
  if (i < in_.fixed) {
    for (int k = 0; k < kParams; ++k) w_[i][k] = lp_.AddColumn(values[k], values[k], 0);
    return;
  }
  const double turn = in_.parts[kTurn] ? r_ * std::sin(o_.max_rotation) : 0;
  w_[i][kTurn] = lp_.AddColumn(-turn, turn, 0);
  for (int k = 1; k < kParams; ++k) w_[i][k] = in_.parts[k] ? lp_.AddColumn(-inf, inf, 0) : lp_.AddColumn(0, 0, 0);
  // A corner q lands at (q.x − q.y·B/r + X, q.y + q.x·B/r + Y) with the
  // cosine taken as 1; the true corner lies nearer the centre on the axis
  // that bounds it, so these rows keep it inside too.
  const int B = w_[i][kTurn], X = w_[i][1], Y = w_[i][2];
  for (const double qy : {geo_.top, geo_.bottom}) {
    const int row = lp_.AddRow(geo_.x_lo - geo_.left, geo_.x_hi - geo_.right);
    lp_.Set(row, X, 1);
    lp_.Set(row, B, -qy / r_);
  }
  for (const double qx : {geo_.left, geo_.right}) {
    const int row = lp_.AddRow(geo_.y_lo - geo_.top, geo_.y_hi - geo_.bottom);
    lp_.Set(row, Y, 1);
    lp_.Set(row, B, qx / r_);
  }
  AddFidelity(i);
}

void WindowProgram::AddFidelity(int i) {
  const double weight = o_.tripod ? o_.tripod_fidelity : o_.fidelity;
  if (weight <= 0) return;
  const double inf = LinearProgram::kInf;
  for (int k = 0; k < kParams; ++k) {
    if (!in_.parts[k]) continue;
    const int row = lp_.AddRow(0, 0);  // W = p − n
    lp_.Set(row, w_[i][k], 1);
    lp_.Set(row, lp_.AddColumn(0, inf, weight), -1);
    lp_.Set(row, lp_.AddColumn(0, inf, weight), 1);
  }
}

void WindowProgram::BuildResiduals() {
  res_.resize(static_cast<size_t>(std::max(m_ - 1, 0)));
  for (int i = 0; i + 1 < m_; ++i) {
    const Similarity& g = in_.to_previous[i + 1];
    const auto& next = w_[i + 1];
    const auto& cur = w_[i];
    res_[i] = {
        Residual{g.b * r_, {{{next[0], g.a}, {cur[0], -1}, {-1, 0}}}},
        Residual{g.tx, {{{next[1], g.a}, {next[2], -g.b}, {cur[1], -1}}}},
        Residual{g.ty, {{{next[1], g.b}, {next[2], g.a}, {cur[2], -1}}}},
    };
  }
}

void WindowProgram::AddDifference(int i, std::initializer_list<double> coefficients, double weight, double bound) {
  const int span = static_cast<int>(coefficients.size());  // residuals R_i .. R_{i+span−1}
  if (i + span < in_.fixed) return;                         // touches frames i .. i+span only
  if (weight <= 0 && !std::isfinite(bound)) return;
  const double inf = LinearProgram::kInf;
  for (int k = 0; k < kParams; ++k) {
    if (!in_.parts[k]) continue;
    double constant = 0;
    entries_.clear();
    int j = 0;
    for (const double c : coefficients) {
      const Residual& term = res_[i + j][k];
      constant += c * term.constant;
      for (const auto& part : term.parts) {
        const int column = part.first;
        if (column < 0) continue;
        const auto same =
            std::find_if(entries_.begin(), entries_.end(), [column](const auto& e) { return e.first == column; });
        if (same != entries_.end()) {
          same->second += c * part.second;
        } else {
          entries_.emplace_back(column, c * part.second);
        }
      }
      ++j;
    }
    const int row = lp_.AddRow(-constant, -constant);
    for (const auto& [column, coefficient] : entries_) lp_.Set(row, column, coefficient);
    lp_.Set(row, lp_.AddColumn(0, bound, weight), -1);
    lp_.Set(row, lp_.AddColumn(0, bound, weight), 1);
    if (std::isfinite(bound)) {
      lp_.Set(row, lp_.AddColumn(0, inf, weight + kTripodPenalty), -1);
      lp_.Set(row, lp_.AddColumn(0, inf, weight + kTripodPenalty), 1);
    }
  }
}

void WindowProgram::AddHolds() {
  const double inf = LinearProgram::kInf;
  // What one pixel of a single-frame jolt costs in the three terms.
  const double jolt = o_.w1 + 2 * o_.w2 + 4 * o_.w3;
  for (int i = 0; i + 1 < m_; ++i) {
    const double c = StepConfidence(i);
    // A trusted step is left to the smoothness terms: real footage rarely
    // reaches a confidence of 1, and a hold charged at every such step would
    // cost more than the velocity term gains, leaving the sway uncorrected.
    if (c >= kTrusted || i + 1 < in_.fixed) continue;
    // W_{i+1} − W_i: the step's own motion is not used, it may be wrong.
    for (int k = 0; k < kParams; ++k) {
      if (!in_.parts[k]) continue;
      const int row = lp_.AddRow(0, 0);
      lp_.Set(row, w_[i + 1][k], 1);
      lp_.Set(row, w_[i][k], -1);
      lp_.Set(row, lp_.AddColumn(0, inf, (1 - c) * jolt), -1);
      lp_.Set(row, lp_.AddColumn(0, inf, (1 - c) * jolt), 1);
    }
  }
}

void WindowProgram::ChargeEnd() {
  if (m_ <= std::max(in_.fixed, 1)) return;
  // The camera's drift: a line fitted through its positions over the last
  // steps (a step of low confidence counts as no motion). It counts only
  // where it stands out from the jitter around that line by three standard
  // errors: a shaky hold does not drift.
  const int from = std::max(0, m_ - 1 - kDriftSteps);
  const int points = m_ - from;
  if (points < 3) return;
  std::array<std::vector<double>, kParams> position;
  for (auto& p : position) p.assign(static_cast<size_t>(points), 0.0);
  for (int j = 1; j < points; ++j) {
    const int i = from + j;
    const Similarity& g = in_.to_previous[i];
    const bool known = in_.confidence[i] >= kTrusted;
    const Params step = {known ? g.b * r_ : 0, known ? g.tx : 0, known ? g.ty : 0};
    for (int k = 0; k < kParams; ++k) position[k][j] = position[k][j - 1] + step[k];
  }
  const double mean_j = (points - 1) / 2.0;
  double sxx = 0;
  for (int j = 0; j < points; ++j) sxx += (j - mean_j) * (j - mean_j);
  for (int k = 0; k < kParams; ++k) {
    if (!in_.parts[k]) continue;
    double mean_p = 0;
    for (const double p : position[k]) mean_p += p / points;
    double sxy = 0;
    for (int j = 0; j < points; ++j) sxy += (j - mean_j) * (position[k][j] - mean_p);
    const double slope = sxy / sxx;
    double residual = 0;
    for (int j = 0; j < points; ++j) {
      const double e = position[k][j] - mean_p - slope * (j - mean_j);
      residual += e * e;
    }
    const double standard_error = std::sqrt(residual / (points - 2) / sxx);
    // Moving content in the camera's centred coordinates: to_previous maps
    // a point of frame t to where it was, so the camera moved by that much.
    if (std::fabs(slope) > std::max(0.05, 3 * standard_error)) {
      lp_.AddCost(w_[m_ - 1][k], slope > 0 ? -o_.w1 : o_.w1);
    }
  }
}

void WindowProgram::AddSmoothness() {
  const double inf = LinearProgram::kInf;
  const auto trust = [this](int i, int steps) {
    double c = 1;
    for (int j = 0; j < steps; ++j) c = std::min(c, StepConfidence(i + j));
    return c;
  };
  for (int i = 0; i + 1 < m_; ++i) {
    const double c = trust(i, 1);
    AddDifference(i, {1}, o_.w1 * c, o_.tripod && c >= kTrusted ? 0 : inf);
  }
  // Where the camera moves further than the crop can hold, the path is to
  // follow it as directly as it can: spreading the jolt by the acceleration
  // and jerk terms would add swings of its own before and after it.
  const auto tight = [this](int i, int frames) {
    for (int j = i; j < i + frames; ++j) {
      if (in_.loose[j]) return false;
    }
    return true;
  };
  for (int i = 0; i + 2 < m_; ++i) {
    if (tight(i, 3)) AddDifference(i, {-1, 1}, o_.w2 * trust(i, 2), inf);
  }
  for (int i = 0; i + 3 < m_; ++i) {
    if (tight(i, 4)) AddDifference(i, {1, -2, 1}, o_.w3 * trust(i, 3), inf);
  }
}

LpStatus WindowProgram::Solve(std::vector<Params>* warps) {
  std::vector<double> x;
  const LpStatus status = SolveLinearProgram(lp_, &x);
  if (status != LpStatus::kOptimal) return status;
  for (int i = in_.fixed; i < m_; ++i) {
    for (int k = 0; k < kParams; ++k) {
      if (!std::isfinite(x[w_[i][k]])) return LpStatus::kFailed;
      (*warps)[i][k] = x[w_[i][k]];
    }
  }
  return LpStatus::kOptimal;
}

LpStatus SolveWindow(const WindowInput& in, const Geometry& geo, const PlanOptions& o, std::vector<Params>* warps) {
  WindowProgram program(in, geo, o);
  for (int i = 0; i < in.frames; ++i) program.AddFrame(i, (*warps)[i]);
  program.BuildResiduals();
  program.AddHolds();
  program.ChargeEnd();
  program.AddSmoothness();
  return program.Solve(warps);
}

// The motions and their confidences, one per frame (step t: frame t − 1 → t).
struct Steps {
  std::vector<Similarity> to_previous;
  std::vector<double> confidence;
};

// Frames where the path follows the camera (see WindowInput::loose).
using Loose = std::vector<char>;

// Plans frames [begin, end) of one segment into warps, window by window,
// correcting the given parts. The segment's first frame is the filmed one
// (W = I).
void PlanSegment(const Steps& steps, const Loose& loose, int begin, int end, const Geometry& geo,
                 const PlanOptions& o, Parts parts, std::vector<Similarity>* out) {
  const int n = end - begin;
  std::fill(out->begin() + begin, out->begin() + end, Similarity{});
  if (n == 1 || std::none_of(parts.begin(), parts.end(), [](bool p) { return p; })) return;
  const int stride = o.window - o.overlap;
  int start = 0;
  int fixed = 1;
  std::vector<Params> warps;
  while (true) {
    const int stop = std::min(n, start + o.window);
    WindowInput in;
    in.to_previous = steps.to_previous.data() + begin + start;
    in.confidence = steps.confidence.data() + begin + start;
    in.loose = loose.data() + begin + start;
    in.frames = stop - start;
    in.fixed = fixed;
    in.parts = parts;
    warps.assign(static_cast<size_t>(in.frames), Params{});
    for (int i = 0; i < fixed; ++i) warps[i] = ToScaled((*out)[begin + start + i], geo.r);
    if (SolveWindow(in, geo, o, &warps) != LpStatus::kOptimal) {
      throw PlanError("the path solver failed on frames " + std::to_string(begin + start) + "-" +
                      std::to_string(begin + stop - 1));
    }
    const int keep = stop == n ? n : start + stride;
    for (int i = start + fixed; i < keep; ++i) (*out)[begin + i] = FromScaled(warps[i - start], geo.r);
    if (stop == n) break;
    fixed = kSeamFrames;
    start = keep - fixed;
  }
}

// RMS deviation of s from its centred mean over 2·kJitterReach + 1 steps
// (from 0 for a tripod, which is to hold still), over the counted steps,
// each step weighted by its confidence.
double Jitter(const std::vector<double>& s, const std::vector<double>& weight, const std::vector<char>& counted,
              bool tripod) {
  const int n = static_cast<int>(s.size());
  double sum = 0;
  double total = 0;
  for (int j = 0; j < n; ++j) {
    if (weight[j] <= 0 || !counted[j]) continue;
    double mean = 0;
    double w = 0;
    for (int i = std::max(0, j - kJitterReach); i <= std::min(n - 1, j + kJitterReach); ++i) {
      mean += weight[i] * s[i];
      w += weight[i];
    }
    const double d = tripod ? s[j] : s[j] - mean / w;
    sum += weight[j] * d * d;
    total += weight[j];
  }
  return total > 0 ? std::sqrt(sum / total) : 0;
}

// The parts of `parts` whose correction makes segment [begin, end) steadier
// than filmed by more than the estimate's noise could fake (see the
// header). Only the steps the correction changes count (with those whose
// centred mean they reach): where the path moves as the camera did, the
// output is the input, errors and all.
Parts WorthCorrecting(const Steps& steps, int begin, int end, const std::vector<Similarity>& warps, double r,
                      const PlanOptions& o, Parts parts) {
  const int count = end - begin - 1;
  std::array<std::vector<double>, kParams> in, out;
  std::vector<double> weight;
  double confidence = 0;
  int trusted = 0;
  for (int t = begin + 1; t < end; ++t) {
    const Params filmed = StepOf(steps.to_previous[t], {}, {}, r);
    const Params planned = StepOf(steps.to_previous[t], warps[t], warps[t - 1], r);
    for (int k = 0; k < kParams; ++k) {
      in[k].push_back(filmed[k]);
      out[k].push_back(planned[k]);
    }
    weight.push_back(steps.confidence[t]);
    if (steps.confidence[t] > 0) {
      confidence += steps.confidence[t];
      ++trusted;
    }
  }
  if (count < 1 || trusted == 0) return {};
  confidence /= trusted;
  const int reach = o.tripod ? 0 : kJitterReach;
  std::vector<char> changed(static_cast<size_t>(count));
  for (int k = 0; k < kParams; ++k) {
    if (!parts[k]) continue;
    std::fill(changed.begin(), changed.end(), 0);
    for (int j = 0; j < count; ++j) {
      if (std::fabs(out[k][j] - in[k][j]) <= kUnchanged) continue;
      std::fill(changed.begin() + std::max(0, j - reach), changed.begin() + std::min(count, j + reach + 1), 1);
    }
    const double noise = (k == kTurn ? o.rotation_noise_px : o.shift_noise_px) / confidence;
    const double filmed = Jitter(in[k], weight, changed, o.tripod);
    const double planned = Jitter(out[k], weight, changed, o.tripod);
    parts[k] = planned * planned + 2 * noise * noise < filmed * filmed;
  }
  return parts;
}

// The frames of segment [begin, end) where the planned path follows the
// camera in a corrected part: it accelerates beyond max_acceleration (a
// tripod: moves at all) between two trusted steps. Smoothness alone never
// asks for that; only the corners do.
std::vector<int> FollowingFrames(const Steps& steps, int begin, int end, const std::vector<Similarity>& warps,
                                 double r, const PlanOptions& o, Parts parts) {
  std::vector<int> frames;
  const double bound = o.tripod ? kStillTolerance : o.max_acceleration * r;
  if (!o.tripod && o.max_acceleration <= 0) return frames;
  Params before{};
  for (int t = begin + 1; t < end; ++t) {
    const Params now = StepOf(steps.to_previous[t], warps[t], warps[t - 1], r);
    const bool trusted = steps.confidence[t] >= kTrusted;
    const bool after_trusted = t > begin + 1 && steps.confidence[t - 1] >= kTrusted;
    for (int k = 0; k < kParams; ++k) {
      if (!parts[k] || !trusted) continue;
      if (o.tripod ? std::fabs(now[k]) > bound : after_trusted && std::fabs(now[k] - before[k]) > bound) {
        frames.push_back(o.tripod ? t : t - 1);
        break;
      }
    }
    before = now;
  }
  return frames;
}

// Plans one segment; where the path had to follow the camera, plans it
// again to follow it there directly; then again without each part whose
// correction would not make the segment steadier, until every part left
// earns its place. Marks in relaxed the frames where the final path
// follows the camera.
CorrectedParts PlanSegmentSafely(const Steps& steps, int begin, int end, const Geometry& geo, const PlanOptions& o,
                                 Loose* loose, std::vector<Similarity>* warps, std::vector<bool>* relaxed) {
  // Frames on each side of a followed one whose terms reach it.
  constexpr int kReach = 2;
  Parts parts = {true, true, true};
  while (true) {
    std::fill(loose->begin() + begin, loose->begin() + end, 0);
    PlanSegment(steps, *loose, begin, end, geo, o, parts, warps);
    const std::vector<int> following = FollowingFrames(steps, begin, end, *warps, geo.r, o, parts);
    if (!following.empty() && !o.tripod) {
      for (const int t : following) {
        std::fill(loose->begin() + std::max(begin, t - kReach), loose->begin() + std::min(end, t + kReach + 1), 1);
      }
      PlanSegment(steps, *loose, begin, end, geo, o, parts, warps);
    }
    const Parts worth = WorthCorrecting(steps, begin, end, *warps, geo.r, o, parts);
    if (worth == parts) break;
    parts = worth;
  }
  for (const int t : FollowingFrames(steps, begin, end, *warps, geo.r, o, parts)) (*relaxed)[t] = true;
  return {parts[kTurn], parts[1], parts[2]};
}

void CheckOptions(FrameSize size, const PlanOptions& o) {
  const auto fail = [](const std::string& what) { throw std::invalid_argument("path planner: " + what); };
  if (size.width < 1 || size.height < 1) fail("frame size below 1x1");
  if (!(o.crop_ratio >= 0.5 && o.crop_ratio <= 1.0)) fail("crop ratio must be between 0.5 and 1.0");
  for (const double v : {o.w1, o.w2, o.w3, o.fidelity, o.tripod_fidelity, o.max_rotation, o.max_acceleration, o.shift_noise_px,
                         o.rotation_noise_px}) {
    if (!(v >= 0 && std::isfinite(v))) fail("weights and limits must be finite and not negative");
  }
  if (o.w1 + o.w2 + o.w3 <= 0) fail("at least one weight must be positive");
  if (o.max_rotation >= 1.5) fail("limits out of range");
  if (o.window < 16 || o.overlap < 0 || o.window - o.overlap < 8) fail("window of at least 16 frames, keeping 8");
}

std::string FramesMessage(const std::vector<int>& frames) {
  char text[200];
  std::snprintf(text, sizeof text,
                "the camera moved further than the crop can hold at %zu frame%s (first at frame %d): the picture "
                "follows the camera there",
                frames.size(), frames.size() == 1 ? "" : "s", frames.front());
  return text;
}

PathPoint ToPoint(const Similarity& s) { return {s.tx, s.ty, s.Angle(), s.Scale()}; }

}  // namespace

PlanResult PlanPath(const std::vector<FrameMotion>& motions, FrameSize size, const PlanOptions& options) {
  CheckOptions(size, options);
  const auto started = std::chrono::steady_clock::now();
  const int n = static_cast<int>(motions.size());
  if (n == 0) throw PlanError("the transforms file has no frames");
  PlanResult plan;
  plan.size = size;
  plan.crop_ratio = options.crop_ratio;
  plan.zoom_percent = 100 * (1 - options.crop_ratio);

  Steps steps{std::vector<Similarity>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n), 0.0)};
  int cuts = 0;
  int unsure = 0;
  for (int t = 0; t < n; ++t) {
    const FrameMotion& fm = motions[t];
    const Similarity& g = fm.to_previous;
    // A motion no camera makes (not a number, mirrored, a jump in scale)
    // cannot be planned through: it separates two segments like a cut.
    const bool sane = std::isfinite(g.a + g.b + g.tx + g.ty) && g.Scale() > 0.5 && g.Scale() < 2 && g.a > 0;
    const bool cut = fm.kind == MotionKind::kCut || (fm.kind == MotionKind::kMeasured && !sane);
    if (fm.kind == MotionKind::kMeasured && sane && t > 0) {
      // Not a number counts as nothing known.
      const double c = fm.confidence > 0 ? std::min(fm.confidence, 1.0) : 0.0;
      steps.to_previous[t] = g;
      steps.confidence[t] = c;
      if (c > 0) {
        ++plan.measured_frames;
      } else {
        ++unsure;
      }
    }
    if (fm.kind == MotionKind::kTooFew) plan.flagged_frames.push_back(t);
    if (t == 0 || cut) plan.segment_starts.push_back(t);
    if (t > 0 && cut) ++cuts;
  }
  if (plan.measured_frames == 0) {
    if (n == 1) throw PlanError("the video has a single frame: there is no camera motion to plan");
    char text[300];
    std::snprintf(text, sizeof text,
                  "no frame of the transforms file has a usable camera motion (%d frames: %zu with too few "
                  "measuring fields, %d without a consistent motion%s): nothing to stabilise",
                  n, plan.flagged_frames.size(), cuts,
                  unsure > 0 ? (", " + std::to_string(unsure) + " of no confidence").c_str() : "");
    throw PlanError(text);
  }

  const Geometry geo = MakeGeometry(size, options.crop_ratio);
  plan.warps.assign(static_cast<size_t>(n), Similarity{});
  std::vector<bool> relaxed(static_cast<size_t>(n), false);
  Loose loose(static_cast<size_t>(n), 0);
  for (size_t s = 0; s < plan.segment_starts.size(); ++s) {
    const int begin = plan.segment_starts[s];
    const int end = s + 1 < plan.segment_starts.size() ? plan.segment_starts[s + 1] : n;
    plan.corrected.push_back(PlanSegmentSafely(steps, begin, end, geo, options, &loose, &plan.warps, &relaxed));
  }
  for (int t = 0; t < n; ++t) {
    if (relaxed[t]) plan.relaxed_frames.push_back(t);
  }
  if (!plan.relaxed_frames.empty()) plan.relaxed_message = FramesMessage(plan.relaxed_frames);

  // The paths for plotting: the camera C_t (frame t → the segment's first
  // frame) and the virtual camera C_t ∘ W_t.
  plan.raw_path.reserve(static_cast<size_t>(n));
  plan.planned_path.reserve(static_cast<size_t>(n));
  Similarity camera;
  size_t next_segment = 0;
  for (int t = 0; t < n; ++t) {
    if (next_segment < plan.segment_starts.size() && plan.segment_starts[next_segment] == t) {
      camera = {};
      ++next_segment;
    } else {
      camera = camera.After(steps.to_previous[t]);
    }
    plan.raw_path.push_back(ToPoint(camera));
    plan.planned_path.push_back(ToPoint(camera.After(plan.warps[t])));
  }
  plan.planning_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return plan;
}

}  // namespace steadify::pathplan
