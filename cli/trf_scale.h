// Transforms files measured on a scaled-down copy of the video, brought
// back to the units of the full picture, so that every reader (the
// correction filter, the path planner, the shake report) sees the file as
// if the full picture had been measured.
#pragma once

#include <string>

#include "trf_reader.h"

namespace steadify::cli {

// Multiplies each field's motion and centre by (sx, sy) and its size by
// their geometric mean, rounding to whole pixels as the format requires.
// Contrast and match are ratios and stay.
void ScaleTrfFrame(TrfFrame& frame, double sx, double sy);

// Rewrites the transforms file at `path`, measured on a picture of
// from_width x from_height, in the units of one of to_width x to_height,
// in the form the detection filter writes (its comment lines give way to
// one that tells what was done). The new text goes to a file beside the
// old one, which it replaces by a rename: a reader sees either file whole,
// never a mix. Throws std::runtime_error naming the file and the cause (the
// file is then unchanged).
void RescaleTransformsFile(const std::string& path, int from_width, int from_height, int to_width, int to_height);

}  // namespace steadify::cli
