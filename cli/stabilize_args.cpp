/*
 * Reads the command lines of three video commands and writes their help, both from one table of
 * options. ParseStabArgs looks each option up in kOptions, has ParseValue check its text against
 * the row's kind and bounds, and lets the row's set function store it; rules between options are
 * checked once all arguments are read. StabRunFiles goes through the same parser to list the files
 * a run names. StabHelp fills the same bounds into the help texts, so a changed limit shows in
 * both places. Every usage error is thrown as StabUsageError.
 */
#include "stabilize_args.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "stabilize_files.h"
#include "workflow/stab_names.h"

namespace steadify::cli {
namespace {

// Narrower analyses leave too few pixels for the motion search's fields.
constexpr int kMinAnalysisWidth = 128;
constexpr int kMaxAnalysisWidth = 16384;
constexpr int kMaxJobs = 64;

// Which options a command takes.
enum Uses : unsigned {
  // One bit each, so that UsesOf can join them into a mask and an option can be tested against it.
  kDetect = 1,     // --shakiness, --accuracy
  kTransform = 2,  // --smoothing, --zoom, --optzoom, --crop
  kResult = 4,     // --report, --plot
  kPath = 8,       // --path (analyse: how --tripod measures)
  kPlan = 16,      // --crop-ratio
  kReadsTransforms = 32,  // --remove-trf
};

// The mask of what a command takes: Analyse gets 1 + 8 = 9, so an option that needs kResult (4) is
// refused there. A new option group has to be added here as well as to its rows, or no command
// accepts it.
unsigned UsesOf(StabMode mode) {
  switch (mode) {
    case StabMode::Stabilize: return kDetect | kTransform | kResult | kPath | kPlan;
    case StabMode::Analyse: return kDetect | kPath;
    case StabMode::Process: return kTransform | kPath | kPlan | kReadsTransforms;
  }
  return 0;
}

enum class Kind {
  Flag,    // no value
  Int,     // a whole number within [min, max]
  Real,    // a number within [min, max]
  Choice,  // one of the words of `arg` ("keep|black"); the first is the default
  Text,    // a non-empty text
};

// What one command's help says of an option.
struct HelpEntry {
  // nullptr: no line of its own (the option may still be taken). "{min}",
  // "{max}" and "{default}" stand for the option's values; "\n" goes on in
  // the text column.
  const char* text = nullptr;
  // The left column; nullptr: the option's own ("-o, --output PATH").
  const char* head = nullptr;
  // Set beside the previous entry, on its line.
  bool beside = false;
};

// One option of "stabilize", "analyse" and "process": what it is called,
// what it takes and within which bounds, what it sets, and its help.
struct StabOption {
  // The rows name their members with designated initialisers, which C++ wants in declaration
  // order; moving a member here means moving it in each row that sets it.
  std::string_view name = {};        // without "--"
  char short_name = 0;
  std::string_view arg = {};         // the value's name in the help; empty for a flag
  // Tested as a mask: the command must have every bit that is set, not just one of them.
  unsigned needs = 0;                // the use a command must have; 0: every command
  Kind kind = Kind::Flag;
  // Bounds are doubles for Int options too; a double holds any int exactly, so the comparison
  // loses nothing.
  double min = 0;
  double max = 0;
  // Feeds only the {default} of the help. Parsing starts from what StabArgs itself holds, so a
  // default changed here alone would alter the text and not the behaviour.
  double fallback = 0;               // Int, Real: the default
  const char* range_note = "";       // after the range in its error
  // Lets 0 through although it lies below min, as --analysis-width does with its minimum of 128.
  const char* zero_means = nullptr;  // Int: 0 is taken too, and means this
  // With the smooth path ParseStabArgs refuses such an option instead of ignoring it.
  bool classic = false;              // belongs to vid.stab's own path
  // The counterpart: refused together with the classic path.
  bool planner = false;              // belongs to the planner's path
  // Stores the value: number is the Int or Real value or the choice's
  // index, text the value as given.
  void (*set)(StabArgs& args, double number, std::string_view text) = nullptr;
  // Indexed with the numeric value of StabMode, so the three entries must stand in the
  // enumerators' order: Stabilize, Analyse, Process. An empty entry leaves the option out of that
  // command's help but does not forbid it; needs decides that.
  std::array<HelpEntry, 3> help;  // by StabMode
};

// Used on values that ParseValue read as an int or counted as an index, so the cast drops no
// fraction.
constexpr int Whole(double number) { return static_cast<int>(number); }

// In the order the help lists them.
const std::array<StabOption, 17> kOptions = {{
    {.name = "shakiness",
     .arg = "N",
     .needs = kDetect,
     .kind = Kind::Int,
     .min = kShakinessRange.Min,
     .max = kShakinessRange.Max,
     .fallback = kShakinessRange.Default,
     .classic = true,
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.shakiness = Whole(n); },
     .help = {{{"classic: how shaky the video is, {min} (a little) .. {max} (strong); {default}"},
               {"classic: {min}..{max}; {default}"},
               {}}}},
    {.name = "accuracy",
     .arg = "N",
     .needs = kDetect,
     .kind = Kind::Int,
     .min = kAccuracyRange.Min,
     .max = kAccuracyRange.Max,
     .fallback = kAccuracyRange.Default,
     .classic = true,
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.accuracy = Whole(n); },
     .help = {{{"classic: accuracy of the detection, {min} (low) .. {max} (high); {default}"},
               {"classic: {min}..{max}; {default}"},
               {}}}},
    {.name = "analysis-width",
     .arg = "N",
     .needs = kDetect,
     .kind = Kind::Int,
     .min = kMinAnalysisWidth,
     .max = kMaxAnalysisWidth,
     .fallback = kDefaultAnalysisWidth,
     .zero_means = "full resolution",
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.analysis_width = Whole(n); },
     .help = {{{"analyse a copy at most N pixels wide (faster on large\n"
                "videos); 0 analyses the full picture; {default}"},
               {"analyse a copy at most N pixels wide, written in the\n"
                "full picture's units; 0 analyses the full picture; {default}"},
               {}}}},
    {.name = "path",
     .arg = "smooth|classic",
     .needs = kPath,
     .kind = Kind::Choice,
     .set = [](StabArgs& a, double n, std::string_view) { a.path = n == 0 ? PathMode::Smooth : PathMode::Classic; },
     .help = {{{"the camera path of the result: smooth plans it like\n"
                "a camera operator (holds, steady pans, smooth eases) within\n"
                "the crop budget; classic is vid.stab's own smoothing (as\n"
                "the window does); {default}"},
               {"the path \"process\" will follow: smooth measures the\n"
                "motion into NAME.motion, classic runs vid.stab's\n"
                "analysis into NAME.trf; {default}"},
               {.text = " as for stabilize (give\n"
                        "\"analyse\" the same --path and --tripod)",
                .head = "--path smooth|classic, --crop-ratio R, --tripod"}}}},
    {.name = "crop-ratio",
     .arg = "R",
     .needs = kPlan,
     .kind = Kind::Real,
     .min = kMinCropRatio,
     .max = 1.0,
     .fallback = kDefaultCropRatio,
     .range_note = " (the share of the picture kept)",
     .planner = true,
     .set = [](StabArgs& a, double n, std::string_view) { a.crop_ratio = n; },
     .help = {{{"smooth: the share of the picture kept, {min}..{max} (0.95: at\n"
                "most a 5 % zoom); {default}"},
               {},
               {}}}},
    {.name = "tripod",
     .set = [](StabArgs& a, double, std::string_view) { a.settings.tripod = true; },
     .help = {{{"a fixed camera: smooth holds it still (per scene);\n"
                "classic aligns every frame to the first one"},
               {"classic: every frame is measured against the first"},
               {}}}},
    {.name = "smoothing",
     .arg = "N",
     .needs = kTransform,
     .kind = Kind::Int,
     .min = kSmoothingRange.Min,
     .max = kSmoothingRange.Max,
     .fallback = kSmoothingRange.Default,
     .classic = true,
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.smoothing = Whole(n); },
     .help = {{{"classic: frames on each side of a frame that smooth the\n"
                "motion, {min} (a static camera) .. {max}; {default}"},
               {},
               {.text = " classic, as for stabilize", .head = "--smoothing N, --zoom P, --optzoom M"}}}},
    {.name = "zoom",
     .arg = "P",
     .needs = kTransform,
     .kind = Kind::Real,
     .min = kZoomMin,
     .max = kZoomMax,
     .fallback = static_cast<double>(TStabSettings{}.zoom),
     .range_note = " (percent)",
     .classic = true,
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.zoom = n; },
     .help = {{{"classic: zoom in by P percent (negative: out), {min}..{max}; {default}"}, {}, {}}}},
    {.name = "optzoom",
     .arg = "M",
     .needs = kTransform,
     .kind = Kind::Int,
     .min = static_cast<int>(TOptZoom::Off),
     .max = static_cast<int>(TOptZoom::Adaptive),
     .fallback = static_cast<double>(TStabSettings{}.optzoom),
     .classic = true,
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.optzoom = static_cast<TOptZoom>(Whole(n)); },
     .help = {{{"classic: 0 no automatic zoom, 1 a fixed zoom that hides\n"
                "the borders, 2 an adaptive zoom; {default}"},
               {},
               {}}}},
    {.name = "crop",
     .arg = "keep|black",
     .needs = kTransform,
     .kind = Kind::Choice,
     .set = [](StabArgs& a, double n, std::string_view) { a.settings.crop = n == 0 ? TCropMode::Keep : TCropMode::Black; },
     .help = {{{"fill the uncovered borders with the previous picture\n"
                "(keep) or with black; {default}"},
               {},
               {" as for stabilize"}}}},
    {.name = "output",
     .short_name = 'o',
     .arg = "PATH",
     .kind = Kind::Text,
     .set = [](StabArgs& a, double, std::string_view text) { a.output = text; },
     .help = {{{"the result's name (one video only)"},
               {"the motion (or transforms) file's name (one video only)"},
               {"the result's name (one video only)"}}}},
    {.name = "overwrite",
     .set = [](StabArgs& a, double, std::string_view) { a.overwrite = true; },
     .help = {{{"replace an existing result (an input is never replaced)"},
               {"replace an existing motion (or transforms) file"},
               {"replace an existing result (an input is never replaced)"}}}},
    {.name = "remove-trf",
     .needs = kReadsTransforms,
     .set = [](StabArgs& a, double, std::string_view) { a.remove_transforms = true; },
     .help = {{{}, {}, {"delete the motion (or transforms) file once the copy is written"}}}},
    {.name = "jobs",
     .arg = "N",
     .kind = Kind::Int,
     .min = 1,
     .max = kMaxJobs,
     .fallback = static_cast<double>(StabArgs{}.jobs),
     .set = [](StabArgs& a, double n, std::string_view) { a.jobs = Whole(n); },
     .help = {{{"work on up to N videos at once; each video's correction\n"
                "follows its analysis at once, and its result is in\n"
                "place as soon as it is done; {default}"},
               {"analyse up to N videos at once; {default}"},
               {"process up to N videos at once; {default}"}}}},
    {.name = "report",
     .needs = kResult,
     .set = [](StabArgs& a, double, std::string_view) { a.report = true; },
     .help = {{{"measure the shake (frame-to-frame jitter) and the sway\n"
                "(slow wobble of the path) before and after (one more\n"
                "analysis, of the result): \"shake: 4.03 px -> 0.23 px (-94%)\""},
               {},
               {}}}},
    {.name = "plot",
     .arg = "FILE",
     .needs = kResult,
     .kind = Kind::Text,
     .set =
         [](StabArgs& a, double, std::string_view text) {
           a.plot = text;
           // Asking for a plot switches the report on too. No option switches it off again, so it
           // does not matter whether --report stands before, after or nowhere.
           a.report = true;
         },
     .help = {{{"draw the camera's path (x and y over the frames) into\n"
                "FILE.svg or FILE.png (smooth: the filmed and the planned\n"
                "path; classic: the path before and after); implies --report"},
               {},
               {}}}},
    {.name = "json",
     .set = [](StabArgs& a, double, std::string_view) { a.json = true; },
     .help = {{{"one JSON object per video on stdout (the other lines go\n"
                "to stderr)"},
               {"one JSON object per video on stdout"},
               {"one JSON object per video on stdout"}}}},
}};

