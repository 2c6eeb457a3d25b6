#include "stabilize_args.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace steadify::cli {
namespace {

// Which options a command takes.
enum Uses : unsigned {
  kDetect = 1,     // --shakiness, --accuracy
  kTransform = 2,  // --smoothing, --zoom, --optzoom, --crop
  kResult = 4,     // --report, --plot
  kReadsTransforms = 8,  // --remove-trf
};

unsigned UsesOf(StabMode mode) {
  switch (mode) {
    case StabMode::Stabilize: return kDetect | kTransform | kResult;
    case StabMode::Analyse: return kDetect;
    case StabMode::Process: return kTransform | kReadsTransforms;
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
  bool options_end = false;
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
      s.smoothing = ParseInRange(name, take(), kSmoothingRange.Min, kSmoothingRange.Max);
    } else if (name == "tripod") {
      flag();
      s.tripod = true;
    } else if (name == "zoom") {
      need(kTransform);
      const std::string_view text = take();
      s.zoom = ParseNumber<double>(name, text);
      if (!(s.zoom >= kZoomMin && s.zoom <= kZoomMax)) {
        throw StabUsageError("--zoom must be -100..100 (percent), not " + std::string(text));
      }
    } else if (name == "optzoom") {
      need(kTransform);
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
             "  --smoothing N   frames on each side of a frame that smooth the motion,\n"
             "                  0 (a static camera) .. 100; 10\n"
             "  --tripod        a fixed camera: every frame is aligned to the first one\n"
             "  --zoom P        zoom in by P percent (negative: out), -100..100; 0\n"
             "  --optzoom M     0 no automatic zoom, 1 a fixed zoom that hides the\n"
             "                  borders, 2 an adaptive zoom; 1\n"
             "  --crop keep|black  fill the uncovered borders with the previous picture\n"
             "                  (keep) or with black; keep\n"
             "  -o, --output PATH  the result's name (one video only)\n"
             "  --overwrite     replace an existing result (an input is never replaced)\n"
             "  --jobs N        work on up to N videos at once; each video's correction\n"
             "                  follows its analysis at once, and its result is in\n"
             "                  place as soon as it is done; 1\n"
             "  --report        measure the shake before and after (one more analysis,\n"
             "                  of the result): \"shake: 4.03 px -> 0.23 px (-94%)\"\n"
             "  --plot FILE     draw the camera's path before and after (x and y over\n"
             "                  the frames) into FILE.svg or FILE.png; implies --report\n"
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
             "  --tripod        a fixed camera: every frame is measured against the first\n"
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
             "  --smoothing N   0..100; 10     --tripod   (use it when analysed with it)\n"
             "  --zoom P, --optzoom M, --crop keep|black   as for stabilize\n"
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
