#include "workflow/stab_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "options/option_parser.h"

namespace steadify {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Decimal text of a double without trailing zeros ("2.5", "-10", "0.125").
std::string DecimalText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// "-vf " + the graph text, with the text quoted for the splitter only where
// it has to be: the plain parts as they stand, `value` (already escaped for
// the graph) as one double-quoted run.
std::string VideoFilterOption(const std::string& before, const std::string& value, const std::string& after) {
  return "-vf " + before + QuoteWord(value) + after;
}

}  // namespace

TStabFileNames StabFileNames(const std::string& P) {
  TStabFileNames names;
  names.input = P;
  const std::size_t slash = P.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = P.rfind('.');
  // A leading dot starts a hidden file's name; it is no extension.
  if (dot != std::string::npos && dot > name_start) {
    names.base = P.substr(0, dot);
    names.ext = P.substr(dot);
  } else {
    names.base = P;
  }
  names.transforms = names.base + ".trf";
  names.pass1_output = names.base + "_dfix" + names.ext;
  names.pass2_output = names.base + "_steadify" + names.ext;
  return names;
}

std::string Pass1OutputName(const TStabFileNames& names, const TStabSettings& settings) {
  // The null muxer opens no file, so its name never reaches the disk.
  return settings.analyse_only_null_output ? std::string("-") : names.pass1_output;
}

std::string EscapeFilterOptionValue(const std::string& value) {
  bool plain = !value.empty() && !IsBlank(value.front()) && !IsBlank(value.back());
  for (const char c : value) {
    if (c == '\\' || c == '\'' || c == ':') plain = false;
  }
  if (plain) return value;
  // Inside single quotes everything is literal; a quote closes the run, is
  // written escaped and opens the next run.
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string EscapeFilterGraphText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';' || IsBlank(c)) out += '\\';
    out += c;
  }
  return out;
}

std::span<const char* const> StabWorkFormats() {
  static constexpr const char* kFormats[] = {"yuv420p", "yuva420p", "yuv422p", "yuv444p",
                                             "yuv440p", "yuv411p",  "yuv410p", "gray"};
  return kFormats;
}

const std::string& StabSafetySteps() {
  // vid.stab aborts the process on packed RGB pictures and on odd sizes in
  // every planar format but 4:2:0 and 4:1:0: crop to even sizes, then leave
  // only planar 8-bit formats to negotiate. An even yuv420p picture passes
  // both steps untouched.
  static const std::string steps = [] {
    std::string text = "crop=w=trunc(iw/2)*2:h=trunc(ih/2)*2,format=pix_fmts=";
    for (const char* format : StabWorkFormats()) {
      if (text.back() != '=') text += '|';
      text += format;
    }
    return text;
  }();
  return steps;
}

std::string StabOutputKeepOptions(const TStabOutputKeep& keep) {
  std::string options;
  if (keep.own_times) options += "-vsync vfr ";
  if (keep.input_time_base) options += "-enc_time_base:v -1 ";
  if (!keep.pix_fmt.empty()) options += "-pix_fmt " + keep.pix_fmt + " ";  // a library name: one plain word
  return options;
}

TPictureSize AnalysisSize(TPictureSize size, int max_width) {
  const int width = max_width / 2 * 2;
  if (width <= 0 || size.width <= width) return size;
  const double height = static_cast<double>(size.height) * width / size.width;
  return {width, std::max(2, static_cast<int>(std::lround(height / 2)) * 2)};
}

std::string Pass1Options(const TStabSettings& settings, const std::string& transforms, TPictureSize scaled) {
  std::string before = StabSafetySteps();
  if (settings.motion_analysis) {
    if (scaled.width > 0 && scaled.height > 0) {
      before += ",scale=w=" + std::to_string(scaled.width) + ":h=" + std::to_string(scaled.height) + ":flags=area";
    }
    // Passthrough: a duplicated or dropped picture would be a motion the
    // camera did not make.
    return "-an -sn -dn -vsync passthrough -f null -vf " + before + ",format=gray";
  }
  if (scaled.width > 0 && scaled.height > 0) {
    // Area averaging: the smaller copy keeps the fine texture the motion
    // search matches instead of aliasing it.
    before += ",scale=w=" + std::to_string(scaled.width) + ":h=" + std::to_string(scaled.height) + ":flags=area," +
              StabSafetySteps();
  }
  if (!before.empty()) before += ',';
  before += "vidstabdetect=shakiness=" + std::to_string(settings.shakiness) +
            ":accuracy=" + std::to_string(settings.accuracy);
  if (settings.tripod) before += ":tripod=1";
  before += ":show=0:result=";
  const std::string head = settings.analyse_only_null_output ? "-an -f null " : "";
  return head + VideoFilterOption(before, EscapeFilterGraphText(EscapeFilterOptionValue(transforms)), "");
}

std::string Pass2Options(const TStabSettings& settings, const std::string& transforms) {
  std::string before = StabSafetySteps();
  if (!before.empty()) before += ',';
  if (settings.planned_zoom) {
    // Absolute corrections, applied one per frame as they stand.
    before += "vidstabtransform=relative=0:smoothing=0:optzoom=0:zoom=" + DecimalText(*settings.planned_zoom);
  } else {
    before += "vidstabtransform=smoothing=" + std::to_string(settings.smoothing);
    if (settings.tripod) before += ":tripod=1";
    if (settings.zoom != 0) before += ":zoom=" + DecimalText(settings.zoom);
    if (settings.optzoom != TOptZoom::Static) {
      before += ":optzoom=" + std::to_string(static_cast<int>(settings.optzoom));
    }
  }
  if (settings.crop == TCropMode::Black) before += ":crop=black";
  before += ":input=";
  return VideoFilterOption(before, EscapeFilterGraphText(EscapeFilterOptionValue(transforms)),
                           ",unsharp=5:5:0.8:3:3:0.4");
}

}  // namespace steadify