// Matches the whole name, without dashes; abbreviations are not recognised. The result points into
// the constant table and stays valid for the whole run; nullptr means no such option, which also
// covers the empty name left by "--=x".
const StabOption* FindOption(std::string_view name) {
  const auto* row = std::find_if(kOptions.begin(), kOptions.end(), [&](const StabOption& o) { return o.name == name; });
  return row != kOptions.end() ? row : nullptr;
}

// The shortest text that reads back as the same number ("0.5", "-100").
std::string NumberText(double number) {
  char text[32];
  // Without a precision argument to_chars picks the shortest form that reads back exactly, and it
  // ignores the locale, so the point stays a point in help and errors. 32 characters hold any
  // double in that form.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, number);
  return std::string(text, ec == std::errc() ? end : text);
}

std::string Range(const StabOption& o) { return NumberText(o.min) + ".." + NumberText(o.max); }

// The choices of a Choice option, as its value's name lists them.
std::vector<std::string_view> Choices(const StabOption& o) {
  // The words are views into the option's arg, not copies; they last because arg refers to a
  // string literal of the table.
  std::vector<std::string_view> words;
  std::string_view rest = o.arg;
  // Each round takes the word before the next bar: "keep|black" yields "keep" here and leaves
  // "black", which has no bar and is added after the loop. An arg without a bar becomes a single
  // choice.
  for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest = rest.substr(bar + 1)) {
    words.push_back(rest.substr(0, bar));
  }
  words.push_back(rest);
  return words;
}

