#include "pathplan/path_planner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "pathplan/linear_program.h"

namespace steadify::pathplan {
namespace {

constexpr int kParams = 4;  // per warp: A = (a − 1)·r, B = b·r, X = tx, Y = ty (all in pixels)
// Cost of a corner leaving the frame by one pixel at one frame: far above
// anything smoothness can gain, so a corner leaves only when nothing else works.
constexpr double kBorderPenalty = 1e5;
// Among equally smooth paths, prefer the one with the smallest correction:
// a hold sits in the middle of its budget rather than against one edge.
constexpr double kCentring = 1e-3;
// Frames a window takes over, fixed, from the one before: the third
// difference spans four frames, so three carry its continuity.
constexpr int kSeamFrames = 3;

struct Geometry {
  double r = 1;                 // the crop's half-diagonal: A or B of 1 moves a corner by about a pixel
  std::array<Vec2, 4> corners;  // the crop rectangle's corners, centred
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;  // where a corner may land in the input frame
};

Geometry MakeGeometry(FrameSize size, double ratio) {
  const double cx = size.width / 2;  // the filter's integer centre
  const double cy = size.height / 2;
  const double left = -cx, right = size.width - 1 - cx, top = -cy, bottom = size.height - 1 - cy;
  Geometry g;
  g.corners = {Vec2{ratio * left, ratio * top}, Vec2{ratio * right, ratio * top}, Vec2{ratio * left, ratio * bottom},
               Vec2{ratio * right, ratio * bottom}};
  // The filter's fixed-point warp may land a fraction of a pixel off: keep
  // that much inside, as far as the uncorrected frame still fits.
  const double mx = std::min(0.25, (1 - ratio) * std::min(-left, right));
  const double my = std::min(0.25, (1 - ratio) * std::min(-top, bottom));
  g.x_lo = left + mx;
  g.x_hi = right - mx;
  g.y_lo = top + my;
  g.y_hi = bottom - my;
  g.r = std::max(1.0, std::hypot(ratio * (right - left) / 2, ratio * (bottom - top) / 2));
  return g;
}

Similarity FromScaled(const double* v, double r) { return {1 + v[0] / r, v[1] / r, v[2], v[3]}; }
std::array<double, kParams> ToScaled(const Similarity& s, double r) { return {(s.a - 1) * r, s.b * r, s.tx, s.ty}; }

enum class Mode {
  kHard,       // every constraint as stated
  kSoftCrop,   // corners may leave the frame, at kBorderPenalty per pixel
  kUnbounded,  // no bound on the virtual camera's motion; corners inside
};

// The warp's parameters are planned in two stages: first turn and zoom
// (A, B), keeping at most half of the crop's room for them, then the shift
// (X, Y) inside the room they leave. The objective is a sum over single
// parameters, so splitting it loses nothing; only the corner constraint
// couples them, and the reserved half keeps the shift free to absorb the
// jitter. Two small programmes solve far faster than one large one.
enum class Stage { kTurnZoom, kShift };

struct WindowInput {
  const Similarity* to_previous = nullptr;  // [i] maps frame i to frame i − 1; [0] unused
  int frames = 0;
  int fixed = 0;  // leading frames whose warps are given (in `warps`)
  bool open_end = false;  // the segment goes on after this window
};

// One stage of one window as a linear programme. Columns and rows are added
// in a fixed order (frame by frame, then the open end's charge, then the
// differences), which decides among equally good optima: the plan depends
// on it.
class StageProgram {
 public:
  StageProgram(const WindowInput& in, const Geometry& geo, const PlanOptions& o, Stage stage, Mode mode);

  // The stage's columns of frame i: fixed to `values` for a leading fixed
  // frame, else bounded (turn and zoom within their share of the room; the
  // shift by the corners, given A and B in `values`) and centred.
  void AddFrame(int i, const std::array<double, kParams>& values);
  // R_i between every two neighbours, from the columns of every frame.
  void BuildResiduals();
  // A window that ends before its segment does would let a pan lag behind
  // and "save" the travel it leaves for later, bending the whole window's
  // path. Charge that travel to the last frame: each pixel the path ends
  // behind the camera's direction of motion costs what the next window will
  // pay to catch up.
  void ChargeOpenEnd();
  // The weighted velocity, acceleration and jerk terms with their bounds.
  void AddSmoothness();
  // Solves; on kOptimal writes the stage's parameters of the free frames
  // into warps and marks in relaxed the frames whose corners left the frame.
  LpStatus Solve(std::vector<std::array<double, kParams>>* warps, std::vector<bool>* relaxed);

