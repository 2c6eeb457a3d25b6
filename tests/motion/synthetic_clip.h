// Grey frames of a textured scene filmed through a known camera path, for
// the motion estimator's tests and for end-to-end tests that write the same
// frames into a video (target steadify_synthetic_clip).
//
// The scene is a large smooth random texture (blurred noise over five
// octaves plus anti-aliased shapes with soft edges), band-limited so that
// bicubic sampling at any sub-pixel position renders it faithfully. A
// camera pose maps the frame's centred coordinates (as motion_types.h
// defines them) to the scene's centred coordinates; the motion the
// estimator should report for frame t is Pose(t−1)⁻¹ ∘ Pose(t).
// Everything is deterministic: the same ClipSpec gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "motion/motion_types.h"

namespace steadify::motion::testing {

// Similarity arithmetic (the same convention as motion_types.h).
struct Point {
  double x = 0;
  double y = 0;
};
Point Apply(const Similarity& s, Point q);
Similarity Compose(const Similarity& outer, const Similarity& inner);  // outer ∘ inner
Similarity Inverse(const Similarity& s);
Similarity FromAngleScale(double angle_rad, double scale, double tx, double ty);
double AngleOf(const Similarity& s);  // radians
double ScaleOf(const Similarity& s);

// An 8-bit grey picture that owns its pixels.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows of `width` bytes
  GreyView View() const { return {pixels.data(), width, height, width}; }
};

// A textured rectangle that moves in the scene on its own: its centre at
// (x0 + vx·t, y0 + vy·t) in scene coordinates, turned by spin·t radians.
struct MovingPatch {
  double width = 0;
  double height = 0;
  double x0 = 0;
  double y0 = 0;
  double vx = 0;
  double vy = 0;
  double spin = 0;
  std::uint32_t seed = 7;
};

struct ClipSpec {
  int width = 640;
  int height = 360;
  std::uint32_t scene_seed = 1;
  std::vector<Similarity> camera;      // one pose per frame
  std::vector<MovingPatch> patches;    // drawn over the scene, in order
  double noise_sigma = 0;              // sensor noise, grey levels (seeded per frame)
  // Rolling shutter: row y is exposed at t + readout·(y − height/2)/height
  // frame intervals, its pose interpolated between the frame's and the next
  // (or the one before's) parameters.
  double readout = 0;
};

class SyntheticClip {
 public:
  explicit SyntheticClip(ClipSpec spec);
  ~SyntheticClip();
  SyntheticClip(const SyntheticClip&) = delete;
  SyntheticClip& operator=(const SyntheticClip&) = delete;

  int frames() const { return static_cast<int>(spec_.camera.size()); }
  const ClipSpec& spec() const { return spec_; }
  GreyImage Frame(int t) const;
  // The motion from frame t to frame t−1 (t ≥ 1), of the scene's camera.
  Similarity TrueMotion(int t) const;
  // Frame t's pose for the row at picture row y (with readout 0, Pose(t)).
  Similarity PoseAtRow(int t, double y) const;
  // The share of frame t's pixels the moving patches cover (0..1).
  double Covered(int t) const;

 private:
  struct Texture;
  // Patch i's opacity at a scene point at `time`, and the point in the
  // patch's own centred coordinates.
  double PatchAlpha(size_t i, const Point& scene, double time, Point& local) const;

  ClipSpec spec_;
  std::vector<Texture> textures_;  // the scene, then one per patch
};

// A hand-held camera: a slow drift with sub-pixel jitter in x and y, a turn
// of up to `max_angle_deg` and a zoom within 1 ± `max_zoom`, all smooth
// (sums of incommensurate sines seeded by `seed`). Pose 0 is near the
// scene's centre.
std::vector<Similarity> ShakyPath(int frames, double max_shift_px, double max_angle_deg, double max_zoom,
                                  std::uint32_t seed);

// Pictures with nothing to measure.
GreyImage FlatImage(int width, int height, std::uint8_t value);
GreyImage NoiseImage(int width, int height, std::uint32_t seed);  // independent uniform pixels
// A frame blurred by a Gaussian of `sigma` px (a defocused or motion-smeared shot).
GreyImage Blurred(const GreyImage& image, double sigma);
// gain·v + offset for every pixel v, within 0..255 (a flash, an exposure step).
GreyImage Brightened(const GreyImage& image, double gain, double offset);

// Largest distance between where s and truth put the picture's four corner
// pixels (width × height picture, centred coordinates).
double CornerError(const Similarity& s, const Similarity& truth, int width, int height);

}  // namespace steadify::motion::testing
