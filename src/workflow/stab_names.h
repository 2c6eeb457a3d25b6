// The stabiliser's file names and the option strings of its two passes.
//
// Every path is a UTF-8 file-system path used as it stands (on Linux a "\" is
// a file-name character, not a separator). The option strings carry the
// transforms file's path escaped for all three readers it passes through:
// the option-string splitter (a double-quoted word), the filter-graph parser
// and the filter's own option parser; any legal path reads back exactly.
#pragma once

#include <span>
#include <string>

#include "workflow/stab_settings.h"

namespace steadify {

// The names derived from the chosen path P.
struct TStabFileNames {
  std::string input;       // P
  std::string base;        // P without its extension
  std::string ext;         // the extension, dot included; empty when none
  std::string transforms;  // base + ".trf"
  std::string pass1_output;  // base + "_dfix" + ext (the throw-away video of pass 1)
  std::string pass2_output;  // base + "_steadify" + ext (the result)
};

// The extension is the part of the file name (the last path component) from
// its last "." on; a dot in a folder's name, or one that only starts the file
// name (".clip", a hidden file), makes no extension.
TStabFileNames StabFileNames(const std::string& P);

// The output name pass 1 hands to SetOutput: names.pass1_output, or with
// settings.analyse_only_null_output a name the null muxer never opens.
std::string Pass1OutputName(const TStabFileNames& names, const TStabSettings& settings);

// A picture's size in pixels.
struct TPictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const TPictureSize&) const = default;
};

// The size pass 1 measures a picture of `size` (as the safety steps leave
// it) at: `size` itself when max_width is 0 or the picture is not wider,
// else max_width rounded down to even, the height in proportion rounded to
// even (at least 2).
TPictureSize AnalysisSize(TPictureSize size, int max_width);

// The output options of pass 1:
//   -vf <safety steps>,vidstabdetect=shakiness=S:accuracy=A:show=0:result=<path>
// (":tripod=1" with tripod; "-an -f null" in front with
// analyse_only_null_output). `transforms` is the file the filter writes.
// With a non-empty `scaled`, the picture is scaled to that size after the
// safety steps, which are then repeated (the scaler may choose any format).
// With settings.motion_analysis instead:
//   -an -sn -dn -vsync passthrough -f null
//   -vf <safety steps>[,scale=w=W:h=H:flags=area],format=gray
// (every decoded picture once, at its own time; `transforms` unused).
std::string Pass1Options(const TStabSettings& settings, const std::string& transforms, TPictureSize scaled = {});

// The output options of pass 2:
//   -vf <safety steps>,vidstabtransform=smoothing=N:input=<path>,unsharp=5:5:0.8:3:3:0.4
// (zoom, optzoom, crop and tripod appended to vidstabtransform's options when
// they differ from the defaults). With settings.planned_zoom:
//   vidstabtransform=relative=0:smoothing=0:optzoom=0:zoom=Z[:crop=black]:input=<path>
// and the same steps around it.
std::string Pass2Options(const TStabSettings& settings, const std::string& transforms);

// The steps both passes put in front of the vid.stab filter so that it only
// ever sees a picture it handles: a planar 8-bit format and even sizes. For
// an even-sized yuv420p input they change nothing (the frames pass through
// untouched). Both passes use the same steps, so they see the same geometry.
const std::string& StabSafetySteps();

// The pixel formats the safety steps leave vid.stab to choose from (planar,
// 8 bits), in the order the format step lists them.
std::span<const char* const> StabWorkFormats();

// What a pass's output keeps of its input besides the picture itself; chosen
// by AddStabPass from the opened input and the output's container and
// encoder.
struct TStabOutputKeep {
  // Each picture is written once, at its own time (-vsync vfr). Without it a
  // container such as mp4 gets a constant rate: a variable-frame-rate clip
  // (a phone's) would have pictures repeated to fill it.
  bool own_times = false;
  // The encoder counts time in the input stream's units (-enc_time_base:v -1),
  // so every time is kept exactly; otherwise in frames of the guessed rate.
  // Video only: an audio encoder keeps counting in samples.
  bool input_time_base = false;
  // -pix_fmt: the corrected picture is converted to this format before it is
  // encoded (the input's depth again after the 8-bit correction); empty: the
  // encoder takes what the filters give.
  std::string pix_fmt;
};

// The output options of `keep`, each option followed by a blank (empty when
// nothing is asked); they go in front of Pass1Options/Pass2Options.
std::string StabOutputKeepOptions(const TStabOutputKeep& keep);

// `value` written as one option value of a filter inside a filter-graph
// text (both escaping levels), and as one word of an option string (the
// splitter's quoting). Exposed for tests and for callers composing their
// own texts.
std::string EscapeFilterOptionValue(const std::string& value);
std::string EscapeFilterGraphText(const std::string& text);

// The smallest picture (width and height in pixels) the passes accept; a
// smaller one would be nothing once cropped to even sizes, so it is refused
// before a pass starts. (vid.stab itself copes with any even size from 2x2.)
inline constexpr int kMinStabWidth = 2;
inline constexpr int kMinStabHeight = 2;

}  // namespace steadify
