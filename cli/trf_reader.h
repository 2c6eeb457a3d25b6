// The transforms-file reader lives in the path planner's library; the
// report code keeps its names.
#pragma once

#include "pathplan/trf_file.h"

namespace steadify::cli {

using pathplan::LocalMotion;
using pathplan::ParseTrf;
using pathplan::ReadTrf;
using pathplan::TrfFile;
using pathplan::TrfFrame;

}  // namespace steadify::cli
