// The motion file: what the analysis measured of every frame, for the
// planner of the correction pass. A text file, versioned, written
// atomically (a temporary name beside it, then a rename):
//
//   STEADIFY-MOTION 1
//   # comment lines are ignored
//   picture 1920 1080        the units of every motion below (the upright picture)
//   analysis 960 540         the size the motion was measured at
//   scan rows                rows | columns: the sensor's scan order
//   bands 8
//   frames 300
//   F 0 0 first 0 0 1 0 0 0 0 0
//   F 1 33367 measured 0.93 0 0.99998 0.00012 1.25 -0.5 412 398 | 0.01 -0.02 51 ...
//
// One "F" line per frame, in presentation order: index, pts in µs, kind
// (first, measured, unreliable, cut), confidence, segment, a, b, tx, ty,
// tracks, inliers, then after "|" the bands (dx dy tracks each). A frame
// without bands (FrameEstimate::bands empty: the first, unreliable and cut
// frames) ends before the "|"; one with bands has exactly "bands" of them.
// Every line ends with a newline. Numbers are written in the shortest form
// that reads back as the same double, so a file read back is equal
// (operator==) to the one written.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "motion/motion_types.h"

namespace steadify::motion {

inline constexpr int kMotionFileVersion = 1;

struct MotionFile {
  int width = 0;  // the picture the motions are expressed in
  int height = 0;
  int analysis_width = 0;  // the picture they were measured at
  int analysis_height = 0;
  bool scan_columns = false;
  int bands = 0;
  std::vector<FrameEstimate> frames;
};

// A motion file that cannot be read: missing, not a motion file, another
// version, damaged or cut off. what() says which, naming the file and the
// line, in words for the user.
class MotionFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks the file (sizes positive, frames numbered 0, 1, 2, ..., times
// strictly increasing, values finite and within sane bounds: |tx|, |ty| and
// band motions within 4 picture sizes, scale 0.5..2, confidence 0..1;
// frame 0 and only it of the kind first; a frame other than measured holds
// the identity; inliers ≤ tracks; segments 0 at frame 0, +1 at each cut
// and unchanged otherwise; band counts as declared; the frame count as
// declared) and throws MotionFileError on the first fault, as
// "PATH: line N: what is wrong". A file that ends early (mid-line, or
// before the declared frames) says it is cut off.
MotionFile ReadMotionFile(const std::string& path);
// Writes the file under a temporary name beside `path` (PATH.XXXXXX)
// and renames it into place (no fsync); throws std::runtime_error (naming
// the file and the system's reason) when it cannot, leaving nothing
// behind, and std::invalid_argument, writing nothing, for contents the
// reader would refuse ("PATH: frame N: ...").
void WriteMotionFile(const MotionFile& file, const std::string& path);

// The same motions in the units of a picture of width x height (the
// analysis measured a smaller copy): translations and band motions scale by
// the ratio of the sizes on each axis; a, b, the analysis size and the rest
// are kept. Throws std::invalid_argument for a size below 1×1.
MotionFile ScaledTo(const MotionFile& file, int width, int height);

}  // namespace steadify::motion
