// What a stabilisation run is asked to do: the three filter settings the
// window's sliders hold, the thread choice, and the extras the command-line
// tool offers on top. Every field has the window's default, so a default
// TStabSettings gives the window's option strings.
#pragma once

#include <optional>
#include <string>

namespace steadify {

// One setting's range and default (inclusive bounds).
struct TStabRange {
  int Min;
  int Max;
  int Default;
  bool Contains(int value) const { return value >= Min && value <= Max; }
};

// "抖动幅度": 1 a little shake .. 10 strong shake.
inline constexpr TStabRange kShakinessRange{1, 10, 5};
// "检测精度": 1 low .. 15 high.
inline constexpr TStabRange kAccuracyRange{1, 15, 15};
// "平滑用帧": frames on each side of a frame that smooth its motion; 0 is a
// static camera.
inline constexpr TStabRange kSmoothingRange{0, 100, 10};
// "线程个数": handed to the encoder's Start.
inline constexpr TStabRange kThreadsRange{1, 10, 1};
// vidstabtransform's zoom, in percent (negative zooms out).
inline constexpr double kZoomMin = -100.0;
inline constexpr double kZoomMax = 100.0;

// vidstabtransform's optzoom: 0 off, 1 a static zoom that hides every border
// (default), 2 an adaptive zoom.
enum class TOptZoom { Off = 0, Static = 1, Adaptive = 2 };

// What fills the borders that the correction uncovers: the previous frame's
// picture (keep, default) or black.
enum class TCropMode { Keep, Black };

struct TStabSettings {
  int shakiness = kShakinessRange.Default;
  int accuracy = kAccuracyRange.Default;
  int smoothing = kSmoothingRange.Default;
  // The thread choice: Start(threads). 1..10 in the window; the command-line
  // tool may pass more (its --jobs).
  int threads = kThreadsRange.Default;

  // Extras (the command-line tool); the defaults leave the option strings as
  // the window writes them.
  bool tripod = false;  // a fixed camera: detection against frame 1, virtual tripod
  double zoom = 0;      // percent, kZoomMin..kZoomMax
  TOptZoom optzoom = TOptZoom::Static;
  TCropMode crop = TCropMode::Keep;
  // Pass 1 only analyses: its output is the null muxer (no file, no video or
  // audio encode) instead of the throw-away "_dfix" file. The transforms
  // file is the same byte for byte.
  bool analyse_only_null_output = false;
  // Pass 1 measures on a copy scaled down to at most this many pixels wide
  // (rounded down to even); 0 measures the full picture, as the window
  // does. Motion search costs grow with the picture's area, and a camera's
  // shake is as visible at 960 pixels as at 3840.
  int analysis_width = 0;
  // Pass 1 measures the motion in our own code instead of vidstabdetect:
  // the pass hands each picture, upright, at the analysis size and in grey,
  // to the output's frame hook (the caller handles OnFrameOutputHook) and
  // writes nothing. Shakiness, accuracy and tripod are unused.
  bool motion_analysis = false;
  // Pass 2 follows a path planned elsewhere: its transforms file is then a
  // transforms list (one absolute correction per frame), applied as it
  // stands with this zoom in percent, instead of vid.stab smoothing the
  // measured motion itself. Smoothing, tripod, zoom and optzoom are unused.
  std::optional<double> planned_zoom;
};

// An empty string when every field is inside its range, else a message
// naming the first field that is not ("shakiness must be 1..10, not 11").
std::string CheckStabSettings(const TStabSettings& settings);

}  // namespace steadify
