/*
 * Renders repeatable grey pictures of a textured scene under a moving camera, and supplies the
 * similarity arithmetic that tells which motion an estimator ought to find in them. The
 * constructor builds the scene's texture and then one per moving patch, so patch i uses
 * textures_[i + 1]. Frame carries each pixel through its row's pose into the scene, samples it
 * there and blends the patches over it; Covered walks the same geometry to measure how much the
 * patches hide. Randomness comes only from the seeds, so equal specs give equal pictures.
 */
#include "synthetic_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace steadify::motion::testing {

// The matrix is (a, −b; b, a) plus a shift. With a = 0 and b = 1, a quarter turn, (1, 0) goes to
// (0, 1) before the shift is added.
Point Apply(const Similarity& s, Point q) { return {s.a * q.x - s.b * q.y + s.tx, s.b * q.x + s.a * q.y + s.ty}; }

// `inner` acts first, then `outer`. The a and b parts multiply like complex numbers a + ib, and
// the inner shift is itself turned, scaled and shifted by `outer`.
Similarity Compose(const Similarity& outer, const Similarity& inner) {
  Similarity r;
  r.a = outer.a * inner.a - outer.b * inner.b;
  r.b = outer.a * inner.b + outer.b * inner.a;
  const Point t = Apply(outer, {inner.tx, inner.ty});
  r.tx = t.x;
  r.ty = t.y;
  return r;
}

Similarity Inverse(const Similarity& s) {
  const double n = s.a * s.a + s.b * s.b;
  Similarity r;
  r.a = s.a / n;
  r.b = -s.b / n;
  r.tx = -(r.a * s.tx - r.b * s.ty);
  r.ty = -(r.b * s.tx + r.a * s.ty);
  return r;
}

Similarity FromAngleScale(double angle_rad, double scale, double tx, double ty) {
  return {scale * std::cos(angle_rad), scale * std::sin(angle_rad), tx, ty};
}

// The scale cancels out in atan2, and the result lies within −π to π.
double AngleOf(const Similarity& s) { return std::atan2(s.b, s.a); }
double ScaleOf(const Similarity& s) { return std::hypot(s.a, s.b); }

// A float texture sampled with Keys' cubic convolution (a = −½) at any
// position; outside it the edge pixels continue.
struct SyntheticClip::Texture {
  int width = 0;
  int height = 0;
  cv::Mat pixels;  // CV_32F

  // Coordinates outside are clamped, so x = −3 reads column 0.
  float At(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return pixels.at<float>(y, x);
  }
  // (u, v) in the texture's centred coordinates.
  double Sample(double u, double v) const {
    // width / 2 is an integer division, so (0, 0) lies exactly on a pixel for odd sizes too: pixel
    // 32 of 65.
    const double x = u + width / 2, y = v + height / 2;
    // floor and not a plain cast, which rounds towards zero and would put −0.5 in cell 0 with a
    // negative fraction.
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    // Weights for the pixels at −1, 0, 1 and 2 from the cell. They add up to 1: f = 0 gives 0, 1,
    // 0, 0 and so the pixel itself, f = 0.5 gives −0.0625, 0.5625, 0.5625, −0.0625.
    const auto weights = [](double f) {
      std::array<double, 4> w;
      const double f2 = f * f, f3 = f2 * f;
      w[0] = -0.5 * f3 + f2 - 0.5 * f;
      w[1] = 1.5 * f3 - 2.5 * f2 + 1;
      w[2] = -1.5 * f3 + 2 * f2 + 0.5 * f;
      w[3] = 0.5 * f3 - 0.5 * f2;
      return w;
    };
    const std::array<double, 4> wx = weights(x - fx), wy = weights(y - fy);
    double sum = 0;
    // True when all sixteen pixels lie within the texture, so the row pointer can be read without
    // clamping; the other branch computes the same sum through At.
    const bool inside = ix >= 1 && iy >= 1 && ix + 2 < width && iy + 2 < height;
    for (int j = 0; j < 4; ++j) {
      double row = 0;
      if (inside) {
        const float* p = pixels.ptr<float>(iy - 1 + j) + (ix - 1);
        row = wx[0] * p[0] + wx[1] * p[1] + wx[2] * p[2] + wx[3] * p[3];
      } else {
        for (int i = 0; i < 4; ++i) row += wx[static_cast<size_t>(i)] * At(ix - 1 + i, iy - 1 + j);
      }
      sum += wy[static_cast<size_t>(j)] * row;
    }
    return sum;
  }
};