// Number picks the grammar: as an int "1.5" is refused, as a double it is read. from_chars does
// not depend on the locale and accepts neither leading blanks nor a plus sign.
template <typename Number>
Number ParseNumber(std::string_view name, std::string_view text) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The second test refuses a number with something behind it: "12px" stops at the p. Text that is
  // empty or too large for the type sets ec and ends in the same error.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw StabUsageError("--" + std::string(name) + " needs a number, not '" + std::string(text) + "'");
  }
  return value;
}

// The option's value from its text (ignored for a flag): the number, or the
// choice's index. Throws StabUsageError.
double ParseValue(const StabOption& o, std::string_view text) {
  const std::string name = "--" + std::string(o.name);
  switch (o.kind) {
    case Kind::Flag:
    case Kind::Text:
      // An empty name is refused because the rest of the code takes an empty output or plot to
      // mean that the option was not given.
      if (o.kind == Kind::Text && text.empty()) throw StabUsageError(name + " needs a file name");
      return 0;
    case Kind::Int: {
      const int value = ParseNumber<int>(o.name, text);
      // Must come before the range check, which would turn 0 away. For --analysis-width 0 passes,
      // while 100 fails with "must be 0 (full resolution) or 128..16384, not 100".
      if (o.zero_means != nullptr && value == 0) return 0;
      if (value < o.min || value > o.max) {
        const std::string zero = o.zero_means != nullptr ? std::string("0 (") + o.zero_means + ") or " : "";
        throw StabUsageError(name + " must be " + zero + Range(o) + o.range_note + ", not " + std::string(text));
      }
      return value;
    }
    case Kind::Real: {
      const double value = ParseNumber<double>(o.name, text);
      // Written as "not inside" rather than "below or above" because from_chars also reads "nan":
      // every comparison with it is false, so this form refuses it and the other would let it
      // through.
      if (!(value >= o.min && value <= o.max)) {
        throw StabUsageError(name + " must be " + Range(o) + o.range_note + ", not " + std::string(text));
      }
      return value;
    }
    case Kind::Choice: {
      const std::vector<std::string_view> choices = Choices(o);
      const auto it = std::find(choices.begin(), choices.end(), text);
      // The index is all the set function gets, and it tells the choices apart by n == 0;
      // reordering the words in arg would swap their meaning and also change the default that the
      // help shows.
      if (it != choices.end()) return static_cast<double>(it - choices.begin());
      std::string listed;
      for (const std::string_view choice : choices) {
        listed += (listed.empty() ? "" : " or ") + std::string(choice);
      }
      throw StabUsageError(name + " must be " + listed + ", not '" + std::string(text) + "'");
    }
  }
  return 0;
}

}  // namespace

