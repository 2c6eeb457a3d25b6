/*
 * Translates each frame of a motion file into the planner's form, one for one and in order, so an
 * index means the same frame in both.
 */
#include "pathplan/motion_input.h"

namespace steadify::pathplan {

std::vector<FrameMotion> FrameMotionsFrom(const motion::MotionFile& file) {
  std::vector<FrameMotion> motions;
  motions.reserve(file.frames.size());
  for (const motion::FrameEstimate& frame : file.frames) {
    FrameMotion m;
    m.fields = frame.tracks;
    // The file gives a single track count, which serves for both figures.
    m.usable = frame.tracks;
    m.inliers = frame.inliers;
    m.confidence = frame.confidence;
    switch (frame.kind) {
      case motion::FrameKind::kFirst: m.kind = MotionKind::kFirst; break;
      case motion::FrameKind::kCut: m.kind = MotionKind::kCut; break;
      case motion::FrameKind::kUnreliable:
        m.kind = MotionKind::kTooFew;
        m.confidence = 0;
        // Overrides the confidence copied above.
        break;
      case motion::FrameKind::kMeasured:
        m.kind = MotionKind::kMeasured;
        // Only measured frames copy the similarity; other kinds keep the default-constructed one.
        m.to_previous = {frame.to_previous.a, frame.to_previous.b, frame.to_previous.tx, frame.to_previous.ty};
        break;
    }
    motions.push_back(m);
  }
  // The file's first frame starts the video whatever it says.
  if (!motions.empty()) motions.front().kind = MotionKind::kFirst;
  return motions;
}

}  // namespace steadify::pathplan