 private:
  // R_i = G_{i+1} ∘ W_{i+1} − W_i, linear in the scaled parameters: a
  // constant and three terms per parameter, each within its own stage.
  struct Residual {
    double constant = 0;
    std::array<std::pair<int, double>, 3> parts;
  };

  void AddTurnZoomColumns(int i);
  void AddShiftColumns(int i, const std::array<double, kParams>& values);
  // W = p − n with p, n ≥ 0 at kCentring each.
  void AddCentring(int i);
  // Σ c_j R_{i+j} = p − n with p, n in [0, bound] at cost weight each: the
  // L1 term in one equality row. Skipped when every frame it touches is
  // fixed (a constant).
  void AddDifference(int i, std::initializer_list<double> coefficients, double weight, double bound);

  const WindowInput& in_;
  const Geometry& geo_;
  const PlanOptions& o_;
  const Stage stage_;
  const Mode mode_;
  const int m_;
  const double r_;
  const int first_;  // the stage's parameters: first_, first_ + 1
  // Half-extents of the crop and the room the frame leaves around it.
  const double hx_;
  const double hy_;
  const double room_x_;
  const double room_y_;
  const double b_max_;
  LinearProgram lp_;
  std::vector<std::array<int, kParams>> w_;  // the columns of each frame's parameters (−1: none)
  std::vector<int> slack_;                   // the corner slack of each frame (−1: none)
  std::vector<std::array<Residual, kParams>> res_;
  std::vector<std::pair<int, double>> entries_;  // AddDifference's row being merged
};

StageProgram::StageProgram(const WindowInput& in, const Geometry& geo, const PlanOptions& o, Stage stage, Mode mode)
    : in_(in),
      geo_(geo),
      o_(o),
      stage_(stage),
      mode_(mode),
      m_(in.frames),
      r_(geo.r),
      first_(stage == Stage::kTurnZoom ? 0 : 2),
      hx_((geo.corners[1].x - geo.corners[0].x) / 2),
      hy_((geo.corners[2].y - geo.corners[0].y) / 2),
      room_x_(std::max(0.0, geo.x_hi - geo.x_lo - 2 * hx_)),
      room_y_(std::max(0.0, geo.y_hi - geo.y_lo - 2 * hy_)),
      b_max_(r_ * std::sin(o.max_rotation) * (1 + o.max_zoom_out)),
      w_(static_cast<size_t>(m_), {-1, -1, -1, -1}),
      slack_(static_cast<size_t>(m_), -1) {
  lp_.Reserve(static_cast<size_t>(m_) * 16, static_cast<size_t>(m_) * 10, static_cast<size_t>(m_) * 48);
}

void StageProgram::AddFrame(int i, const std::array<double, kParams>& values) {
  if (i < in_.fixed) {
    for (int k = first_; k < first_ + 2; ++k) w_[i][k] = lp_.AddColumn(values[k], values[k], 0);
    return;
  }
  if (stage_ == Stage::kTurnZoom) {
    AddTurnZoomColumns(i);
  } else {
    AddShiftColumns(i, values);
  }
  AddCentring(i);
}

void StageProgram::AddTurnZoomColumns(int i) {
  const double inf = LinearProgram::kInf;
  w_[i][0] = lp_.AddColumn(-r_ * o_.max_extra_zoom, r_ * o_.max_zoom_out, 0);
  w_[i][1] = lp_.AddColumn(-b_max_, b_max_, 0);
  // The turned and zoomed crop takes at most half the room on each axis:
  // 2·hx·A/r + 2·hy·|B|/r ≤ room_x / 2, and likewise for y.
  for (const double sign : {-1.0, 1.0}) {
    const int x_row = lp_.AddRow(-inf, room_x_ / 2);
    lp_.Set(x_row, w_[i][0], 2 * hx_ / r_);
    lp_.Set(x_row, w_[i][1], sign * 2 * hy_ / r_);
    const int y_row = lp_.AddRow(-inf, room_y_ / 2);
    lp_.Set(y_row, w_[i][0], 2 * hy_ / r_);
    lp_.Set(y_row, w_[i][1], sign * 2 * hx_ / r_);
  }
}

void StageProgram::AddShiftColumns(int i, const std::array<double, kParams>& values) {
  const double inf = LinearProgram::kInf;
  // With A and B known, each corner bounds the shift on its own axis.
  double x_lo = -inf, x_hi = inf, y_lo = -inf, y_hi = inf;
  const double A = values[0], B = values[1];
  for (const Vec2& q : geo_.corners) {
    const double x = q.x + q.x / r_ * A - q.y / r_ * B;  // the corner before the shift
    const double y = q.y + q.y / r_ * A + q.x / r_ * B;
    x_lo = std::max(x_lo, geo_.x_lo - x);
    x_hi = std::min(x_hi, geo_.x_hi - x);
    y_lo = std::max(y_lo, geo_.y_lo - y);
    y_hi = std::min(y_hi, geo_.y_hi - y);
  }
  if (x_lo > x_hi) x_lo = x_hi = (x_lo + x_hi) / 2;
  if (y_lo > y_hi) y_lo = y_hi = (y_lo + y_hi) / 2;
  if (mode_ != Mode::kSoftCrop) {
    w_[i][2] = lp_.AddColumn(x_lo, x_hi, 0);
    w_[i][3] = lp_.AddColumn(y_lo, y_hi, 0);
    return;
  }
  w_[i][2] = lp_.AddColumn(-inf, inf, 0);
  w_[i][3] = lp_.AddColumn(-inf, inf, 0);
  slack_[i] = lp_.AddColumn(0, inf, kBorderPenalty);
  const std::array<std::pair<double, double>, 2> limits = {std::pair{x_lo, x_hi}, std::pair{y_lo, y_hi}};
  for (int axis = 0; axis < 2; ++axis) {
    const int low = lp_.AddRow(limits[axis].first, inf);  // X + σ ≥ lo
    lp_.Set(low, w_[i][2 + axis], 1);
    lp_.Set(low, slack_[i], 1);
    const int high = lp_.AddRow(-inf, limits[axis].second);  // X − σ ≤ hi
    lp_.Set(high, w_[i][2 + axis], 1);
    lp_.Set(high, slack_[i], -1);
  }
}

void StageProgram::AddCentring(int i) {
  const double inf = LinearProgram::kInf;
  for (int k = first_; k < first_ + 2; ++k) {
    const int row = lp_.AddRow(0, 0);  // W = p − n
    lp_.Set(row, w_[i][k], 1);
    lp_.Set(row, lp_.AddColumn(0, inf, kCentring), -1);
    lp_.Set(row, lp_.AddColumn(0, inf, kCentring), 1);
  }
}

void StageProgram::BuildResiduals() {
  res_.resize(static_cast<size_t>(std::max(m_ - 1, 0)));
  for (int i = 0; i + 1 < m_; ++i) {
    const Similarity& g = in_.to_previous[i + 1];
    const auto& next = w_[i + 1];
    const auto& cur = w_[i];
    res_[i] = {
        Residual{(g.a - 1) * r_, {{{next[0], g.a}, {next[1], -g.b}, {cur[0], -1}}}},
        Residual{g.b * r_, {{{next[0], g.b}, {next[1], g.a}, {cur[1], -1}}}},
        Residual{g.tx, {{{next[2], g.a}, {next[3], -g.b}, {cur[2], -1}}}},
        Residual{g.ty, {{{next[2], g.b}, {next[3], g.a}, {cur[3], -1}}}},
    };
  }
}

void StageProgram::AddDifference(int i, std::initializer_list<double> coefficients, double weight, double bound) {
  const int span = static_cast<int>(coefficients.size());  // residuals R_i .. R_{i+span−1}
  if (i + span < in_.fixed) return;                         // touches frames i .. i+span only
  if (weight <= 0 && !std::isfinite(bound)) return;
  for (int k = first_; k < first_ + 2; ++k) {
    double constant = 0;
    entries_.clear();
    int j = 0;
    for (const double c : coefficients) {
      const Residual& term = res_[i + j][k];
      constant += c * term.constant;
      for (const auto& part : term.parts) {
        const int column = part.first;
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
  }
}

void StageProgram::ChargeOpenEnd() {
  if (stage_ != Stage::kShift || !in_.open_end || m_ <= 1) return;
  const int from = std::max(1, m_ - 30);
  Vec2 drift;
  for (int i = from; i < m_; ++i) {
    drift.x += in_.to_previous[i].tx / (m_ - from);
    drift.y += in_.to_previous[i].ty / (m_ - from);
  }
  // Moving content in the camera's centred coordinates: to_previous maps
  // a point of frame t to where it was, so the camera moved by that much.
  if (std::fabs(drift.x) > 0.05) lp_.AddCost(w_[m_ - 1][2], drift.x > 0 ? -o_.w1 : o_.w1);
  if (std::fabs(drift.y) > 0.05) lp_.AddCost(w_[m_ - 1][3], drift.y > 0 ? -o_.w1 : o_.w1);
}

void StageProgram::AddSmoothness() {
  const double inf = LinearProgram::kInf;
  const bool bounded = mode_ != Mode::kUnbounded;
  const double velocity_bound = bounded && o_.tripod ? 0 : inf;
  const double acceleration_bound = bounded && o_.max_acceleration > 0 ? o_.max_acceleration * r_ : inf;
  for (int i = 0; i + 1 < m_; ++i) AddDifference(i, {1}, o_.w1, velocity_bound);
  for (int i = 0; i + 2 < m_; ++i) AddDifference(i, {-1, 1}, o_.w2, acceleration_bound);
  for (int i = 0; i + 3 < m_; ++i) AddDifference(i, {1, -2, 1}, o_.w3, inf);
}

LpStatus StageProgram::Solve(std::vector<std::array<double, kParams>>* warps, std::vector<bool>* relaxed) {
  std::vector<double> x;
  const LpStatus status = SolveLinearProgram(lp_, &x);
  if (status != LpStatus::kOptimal) return status;
  for (int i = in_.fixed; i < m_; ++i) {
    for (int k = first_; k < first_ + 2; ++k) {
      if (!std::isfinite(x[w_[i][k]])) return LpStatus::kFailed;
      (*warps)[i][k] = x[w_[i][k]];
    }
    if (slack_[i] >= 0 && x[slack_[i]] > 1e-4) (*relaxed)[i] = true;
  }
  return LpStatus::kOptimal;
}

// Solves one stage of one window. `warps` holds the window's warps: the
// fixed frames' in full, and for the shift stage every frame's A and B;
// the stage's parameters are written into it. `relaxed` marks frames whose
// corners had to leave the frame.
LpStatus SolveStage(const WindowInput& in, const Geometry& geo, const PlanOptions& o, Stage stage, Mode mode,
                    std::vector<std::array<double, kParams>>* warps, std::vector<bool>* relaxed) {
  StageProgram program(in, geo, o, stage, mode);
  for (int i = 0; i < in.frames; ++i) program.AddFrame(i, (*warps)[i]);
  program.BuildResiduals();
  program.ChargeOpenEnd();
  program.AddSmoothness();
  return program.Solve(warps, relaxed);
}

// Plans frames [begin, end) of one segment into plan->warps, window by window.
void PlanSegment(const std::vector<Similarity>& to_previous, int begin, int end, const Geometry& geo,
                 const PlanOptions& o, PlanResult* plan, std::vector<bool>* relaxed) {
  const int n = end - begin;
  if (n == 1) {
    plan->warps[begin] = {};
    return;
  }
  const int stride = o.window - o.overlap;
  int start = 0;
  int fixed = 0;
  std::vector<std::array<double, kParams>> warps;
  std::vector<bool> window_relaxed;
  while (true) {
    const int stop = std::min(n, start + o.window);
    WindowInput in;
    in.to_previous = to_previous.data() + begin + start;
    in.frames = stop - start;
    in.fixed = fixed;
    in.open_end = stop < n;
    warps.assign(static_cast<size_t>(in.frames), {0, 0, 0, 0});
    for (int i = 0; i < fixed; ++i) warps[i] = ToScaled(plan->warps[begin + start + i], geo.r);
    window_relaxed.assign(static_cast<size_t>(in.frames), false);
    for (const Stage stage : {Stage::kTurnZoom, Stage::kShift}) {
      LpStatus status = LpStatus::kFailed;
      for (const Mode mode : {Mode::kHard, Mode::kSoftCrop, Mode::kUnbounded}) {
        if (stage == Stage::kTurnZoom && mode == Mode::kSoftCrop) continue;  // no corner rows there
        status = SolveStage(in, geo, o, stage, mode, &warps, &window_relaxed);
        if (status == LpStatus::kOptimal) break;
      }
      if (status != LpStatus::kOptimal) {
        throw PlanError("the path solver failed on frames " + std::to_string(begin + start) + "-" +
                        std::to_string(begin + stop - 1));
      }
    }
    const int keep = stop == n ? n : start + stride;
    for (int i = start + fixed; i < keep; ++i) {
      plan->warps[begin + i] = FromScaled(warps[i - start].data(), geo.r);
      if (window_relaxed[i - start]) (*relaxed)[begin + i] = true;
    }
    if (stop == n) break;
    fixed = kSeamFrames;
    start = keep - fixed;
  }
}

void CheckOptions(FrameSize size, const PlanOptions& o) {
  const auto fail = [](const std::string& what) { throw std::invalid_argument("path planner: " + what); };
  if (size.width < 1 || size.height < 1) fail("frame size below 1x1");
  if (!(o.crop_ratio >= 0.5 && o.crop_ratio <= 1.0)) fail("crop ratio must be between 0.5 and 1.0");
  for (const double v : {o.w1, o.w2, o.w3, o.max_rotation, o.max_extra_zoom, o.max_zoom_out, o.max_acceleration}) {
    if (!(v >= 0 && std::isfinite(v))) fail("weights and limits must be finite and not negative");
  }
  if (o.w1 + o.w2 + o.w3 <= 0) fail("at least one weight must be positive");
  if (o.max_extra_zoom >= 1 || o.max_rotation >= 1.5) fail("limits out of range");
  if (o.window < 16 || o.overlap < 0 || o.window - o.overlap < 8) fail("window of at least 16 frames, keeping 8");
}

std::string FramesMessage(const std::vector<int>& frames) {
  char text[200];
  std::snprintf(text, sizeof text,
                "the camera moved too far for the crop at %zu frame%s (first at frame %d): a border may show there",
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

  std::vector<Similarity> to_previous(static_cast<size_t>(n));
  int cuts = 0;
  for (int t = 0; t < n; ++t) {
    const FrameMotion& fm = motions[t];
    const Similarity& g = fm.to_previous;
    // A motion no camera makes (not a number, mirrored, a jump in scale)
    // cannot be planned through: it separates two segments like a cut.
    const bool sane = std::isfinite(g.a + g.b + g.tx + g.ty) && g.Scale() > 0.5 && g.Scale() < 2 && g.a > 0;
    const bool cut = fm.kind == MotionKind::kCut || (fm.kind == MotionKind::kMeasured && !sane);
    if (fm.kind == MotionKind::kMeasured && sane && t > 0) {
      to_previous[t] = g;
      ++plan.measured_frames;
    }
    if (fm.kind == MotionKind::kTooFew) plan.flagged_frames.push_back(t);
    if (t == 0 || cut) plan.segment_starts.push_back(t);
    if (t > 0 && cut) ++cuts;
  }
  if (plan.measured_frames == 0) {
    if (n == 1) throw PlanError("the video has a single frame: there is no camera motion to plan");
    char text[240];
    std::snprintf(text, sizeof text,
                  "no frame of the transforms file has a usable camera motion (%d frames: %zu with too few "
                  "measuring fields, %d without a consistent motion): nothing to stabilise",
                  n, plan.flagged_frames.size(), cuts);
    throw PlanError(text);
  }

  const Geometry geo = MakeGeometry(size, options.crop_ratio);
  plan.warps.assign(static_cast<size_t>(n), Similarity{});
  std::vector<bool> relaxed(static_cast<size_t>(n), false);
  for (size_t s = 0; s < plan.segment_starts.size(); ++s) {
    const int begin = plan.segment_starts[s];
    const int end = s + 1 < plan.segment_starts.size() ? plan.segment_starts[s + 1] : n;
    PlanSegment(to_previous, begin, end, geo, options, &plan, &relaxed);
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
      camera = camera.After(to_previous[t]);
    }
    plan.raw_path.push_back(ToPoint(camera));
    plan.planned_path.push_back(ToPoint(camera.After(plan.warps[t])));
  }
  plan.planning_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return plan;
}

}  // namespace steadify::pathplan