namespace {

// Five octaves of blurred noise (each band-limited by a Gaussian of 1.5 px
// at its own scale, then enlarged), so the scene has structure at every
// size as a photograph has, and a layer of polygons and discs with soft
// edges; mean 128, standard deviation ~45, softly kept within 0..255.
cv::Mat MakeTexture(int width, int height, std::uint32_t seed) {
  // The draws below come from this one generator in a fixed order, so adding or moving one changes
  // the textures of all seeds.
  cv::RNG rng(0x5EEDull * 1000003ull + seed);
  cv::Mat texture = cv::Mat::zeros(height, width, CV_32F);
  for (int octave = 0; octave < 5; ++octave) {
    const int s = 1 << octave;
    // Eight cells more than needed: the crop below starts four cells in, which keeps the borders
    // of blur and enlargement out. For width 100 at s = 16 there are 6 + 8 = 14 cells, or 224 px,
    // of which 64 to 163 are used.
    cv::Mat noise(height / s + 8, width / s + 8, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::Scalar mean, deviation;
    cv::meanStdDev(noise, mean, deviation);
    // Brings each octave to mean 0 and deviation 1, so that all five weigh the same in the sum.
    noise = (noise - mean[0]) / deviation[0];
    cv::Mat layer;
    if (s == 1) {
      layer = noise(cv::Rect(4, 4, width, height));
    } else {
      cv::resize(noise, layer, cv::Size(noise.cols * s, noise.rows * s), 0, 0, cv::INTER_CUBIC);
      layer = layer(cv::Rect(4 * s, 4 * s, width, height));
    }
    texture += layer;
  }
  cv::Mat shapes(height, width, CV_8U, cv::Scalar(128));
  const int count = std::max(8, width * height / 12000);
  for (int i = 0; i < count; ++i) {
    const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
    // The upper bound is excluded, and max(7, …) keeps the range from being empty in a small
    // texture, where the size is then 6.
    const int size = rng.uniform(6, std::max(7, std::min(width, height) / 12));
    const cv::Scalar value(rng.uniform(20, 236));
    if (rng.uniform(0, 3) == 0) {
      cv::circle(shapes, centre, size, value, cv::FILLED, cv::LINE_AA);
    } else {
      std::vector<cv::Point> polygon;
      const int corners = rng.uniform(3, 6);
      const double turn = rng.uniform(0.0, 6.283);
      for (int k = 0; k < corners; ++k) {
        // With at most five corners the steps are at least 1.25 rad, more than the 0.6 that two
        // jitters can take away, so the corners keep their order round the centre.
        const double angle = turn + 6.283 * k / corners + rng.uniform(-0.3, 0.3);
        const double radius = size * rng.uniform(0.6, 1.4);
        polygon.emplace_back(centre.x + static_cast<int>(radius * std::cos(angle)),
                             centre.y + static_cast<int>(radius * std::sin(angle)));
      }
      cv::fillPoly(shapes, std::vector<std::vector<cv::Point>>{polygon}, value, cv::LINE_AA);
    }
  }
  cv::Mat edges;
  // Subtracting the background of 128 leaves zero where no shape was drawn, so the sum below
  // changes only near shapes.
  shapes.convertTo(edges, CV_32F, 1.0, -128.0);
  cv::GaussianBlur(edges, edges, cv::Size(0, 0), 1.0);
  cv::Scalar mean, deviation;
  cv::meanStdDev(texture, mean, deviation);
  texture = (texture - mean[0]) * (45.0 / deviation[0]) + 0.6 * edges;
  // Soft limits instead of clipping, which would make flat patches.
  for (int y = 0; y < height; ++y) {
    float* p = texture.ptr<float>(y);
    // tanh keeps the result within 8 to 248. An offset of 60 becomes about 55, one of 300 about
    // 118.
    for (int x = 0; x < width; ++x) p[x] = static_cast<float>(128 + 120 * std::tanh(p[x] / 120));
  }
  return texture;
}

// `a` fills the high half and `b` the low one, so swapping them gives another value; the
// multiplications and shifts then spread neighbouring seeds far apart.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b) {
  std::uint64_t z = (static_cast<std::uint64_t>(a) << 32 | b) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// pose + w·(to − from), parameter by parameter.
Similarity Step(const Similarity& pose, const Similarity& from, const Similarity& to, double w) {
  // `pose` need not be `from`. With tx 14 in `pose`, 10 in `from`, 14 in `to` and w = −0.25, the
  // result is 13.
  return {pose.a + w * (to.a - from.a), pose.b + w * (to.b - from.b), pose.tx + w * (to.tx - from.tx),
          pose.ty + w * (to.ty - from.ty)};
}

}  // namespace

SyntheticClip::SyntheticClip(ClipSpec spec) : spec_(std::move(spec)) {
  if (spec_.width < 2 || spec_.height < 2) throw std::invalid_argument("SyntheticClip: picture too small");
  // Twice the picture each way: room for the path's drift, turn and zoom.
  Texture scene;
  scene.width = 2 * spec_.width + 64;
  scene.height = 2 * spec_.height + 64;
  scene.pixels = MakeTexture(scene.width, scene.height, spec_.scene_seed);
  textures_.push_back(std::move(scene));
  for (const MovingPatch& patch : spec_.patches) {
    // The extra 16 px leave about 8 on each side, so the soft edge and the cubic's neighbours
    // still fall on real texture.
    Texture t;
    t.width = static_cast<int>(std::ceil(patch.width)) + 16;
    t.height = static_cast<int>(std::ceil(patch.height)) + 16;
    t.pixels = MakeTexture(t.width, t.height, Mix(spec_.scene_seed, patch.seed));
    textures_.push_back(std::move(t));
  }
}

// Defined here because destroying the textures needs the full definition of Texture above.
SyntheticClip::~SyntheticClip() = default;

Similarity SyntheticClip::PoseAtRow(int t, double y) const {
  const std::vector<Similarity>& camera = spec_.camera;
  const Similarity& pose = camera.at(static_cast<size_t>(t));
  if (spec_.readout == 0 || camera.size() < 2) return pose;
  // The row's time from the middle row, in frames: at height 480 and readout 0.5, row 0 gives
  // −0.25 and row 240 gives 0.
  const double offset = spec_.readout * (y - spec_.height / 2) / spec_.height;
  // Linear in time through the pose after (for a later row) or before (an
  // earlier one), extrapolated at the clip's ends.
  size_t low = offset >= 0 ? static_cast<size_t>(t) : static_cast<size_t>(std::max(t - 1, 0));
  // The last frame has no pose after it, so its later rows reuse the last interval: t = 9 of 10
  // poses gives 8. The early return above ensures at least two poses, so the subtraction cannot
  // wrap.
  low = std::min(low, camera.size() - 2);
  return Step(pose, camera[low], camera[low + 1], offset);
}

// Takes a point of frame t into the scene and from there into frame t − 1, using the middle rows'
// poses. t starts at 1; for 0 the index wraps and at() throws.
Similarity SyntheticClip::TrueMotion(int t) const {
  return Compose(Inverse(spec_.camera.at(static_cast<size_t>(t - 1))), spec_.camera.at(static_cast<size_t>(t)));
}

double SyntheticClip::PatchAlpha(size_t i, const Point& scene, double time, Point& local) const {
  const MovingPatch& patch = spec_.patches[i];
  const double angle = patch.spin * time;
  const double dx = scene.x - (patch.x0 + patch.vx * time), dy = scene.y - (patch.y0 + patch.vy * time);
  const double c = std::cos(angle), s = std::sin(angle);
  // Turns the offset back by the patch's spin to get its own coordinates. For a width of 20 the
  // ramp below gives 1 up to 9.5 from the middle, 0.5 at 10 and 0 from 10.5.
  local = {c * dx + s * dy, -s * dx + c * dy};
  // A one-pixel ramp at the edge instead of a hard step.
  return std::clamp(patch.width / 2 - std::abs(local.x) + 0.5, 0.0, 1.0) *
         std::clamp(patch.height / 2 - std::abs(local.y) + 0.5, 0.0, 1.0);
}

GreyImage SyntheticClip::Frame(int t) const {
  const int width = spec_.width, height = spec_.height;
  const double cx = width / 2, cy = height / 2;
  GreyImage image{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  cv::Mat noise;
  if (spec_.noise_sigma > 0) {
    noise.create(height, width, CV_32F);
    // Seeded by frame number, so a frame's noise does not depend on which frames were rendered
    // before it.
    cv::RNG rng(Mix(spec_.scene_seed ^ 0xA5A5A5A5u, static_cast<std::uint32_t>(t)));
    rng.fill(noise, cv::RNG::NORMAL, 0.0, spec_.noise_sigma);
  }
  for (int y = 0; y < height; ++y) {
    const Similarity pose = PoseAtRow(t, y);
    // Patches move on during the readout just as the camera does, so both are taken at the same
    // row time.
    const double time = t + spec_.readout * (y - cy) / height;
    for (int x = 0; x < width; ++x) {
      const Point scene = Apply(pose, {x - cx, y - cy});
      double value = textures_[0].Sample(scene.x, scene.y);
      for (size_t i = 0; i < spec_.patches.size(); ++i) {
        Point local;
        const double alpha = PatchAlpha(i, scene, time, local);
        // Later patches are laid over earlier ones, in the order of the spec.
        if (alpha > 0) value += alpha * (textures_[i + 1].Sample(local.x, local.y) - value);
      }
      if (!noise.empty()) value += noise.at<float>(y, x);
      // Rounded and clamped before the cast, which would otherwise wrap: noise that lifts a value
      // to 260 gives 255, not 4.
      image.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  return image;
}

double SyntheticClip::Covered(int t) const {
  const int width = spec_.width, height = spec_.height;
  const double cx = width / 2, cy = height / 2;
  double covered = 0;
  for (int y = 0; y < height; ++y) {
    const Similarity pose = PoseAtRow(t, y);
    const double time = t + spec_.readout * (y - cy) / height;
    for (int x = 0; x < width; ++x) {
      const Point scene = Apply(pose, {x - cx, y - cy});
      double clear = 1;
      for (size_t i = 0; i < spec_.patches.size(); ++i) {
        Point local;
        // The share no patch hides, multiplied up so that overlaps are not counted twice: two
        // patches of alpha 0.5 leave 0.25 and cover 0.75.
        clear *= 1 - PatchAlpha(i, scene, time, local);
      }
      covered += 1 - clear;
    }
  }
  return covered / (static_cast<double>(width) * height);
}

std::vector<Similarity> ShakyPath(int frames, double max_shift_px, double max_angle_deg, double max_zoom,
                                  std::uint32_t seed) {
  std::array<double, 12> phase;
  for (size_t i = 0; i < phase.size(); ++i) phase[i] = (Mix(seed, static_cast<std::uint32_t>(i)) % 6283) / 1000.0;
  // k picks three phases of its own, so the callers pass 0, 3, 6 and 9. The weights add up to 1,
  // which keeps the shake within the max_ arguments; the drift comes on top.
  const auto wobble = [&](int t, size_t k) {
    return 0.6 * std::sin(0.37 * t + phase[k]) + 0.3 * std::sin(1.13 * t + phase[k + 1]) +
           0.1 * std::sin(2.71 * t + phase[k + 2]);
  };
  const double drift_x = 0.7 + (Mix(seed, 100) % 1000) / 2000.0;  // px a frame
  const double drift_y = -0.3 + (Mix(seed, 101) % 1000) / 2500.0;
  std::vector<Similarity> path;
  for (int t = 0; t < frames; ++t) {
    const double angle = max_angle_deg * 3.14159265358979323846 / 180 * wobble(t, 6);
    const double scale = 1 + max_zoom * wobble(t, 9);
    // Drift counts from the middle frame, −6 to 5 for 12 frames, so the path spreads to both sides
    // of the scene's centre.
    path.push_back(FromAngleScale(angle, scale, drift_x * (t - frames / 2) + max_shift_px * wobble(t, 0),
                                  drift_y * (t - frames / 2) + max_shift_px * wobble(t, 3)));
  }
  return path;
}

GreyImage FlatImage(int width, int height, std::uint8_t value) {
  return {width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), value)};
}

GreyImage NoiseImage(int width, int height, std::uint32_t seed) {
  GreyImage image = FlatImage(width, height, 0);
  // The matrix wraps the image's own memory, so filling it fills the image.
  cv::Mat view(height, width, CV_8U, image.pixels.data());
  cv::RNG rng(Mix(seed, 0x401Eu));
  rng.fill(view, cv::RNG::UNIFORM, 0, 256);
  return image;
}

GreyImage Blurred(const GreyImage& image, double sigma) {
  GreyImage out = image;
  // cv::Mat takes no const data, hence the cast; `in` is only read. The output view already has
  // the right size and type, so the blur writes into `out` and allocates no buffer of its own.
  const cv::Mat in(image.height, image.width, CV_8U, const_cast<std::uint8_t*>(image.pixels.data()));
  cv::Mat view(out.height, out.width, CV_8U, out.pixels.data());
  cv::GaussianBlur(in, view, cv::Size(0, 0), sigma);
  return out;
}

GreyImage Brightened(const GreyImage& image, double gain, double offset) {
  GreyImage out = image;
  // Clamped, not wrapped: 200 with gain 1.5 and offset 10 makes 310 and is stored as 255.
  for (std::uint8_t& v : out.pixels) v = static_cast<std::uint8_t>(std::clamp(std::lround(gain * v + offset), 0L, 255L));
  return out;
}

// The difference of two similarities is affine, so its length over the picture is greatest at a
// corner and four points suffice. Motions that differ only by a shift of (3, 4) give 5.
double CornerError(const Similarity& s, const Similarity& truth, int width, int height) {
  const double cx = width / 2, cy = height / 2;
  double worst = 0;
  for (const Point q : {Point{-cx, -cy}, Point{width - 1 - cx, -cy}, Point{-cx, height - 1 - cy},
                        Point{width - 1 - cx, height - 1 - cy}}) {
    const Point a = Apply(s, q), b = Apply(truth, q);
    worst = std::max(worst, std::hypot(a.x - b.x, a.y - b.y));
  }
  return worst;
}

}  // namespace steadify::motion::testing
