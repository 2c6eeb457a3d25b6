#include "stabilize_args.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace steadify::cli {
namespace {

// Narrower analyses leave too few pixels for the motion search's fields.
constexpr int kMinAnalysisWidth = 128;
constexpr int kMaxAnalysisWidth = 16384;

// Which options a command takes.
enum Uses : unsigned {
  kDetect = 1,     // --shakiness, --accuracy
  kTransform = 2,  // --smoothing, --zoom, --optzoom, --crop
  kResult = 4,     // --report, --plot
  kPath = 8,       // --path (analyse: how --tripod measures)
  kPlan = 16,      // --crop-ratio
  kReadsTransforms = 32,  // --remove-trf
};

unsigned UsesOf(StabMode mode) {
  switch (mode) {
    case StabMode::Stabilize: return kDetect | kTransform | kResult | kPath | kPlan;
    case StabMode::Analyse: return kDetect | kPath;
    case StabMode::Process: return kTransform | kPath | kPlan | kReadsTransforms;
  }
  return 0;
}

template <typename Number>
Number ParseNumber(std::string_view name, std::string_view text) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw StabUsageError("--" + std::string(name) + " needs a number, not '" + std::string(text) + "'");
  }
  return value;
}

int ParseInRange(std::string_view name, std::string_view text, int low, int high) {
  const int value = ParseNumber<int>(name, text);
  if (value < low || value > high) {
    throw StabUsageError("--" + std::string(name) + " must be " + std::to_string(low) + ".." +
                         std::to_string(high) + ", not " + std::string(text));
  }
  return value;
}

}  // namespace