// Expects only what follows the command's name, as the first element is already read as an option
// or a file. Options and files may be mixed in any order. When an option is repeated the last
// value stays, since each one is stored as it is read.
StabArgs ParseStabArgs(StabMode mode, std::span<char* const> args) {
  StabArgs parsed;
  parsed.mode = mode;
  const unsigned uses = UsesOf(mode);
  // Set explicitly, as the table's fallback is never applied; an --analysis-width among the
  // arguments overwrites it.
  parsed.settings.analysis_width = kDefaultAnalysisWidth;
  bool options_end = false;
  bool planner_given = false;  // an option only the planner uses
  std::string classic_only;    // the first option the planner has no use for
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" and an empty argument count as files, and so does everything after "--", which is
    // how a video whose name begins with a dash can be given.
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
    // Only the first equals sign splits, so "--plot=a=b.svg" gives the file name "a=b.svg".
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // A single dash is accepted for exactly "-o"; "-oFILE" and "-o=FILE" end as unknown options.
    const StabOption* option = arg.starts_with("--") || arg == "-o" ? FindOption(name) : nullptr;
    if (option == nullptr) throw StabUsageError("unknown option '" + std::string(arg) + "'");
    // An option of another command is reported like one that does not exist, for example --report
    // with "analyse". With needs at 0 the test always passes.
    if ((uses & option->needs) != option->needs) throw StabUsageError("unknown option '--" + std::string(name) + "'");
    // Only noted here, since a later --path may still choose the classic path; the judgement waits
    // until the loop is done.
    if (option->classic && classic_only.empty()) classic_only = name;
    if (option->kind == Kind::Flag) {
      if (has_value) throw StabUsageError("--" + std::string(name) + " takes no value");
    } else if (!has_value) {
      if (i + 1 >= args.size()) throw StabUsageError("--" + std::string(name) + " needs a value");
      // The next argument is taken whatever it looks like, so "--zoom -5" reads -5 as the value.
      // Advancing i keeps it from being read again as an option or a file.
      value = args[++i];
    }
    // ParseValue throws before set runs, so a refused value is never stored.
    option->set(parsed, ParseValue(*option, value), value);
    planner_given = planner_given || option->planner;
  }
  if (parsed.files.empty()) throw StabUsageError("no video file given");
  // This check and the next one need the final path, which makes "--zoom 5 --path classic" and
  // "--path classic --zoom 5" equally valid.
  if (planner_given && parsed.path == PathMode::Classic) {
    throw StabUsageError("--crop-ratio is the planner's budget; with --path classic use --zoom and --optzoom");
  }
  if (!classic_only.empty() && parsed.path == PathMode::Smooth) {
    throw StabUsageError("--" + classic_only + " belongs to vid.stab's own path; add --path classic (the planned "
                         "path measures the motion itself and keeps --crop-ratio of the picture)");
  }
  // One name cannot serve several videos: each would write to the same file. StabRunFiles relies
  // on this too when it adds the output once per input.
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

