// What the stabiliser's passes changed in a video's picture to suit
// vid.stab, in the words of the file's result line and of --json.
#pragma once

#include <string>
#include <vector>

#include "stabilize_args.h"
#include "workflow/stab_output.h"

namespace steadify::cli {

// One sentence per change, none when the picture went through untouched:
//   "odd size 641×481 cropped to 640×480"
//   "10-bit yuv420p10le reduced to 8-bit yuv420p for the analysis and
//    correction; the result is written as 10-bit yuv420p10le"
//   "rgb24 converted to 8-bit planar yuv444p for the analysis and correction"
// `mode` says which passes ran (analyse: the analysis only, so nothing is
// said about a result).
std::vector<std::string> PictureNotes(const TPictureChange& picture, StabMode mode);

}  // namespace steadify::cli
