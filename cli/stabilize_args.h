// The arguments of "stabilize", "analyse" and "process".
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/stab_settings.h"

namespace steadify::cli {

enum class StabMode { Stabilize, Analyse, Process };

// The camera path the correction follows: the planner's (holds, steady
// pans and eases within the crop budget) or vid.stab's own Gaussian
// smoothing of the measured path (the window's).
enum class PathMode { Smooth, Classic };

inline constexpr int kDefaultAnalysisWidth = 960;
inline constexpr double kDefaultCropRatio = 0.95;
inline constexpr double kMinCropRatio = 0.5;

struct StabArgs {
  StabMode mode = StabMode::Stabilize;
  TStabSettings settings;  // threads unused: see jobs; analysis_width: --analysis-width
  PathMode path = PathMode::Smooth;
  double crop_ratio = kDefaultCropRatio;  // --crop-ratio, the planner's
  std::string output;      // --output; empty: beside the input
  bool overwrite = false;
  int jobs = 1;
  bool remove_transforms = false;  // process: delete the transforms file once the result is in place
  bool report = false;  // also with plot
  bool json = false;
  std::string plot;
  std::vector<std::string> files;
};

// Thrown for a usage error; the message says which argument and why.
class StabUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses the arguments after the command's name. Options and files may be
// mixed; "--" ends the options; "-o" is short for "--output". Throws
// StabUsageError.
StabArgs ParseStabArgs(StabMode mode, std::span<char* const> args);

// The files a run of these arguments (as ParseStabArgs takes them) reads or
// writes: each video, its result (analyse: its transforms file), the
// transforms file "process" reads, the plot. Empty when they do not parse.
std::vector<std::string> StabRunFiles(StabMode mode, std::span<char* const> args);

// The options part of each command's help text.
const char* StabHelp(StabMode mode);

}  // namespace steadify::cli