// Lists the inputs first, then for each input what the command writes and, for Process, the
// analysis file it reads, and last the plot. Arguments that ParseStabArgs refuses give an empty
// list instead of an exception, so an empty result means a usage error: a valid line has at least
// one file.
std::vector<std::string> StabRunFiles(StabMode mode, std::span<char* const> args) {
  StabArgs parsed;
  try {
    parsed = ParseStabArgs(mode, args);
  } catch (const StabUsageError&) {
    return {};
  }
  // A separate vector, because the loop walks parsed.files while this one grows; adding to the
  // list being walked could invalidate its iterators.
  std::vector<std::string> files = parsed.files;
  for (const std::string& input : parsed.files) {
    const TStabFileNames names = StabFileNames(input);
    if (!parsed.output.empty()) {
      files.push_back(parsed.output);
    } else {
      // Only Analyse leaves this file as its result. For Stabilize the list holds the corrected
      // video and not the analysis between the passes.
      const std::string analysis = parsed.path == PathMode::Smooth ? MotionFileName(names) : names.transforms;
      files.push_back(mode == StabMode::Analyse ? analysis : names.pass2_output);
    }
    // Outside the branch above because --output renames only the result; the analysis file is
    // still found by the input's name.
    if (mode == StabMode::Process) {
      files.push_back(parsed.path == PathMode::Smooth ? MotionFileName(names) : names.transforms);
    }
  }
  if (!parsed.plot.empty()) files.push_back(parsed.plot);
  return files;
}