StabArgs ParseStabArgs(StabMode mode, std::span<char* const> args) {
  StabArgs parsed;
  parsed.mode = mode;
  const unsigned uses = UsesOf(mode);
  TStabSettings& s = parsed.settings;
  s.analysis_width = kDefaultAnalysisWidth;
  bool options_end = false;
  bool crop_ratio_given = false;
  std::string classic_only;  // the first option the planner has no use for
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // The one short option: "-o FILE".
    std::string_view name = arg == "-o" ? std::string_view("output") : arg.substr(2);
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const auto need = [&](unsigned use) {
      if ((uses & use) == 0) throw StabUsageError("unknown option '--" + std::string(name) + "'");
    };
    const auto take = [&]() -> std::string_view {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw StabUsageError("--" + std::string(name) + " needs a value");
      return args[++i];
    };
    const auto flag = [&] {
      if (has_value) throw StabUsageError("--" + std::string(name) + " takes no value");
    };
    if (!arg.starts_with("--") && arg != "-o") {
      throw StabUsageError("unknown option '" + std::string(arg) + "'");
    } else if (name == "shakiness") {
      need(kDetect);
      s.shakiness = ParseInRange(name, take(), kShakinessRange.Min, kShakinessRange.Max);
    } else if (name == "accuracy") {
      need(kDetect);
      s.accuracy = ParseInRange(name, take(), kAccuracyRange.Min, kAccuracyRange.Max);
    } else if (name == "smoothing") {
      need(kTransform);
      if (classic_only.empty()) classic_only = name;
      s.smoothing = ParseInRange(name, take(), kSmoothingRange.Min, kSmoothingRange.Max);
    } else if (name == "tripod") {
      flag();
      s.tripod = true;
    } else if (name == "zoom") {
      need(kTransform);
      if (classic_only.empty()) classic_only = name;
      const std::string_view text = take();
      s.zoom = ParseNumber<double>(name, text);
      if (!(s.zoom >= kZoomMin && s.zoom <= kZoomMax)) {
        throw StabUsageError("--zoom must be -100..100 (percent), not " + std::string(text));
      }
    } else if (name == "optzoom") {
      need(kTransform);
      if (classic_only.empty()) classic_only = name;
      s.optzoom = static_cast<TOptZoom>(ParseInRange(name, take(), 0, 2));
    } else if (name == "crop") {
      need(kTransform);
      const std::string_view text = take();
      if (text == "keep") {
        s.crop = TCropMode::Keep;
      } else if (text == "black") {
        s.crop = TCropMode::Black;
      } else {
        throw StabUsageError("--crop must be keep or black, not '" + std::string(text) + "'");
      }
    } else if (name == "analysis-width") {
      need(kDetect);
      const std::string_view text = take();
      s.analysis_width = ParseNumber<int>(name, text);
      if (s.analysis_width != 0 && (s.analysis_width < kMinAnalysisWidth || s.analysis_width > kMaxAnalysisWidth)) {
        throw StabUsageError("--analysis-width must be 0 (full resolution) or " + std::to_string(kMinAnalysisWidth) +
                             ".." + std::to_string(kMaxAnalysisWidth) + ", not " + std::string(text));
      }
    } else if (name == "path") {
      need(kPath);
      const std::string_view text = take();
      if (text == "smooth") {
        parsed.path = PathMode::Smooth;
      } else if (text == "classic") {
        parsed.path = PathMode::Classic;
      } else {
        throw StabUsageError("--path must be smooth or classic, not '" + std::string(text) + "'");
      }
    } else if (name == "crop-ratio") {
      need(kPlan);
      const std::string_view text = take();
      parsed.crop_ratio = ParseNumber<double>(name, text);
      if (!(parsed.crop_ratio >= kMinCropRatio && parsed.crop_ratio <= 1.0)) {
        throw StabUsageError("--crop-ratio must be 0.5..1 (the share of the picture kept), not " + std::string(text));
      }
      crop_ratio_given = true;
    } else if (name == "output") {
      parsed.output = take();
      if (parsed.output.empty()) throw StabUsageError("--output needs a file name");
    } else if (name == "remove-trf") {
      need(kReadsTransforms);
      flag();
      parsed.remove_transforms = true;
    } else if (name == "overwrite") {
      flag();
      parsed.overwrite = true;
    } else if (name == "jobs") {
      parsed.jobs = ParseInRange(name, take(), 1, 64);
    } else if (name == "report") {
      need(kResult);
      flag();
      parsed.report = true;
    } else if (name == "json") {
      flag();
      parsed.json = true;
    } else if (name == "plot") {
      need(kResult);
      parsed.plot = take();
      if (parsed.plot.empty()) throw StabUsageError("--plot needs a file name");
      parsed.report = true;
    } else {
      throw StabUsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (parsed.files.empty()) throw StabUsageError("no video file given");
  if (crop_ratio_given && parsed.path == PathMode::Classic) {
    throw StabUsageError("--crop-ratio is the planner's budget; with --path classic use --zoom and --optzoom");
  }
  if (!classic_only.empty() && parsed.path == PathMode::Smooth && (uses & kPlan) != 0) {
    throw StabUsageError("--" + classic_only + " belongs to vid.stab's own path; add --path classic (the planner "
                         "keeps --crop-ratio of the picture instead)");
  }
  if (parsed.files.size() > 1 && !parsed.output.empty()) {
    throw StabUsageError("--output names one file, but " + std::to_string(parsed.files.size()) +
                         " videos were given");
  }
  if (parsed.files.size() > 1 && !parsed.plot.empty()) {
    throw StabUsageError("--plot draws one video, but " + std::to_string(parsed.files.size()) +
                         " videos were given");
  }
  return parsed;
}

const char* StabHelp(StabMode mode) {
  switch (mode) {
    case StabMode::Stabilize:
      return "Writes a steadied copy of each video beside it, named like the video with\n"
             "\"_steadify\" before the extension (a.mp4 -> a_steadify.mp4). Two passes per\n"
             "file: the analysis of the camera's shake (nothing is encoded) and the\n"
             "correction; the transforms file between them is temporary.\n"
             "\n"
             "  --shakiness N   how shaky the video is, 1 (a little) .. 10 (strong); 5\n"
             "  --accuracy N    accuracy of the detection, 1 (low) .. 15 (high); 15\n"
             "  --analysis-width N  analyse a copy at most N pixels wide (faster on large\n"
             "                  videos); 0 analyses the full picture; 960\n"
             "  --path smooth|classic  the camera path of the result: smooth plans it like\n"
             "                  a camera operator (holds, steady pans, smooth eases) within\n"
             "                  the crop budget; classic is vid.stab's own smoothing (as\n"
             "                  the window does); smooth\n"
             "  --crop-ratio R  smooth: the share of the picture kept, 0.5..1 (0.95: at\n"
             "                  most a 5 % zoom); 0.95\n"
             "  --tripod        a fixed camera: smooth holds it still (per scene);\n"
             "                  classic aligns every frame to the first one\n"
             "  --smoothing N   classic: frames on each side of a frame that smooth the\n"
             "                  motion, 0 (a static camera) .. 100; 10\n"
             "  --zoom P        classic: zoom in by P percent (negative: out), -100..100; 0\n"
             "  --optzoom M     classic: 0 no automatic zoom, 1 a fixed zoom that hides\n"
             "                  the borders, 2 an adaptive zoom; 1\n"
             "  --crop keep|black  fill the uncovered borders with the previous picture\n"
             "                  (keep) or with black; keep\n"
             "  -o, --output PATH  the result's name (one video only)\n"
             "  --overwrite     replace an existing result (an input is never replaced)\n"
             "  --jobs N        work on up to N videos at once; each video's correction\n"
             "                  follows its analysis at once, and its result is in\n"
             "                  place as soon as it is done; 1\n"
             "  --report        measure the shake (frame-to-frame jitter) and the sway\n"
             "                  (slow wobble of the path) before and after (one more\n"
             "                  analysis, of the result): \"shake: 4.03 px -> 0.23 px (-94%)\"\n"
             "  --plot FILE     draw the camera's path (x and y over the frames) into\n"
             "                  FILE.svg or FILE.png (smooth: the filmed and the planned\n"
             "                  path; classic: the path before and after); implies --report\n"
             "  --json          one JSON object per video on stdout (the other lines go\n"
             "                  to stderr)\n"
             "\n"
             "Exit code 0 when every video was stabilised, 1 when one failed, 2 for a\n"
             "usage error. Ctrl-C, SIGTERM or SIGHUP stops the run: partial results and\n"
             "temporary files are removed, finished results kept, and the tool ends by\n"
             "that signal (a shell shows 130, 143 or 129). Progress goes to stderr.\n";
    case StabMode::Analyse:
      return "Analyses the camera's shake of each video into its transforms file beside\n"
             "it (a.mp4 -> a.trf), for \"process\". Nothing is encoded.\n"
             "\n"
             "  --shakiness N   1..10; 5       --accuracy N   1..15; 15\n"
             "  --analysis-width N  analyse a copy at most N pixels wide, written in the\n"
             "                  full picture's units; 0 analyses the full picture; 960\n"
             "  --path smooth|classic  the path \"process\" will follow; only matters with\n"
             "                  --tripod; smooth\n"
             "  --tripod        classic: every frame is measured against the first\n"
             "  -o, --output PATH  the transforms file's name (one video only)\n"
             "  --overwrite     replace an existing transforms file\n"
             "  --jobs N        analyse up to N videos at once; 1\n"
             "  --json          one JSON object per video on stdout\n"
             "\n"
             "Exit codes as for stabilize.\n";
    case StabMode::Process:
      return "Writes the steadied copy of each video (a.mp4 -> a_steadify.mp4) from the\n"
             "transforms file \"analyse\" wrote beside it (a.trf), which is kept.\n"
             "\n"
             "  --path smooth|classic, --crop-ratio R, --tripod   as for stabilize (give\n"
             "                  \"analyse\" the same --path and --tripod)\n"
             "  --smoothing N, --zoom P, --optzoom M   classic, as for stabilize\n"
             "  --crop keep|black   as for stabilize\n"
             "  -o, --output PATH  the result's name (one video only)\n"
             "  --overwrite     replace an existing result (an input is never replaced)\n"
             "  --remove-trf    delete the transforms file once the copy is written\n"
             "  --jobs N        process up to N videos at once; 1\n"
             "  --json          one JSON object per video on stdout\n"
             "\n"
             "Exit codes as for stabilize.\n";
  }
  return "";
}

}  // namespace steadify::cli