namespace {

// The help's columns: the options from the third, their texts from the
// nineteenth; an entry set beside another starts at the thirty-fourth.
constexpr size_t kIndent = 2;
// Counted after the indent: 2 + 16 = 18 characters come before the text, which therefore starts in
// the nineteenth column.
constexpr size_t kHeadWidth = 16;
constexpr size_t kBesideColumn = 33;
constexpr size_t kBesideHeadWidth = 15;

// Replaces the three placeholders in one pass from left to right and copies everything else, other
// braces included. Replaced text goes straight to the output and is not searched again. A Choice
// has no number as its default, so its first word is used: {default} becomes "keep" for --crop.
std::string Expand(const StabOption& o, std::string_view text) {
  const std::string fallback = o.kind == Kind::Choice ? std::string(Choices(o).front()) : NumberText(o.fallback);
  const std::pair<std::string_view, std::string> fields[] = {
      {"{min}", NumberText(o.min)}, {"{max}", NumberText(o.max)}, {"{default}", fallback}};
  std::string out;
  while (!text.empty()) {
    const auto* field = std::find_if(std::begin(fields), std::end(fields),
                                     [&](const auto& f) { return text.starts_with(f.first); });
    if (field != std::end(fields)) {
      out += field->second;
      text.remove_prefix(field->first.size());
    } else {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string OptionLines(StabMode mode) {
  std::string lines;
  for (const StabOption& o : kOptions) {
    const HelpEntry& entry = o.help[static_cast<size_t>(mode)];
    // Such an option may still be accepted: "process" takes --zoom, but its help names it in the
    // head of the --smoothing entry.
    if (entry.text == nullptr) continue;
    std::string head = entry.head != nullptr ? std::string(entry.head)
                                             : (o.short_name != 0 ? std::string("-") + o.short_name + ", " : "") +
                                                   "--" + std::string(o.name) + (o.arg.empty() ? "" : " ") +
                                                   std::string(o.arg);
    std::string line;
    size_t width = kHeadWidth;
    if (entry.beside && !lines.empty()) {
      lines.pop_back();  // its line goes on
      const size_t start = lines.rfind('\n') + 1;
      line.assign(lines, start);
      lines.resize(start);
      line.resize(std::max(line.size(), kBesideColumn), ' ');
      width = kBesideHeadWidth;
    } else {
      line.assign(kIndent, ' ');
    }
    // Pads the head to the column but keeps at least two blanks after it: "--jobs N" grows from 8
    // to 16 characters, while "-o, --output PATH" has 17 and becomes 19, pushing its text three
    // columns to the right.
    head.resize(std::max(head.size() + 2, width), ' ');
    line += head;
    const std::string text = Expand(o, entry.text);
    // Each line break in the text closes the current line and starts the next at the text column,
    // without a head; the last piece has no break and ends the loop. Every entry thus ends with
    // exactly one newline.
    for (size_t from = 0;;) {
      const size_t end = text.find('\n', from);
      line.append(text, from, end == std::string::npos ? std::string::npos : end - from);
      lines += line + '\n';
      if (end == std::string::npos) break;
      line.assign(kIndent + kHeadWidth, ' ');
      from = end + 1;
    }
  }
  return lines;
}

std::string HelpText(StabMode mode) {
  switch (mode) {
    case StabMode::Stabilize:
      // The numbers for a stopped run are 128 plus the signal's: 2 for SIGINT, 15 for SIGTERM and
      // 1 for SIGHUP. They have to agree with InterruptedExitCode.
      return "Writes a steadied copy of each video beside it, named like the video with\n"
             "\"_steadify\" before the extension (a.mp4 -> a_steadify.mp4). Two passes per\n"
             "file: the analysis of the camera's shake (nothing is encoded) and the\n"
             "correction; the transforms file between them is temporary.\n"
             "\n" +
             OptionLines(mode) +
             "\n"
             "Exit code 0 when every video was stabilised, 1 when one failed, 2 for a\n"
             "usage error. Ctrl-C, SIGTERM or SIGHUP stops the run: partial results and\n"
             "temporary files are removed, finished results kept, and the tool ends by\n"
             "that signal (a shell shows 130, 143 or 129). Progress goes to stderr.\n";
    case StabMode::Analyse:
      return "Measures the camera's motion of each video into its motion file beside\n"
             "it (a.mp4 -> a.motion; with --path classic vid.stab's transforms file\n"
             "a.trf), for \"process\". Nothing is encoded.\n"
             "\n" +
             OptionLines(mode) +
             "\n"
             "Exit codes as for stabilize.\n";
    case StabMode::Process:
      return "Writes the steadied copy of each video (a.mp4 -> a_steadify.mp4) from the\n"
             "motion file \"analyse\" wrote beside it (a.motion; with --path classic\n"
             "the transforms file a.trf), which is kept.\n"
             "\n" +
             OptionLines(mode) +
             "\n"
             "Exit codes as for stabilize.\n";
  }
  return "";
}

}  // namespace

// The first call builds all three texts, and later calls only look one up. The strings are static
// and never changed, so the returned pointer stays valid until the program's static objects are
// destroyed and the caller must not free it. Their order has to follow StabMode, whose value is
// the index.
const char* StabHelp(StabMode mode) {
  static const std::array<std::string, 3> kHelp = {HelpText(StabMode::Stabilize), HelpText(StabMode::Analyse),
                                                   HelpText(StabMode::Process)};
  return kHelp[static_cast<size_t>(mode)].c_str();
}

}  // namespace steadify::cli
