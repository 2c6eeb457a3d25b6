// "transcode": arguments written as for the FFmpeg command-line tool, sorted
// into one option string per input and output file and handed to the
// engine, whose own parser reads them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "component/direct_conversion.h"
#include "component/encoder.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/ffoptions.h"
#include "options/option_parser.h"
#include "runtime/ffapi.h"
#include "runtime/main_thread.h"
#include "run_signals.h"
#include "status_line.h"

namespace steadify::cli {
namespace {

struct FileArgs {
  std::string name;                // as the engine gets it ("-" becomes a pipe: URL)
  std::vector<std::string> words;  // the file's options, unquoted
  std::string format;              // the last -f (or -target) value among them
};

// "-" names standard input for -i and standard output for an output, as
// the library's pipe protocol reaches them. A file named "-" is "./-".
constexpr const char* kStdin = "pipe:0";
constexpr const char* kStdout = "pipe:1";

struct TranscodeArgs {
  std::vector<std::string> global;
  std::vector<FileArgs> inputs;
  std::vector<FileArgs> outputs;
};

// Sorts the arguments: "-i FILE" closes an input, any other word that is not
// an option or an option's value closes an output, global options go
// wherever they stand. Throws std::invalid_argument with a usage message.
TranscodeArgs SortArguments(std::span<char* const> args, std::span<const TOptionDef> table) {
  TranscodeArgs sorted;
  std::vector<std::string> pending;
  std::string pending_format;
  const auto close_file = [&](std::vector<FileArgs>& files, const std::string& name) {
    files.push_back({name, std::move(pending), std::move(pending_format)});
    pending.clear();
    pending_format.clear();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string word = args[i];
    if (word.size() < 2 || word[0] != '-') {
      close_file(sorted.outputs, word == "-" ? kStdout : word);
      continue;
    }
    const std::string name = word.substr(1);
    if (name == "i") {
      if (i + 1 >= args.size()) throw std::invalid_argument("-i needs a file name");
      const std::string input = args[++i];
      close_file(sorted.inputs, input == "-" ? kStdin : input);
      continue;
    }
    if ((name == "f" || name == "target") && i + 1 < args.size()) pending_format = args[i + 1];
    const TOptionDef* row = FindOption(table, name);
    bool takes_value = false;
    bool global = false;
    if (row != nullptr) {
      takes_value = (row->flags & ofHasArg) != 0;
      global = !IsPerFileOption(row->flags);
    } else if (const TOptionDef* negated = name.starts_with("no") ? FindOption(table, name.substr(2)) : nullptr;
               negated != nullptr && (negated->flags & ofBool)) {
      global = !IsPerFileOption(negated->flags);
    } else {
      // An option the engine routes to the libraries takes a value; one
      // unknown everywhere keeps none, so that the engine reports the
      // option itself.
      takes_value = IsLibraryOption(name.c_str());
    }
    std::vector<std::string>& target = global ? sorted.global : pending;
    target.push_back(word);
    if (takes_value) {
      if (i + 1 >= args.size()) throw std::invalid_argument(word + " needs a value");
      target.push_back(args[++i]);
    }
  }
  if (!pending.empty()) throw std::invalid_argument("options after the last output file: " + pending.front());
  if (sorted.outputs.empty()) throw std::invalid_argument("no output file given");
  return sorted;
}

// Whether the output writes to standard output: named "-" and with a
// format that writes through a file of its own (not -f null).
bool WritesStdout(const FileArgs& output) {
  if (output.name != kStdout) return false;
  const AVOutputFormat* format = ff::av_guess_format(output.format.c_str(), nullptr, nullptr);
  return format == nullptr || (format->flags & AVFMT_NOFILE) == 0;
}

bool AnyWritesStdout(const TranscodeArgs& args) {
  return std::any_of(args.outputs.begin(), args.outputs.end(), WritesStdout);
}

// Standard input and output each carry one stream of bytes: refuses what
// would read or write one of them twice, a format that cannot be guessed
// from a name, and media for a terminal. Throws std::invalid_argument.
void CheckStandardStreams(const TranscodeArgs& args) {
  const auto count = [](const std::vector<FileArgs>& files, const char* name) {
    return std::count_if(files.begin(), files.end(), [&](const FileArgs& f) { return f.name == name; });
  };
  if (count(args.inputs, kStdin) > 1) throw std::invalid_argument("standard input (-i -) can be read only once");
  if (count(args.inputs, kStdin) > 0 && ::isatty(STDIN_FILENO) == 1) {
    throw std::invalid_argument("-i -: standard input is a terminal; pipe or redirect the media into it");
  }
  for (const FileArgs& output : args.outputs) {
    if (output.name == kStdout && output.format.empty()) {
      throw std::invalid_argument(
          "output - (standard output) has no name to tell its format from: give one with -f before it, "
          "e.g. -f nut -");
    }
  }
  const auto writers = std::count_if(args.outputs.begin(), args.outputs.end(), WritesStdout);
  if (writers > 1) throw std::invalid_argument("standard output (-) can take only one output");
  if (writers == 0) return;
  if (::isatty(STDOUT_FILENO) == 1) {
    throw std::invalid_argument("output -: standard output is a terminal; pipe or redirect it to a file");
  }
  // -progress is global: its value follows it among the global words.
  for (size_t i = 0; i + 1 < args.global.size(); ++i) {
    const std::string& value = args.global[i + 1];
    if (args.global[i] == "-progress" && (value == "-" || value == "pipe:" || value == kStdout)) {
      throw std::invalid_argument("-progress - and output - would both write to standard output");
    }
  }
}

std::string OptionString(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += QuoteWord(word);
  }
  return text;
}

// Writes the libraries' information lines to `out` while alive (for the
// format dumps), then gives the log back to the logger. Main thread.
class LibraryLinesTo {
 public:
  explicit LibraryLinesTo(std::FILE* out) {
    out_ = out;
    ff::av_log_set_callback(&Print);
  }
  ~LibraryLinesTo() {
    std::fflush(out_);
    InstallAVLogCallback();
  }
  LibraryLinesTo(const LibraryLinesTo&) = delete;
  LibraryLinesTo& operator=(const LibraryLinesTo&) = delete;

 private:
  static void Print(void*, int level, const char* fmt, va_list vl) {
    if (level <= AV_LOG_INFO) std::vfprintf(out_, fmt, vl);
  }
  static inline std::FILE* out_ = stdout;
};

// The engine's message for the terminal: its CR LF line ends become LF.
std::string Message(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

[[noreturn]] void OpenFailed(const DirectConversion& conversion, int code) {
  const std::string& text = conversion.LastErrMsg();
  throw std::runtime_error(Message(text.empty() ? AVErrorText("", code) : text));
}

void PrintStreamMapping(const DirectConversion& conversion, std::FILE* out) {
  std::fprintf(out, "Stream mapping:\n");
  for (const StreamRoute& route : conversion.StreamRoutes()) {
    std::string from;
    switch (route.source) {
      case StreamRoute::Source::kInputStream:
        from = FormatText("Stream #%d:%d", route.input_file, route.input_stream);
        break;
      case StreamRoute::Source::kAttachment:
        from = "File " + route.attachment;
        break;
      case StreamRoute::Source::kFilterGraph:
        from = FormatText("Filter graph #%d (%s)", route.graph_index, route.graph_output.c_str());
        break;
      case StreamRoute::Source::kNone:
        break;
    }
    std::fprintf(out, "  %s -> #%d:%d (%s)\n", from.c_str(), route.output_file, route.output_stream,
                 route.how.c_str());
    if (!route.graph.empty()) std::fprintf(out, "    filter graph: %s\n", route.graph.c_str());
  }
}

// Opens every input and output of args through the engine. A dry run
// opens existing outputs without truncating them.
void OpenFiles(DirectConversion& conversion, const TranscodeArgs& args, bool dry_run) {
  // Global options apply to the engine, whichever file's string holds them.
  bool globals_given = false;
  const auto with_globals = [&](const std::vector<std::string>& words) {
    if (globals_given) return OptionString(words);
    globals_given = true;
    std::vector<std::string> all = args.global;
    all.insert(all.end(), words.begin(), words.end());
    return OptionString(all);
  };

  for (const FileArgs& input : args.inputs) {
    const int ret = conversion.OpenInput(with_globals(input.words), input.name);
    if (ret < 0) OpenFailed(conversion, ret);
  }
  for (const FileArgs& output : args.outputs) {
    std::vector<std::string> words = output.words;
    if (dry_run) words.insert(words.end(), {"-truncate", "0"});
    const int ret = conversion.OpenOutput(with_globals(words), output.name);
    if (ret < 0) OpenFailed(conversion, ret);
  }
}

// The engine's lines on stderr, so that the line explaining a failure is
// seen beside its final message. Without a log file or level of the tool:
// every line up to `level` (the engine's -loglevel/-v may change it). With a
// log file: its error lines as well. A level alone is served by main.cpp.
void LogToStderr(const GlobalOptions& options, const TranscodeArgs& args, TLogLevel level) {
  const bool to_file = !options.log_file.empty();
  if (options.log_level && !to_file) return;
  TFFLogger& logger = FFLogger();
  if (!options.log_level && !to_file) {
    logger.SetLogLevel(level);
    // The engine applies -loglevel/-v only after it logged the option string.
    ParseLogLevelEarly(args.global, DirectConversion::OptionDefs());
  }
  logger.SetTriggerEventInMainThread(false);
  logger.SetOnLog([to_file](const LogSender*, std::uint32_t, TLogLevel line_level, const std::string& line) {
    if (!to_file || line_level <= llError) StderrConsole().Line(line);
  });
}

// The engine's status line goes to stderr whatever the log's target, as
// long as the log level shows information lines. The log thread writes the
// lines logged so far first (the output's dump comes just before the first
// report): a line it wrote late would break the line refreshed in place,
// and the log would read out of order.
void ShowStatusLine(DirectConversion& conversion) {
  conversion.SetOnStatusLine([](const std::string& line, bool is_last) {
    if (FFLogger().LogLevel() < llInfo) return;
    FFLogger().Flush();
    StderrConsole().Status(line, is_last);
  });
}

// Opens every file through one engine, prints what was opened and tears it
// all down again. The outputs are opened without truncating them, so an
// existing file keeps its contents; the teardown deletes the ones the dry
// run created.
void DryRun(const GlobalOptions& options, const TranscodeArgs& args) {
  LogToStderr(options, args, llError);
  DirectConversion conversion;
  OpenFiles(conversion, args, true);
  // Standard output, when an output is named "-", is for media only.
  std::FILE* out = AnyWritesStdout(args) ? stderr : stdout;
  {
    LibraryLinesTo lines(out);
    for (int i = 0; i < conversion.InputCount(); ++i) {
      AVFormatContext* ic = conversion.InputContext(i);
      ff::av_dump_format(ic, i, ic->url, 0);
    }
    for (int i = 0; i < conversion.OutputCount(); ++i) {
      AVFormatContext* oc = conversion.OutputContext(i);
      ff::av_dump_format(oc, i, oc->url, 1);
    }
  }
  PrintStreamMapping(conversion, out);
}


// What to do about a failed read of standard input that the same file
// would not fail: the mp4 demuxer seeks to the pictures its index lists,
// and a pipe cannot go back to them once the index at the end was read.
// Empty when no input on standard input is an mp4 (or mov). Before Cleanup.
std::string StandardInputAdvice(const DirectConversion& conversion, const TranscodeArgs& args) {
  for (int i = 0; i < conversion.InputCount() && static_cast<size_t>(i) < args.inputs.size(); ++i) {
    const AVFormatContext* ic = conversion.InputContext(i);
    if (args.inputs[static_cast<size_t>(i)].name != kStdin || ic == nullptr || ic->iformat == nullptr) continue;
    if (std::string_view(ic->iformat->name).find("mp4") == std::string_view::npos) continue;
    return "standard input cannot go back: an mp4 or mov file whose index (moov) follows its media cannot be read "
           "from a pipe; give its name with -i instead, or pipe a fragmented mp4 (-movflags "
           "frag_keyframe+empty_moov) or another container (nut, mkv, ts)";
  }
  return {};
}

// Runs the conversion to its end. Returns kExitOk, or the exit code of a
// run a stop signal ended (the outputs closed as at a normal end). Throws
// std::runtime_error with the engine's message when it did not finish.
int Convert(const GlobalOptions& options, const TranscodeArgs& args) {
  LogToStderr(options, args, llInfo);
  DirectConversion conversion;
  OpenFiles(conversion, args, false);
  const std::string advice = StandardInputAdvice(conversion, args);
  ShowStatusLine(conversion);
  bool finished = false;
  int stopped_by = 0;
  {
    RunSignals signals;
    // The run has a thread of its own; this one serves the main-thread calls
    // and turns Ctrl-C into a stop.
    conversion.Start();
    while (!conversion.WaitForEnd(std::chrono::milliseconds(20))) {
      MainThread().Drain();
      if (RunSignals::TakeInterrupt()) {
        stopped_by = RunSignals::Received();
        conversion.Stop(true);
      }
    }
    conversion.Stop(true);  // joins the run's thread
    finished = conversion.Finished();
  }
  conversion.Cleanup();
  FFLogger().Flush();
  if (finished) return kExitOk;
  if (stopped_by != 0) {
    std::fprintf(stderr, "steadify-cli: stopped by %s; the outputs end where the run stopped\n",
                 RunSignals::Name(stopped_by));
    return InterruptedExitCode(stopped_by);
  }
  std::string failure = conversion.LastErrMsg().empty() ? "the conversion failed" : Message(conversion.LastErrMsg());
  if (!advice.empty() && failure.starts_with(std::string(kStdin) + ": ")) failure += "\n" + advice;
  throw std::runtime_error(failure);
}

// An output that is an existing regular file is replaced only with -y, as
// on this command-line family's other tools (which ask, or refuse where no
// terminal can answer); -n says never. The engine itself replaces whatever
// it is given, so the tool checks before anything is opened. Devices and
// FIFOs (/dev/null, a named pipe) are written as they are. Throws
// std::invalid_argument for -y with -n, std::runtime_error for a refusal.
void CheckExistingOutputs(const TranscodeArgs& args) {
  const auto given = [&](const char* option) {
    return std::find(args.global.begin(), args.global.end(), option) != args.global.end();
  };
  const bool overwrite = given("-y");
  if (overwrite && given("-n")) throw std::invalid_argument("-y (overwrite) and -n (never overwrite) both given");
  if (overwrite) return;
  for (const FileArgs& output : args.outputs) {
    const std::optional<std::filesystem::path> path = DirectConversion::LocalFile(output.name);
    std::error_code ec;
    if (path && std::filesystem::is_regular_file(*path, ec)) {
      throw std::runtime_error("the output " + output.name + " exists; give -y to replace it (nothing was written)");
    }
  }
}

// The local files among the inputs and outputs of args.
std::vector<std::string> TranscodeFiles(const GlobalOptions& options, std::span<char* const> args) {
  if (!args.empty() && std::string_view(args[0]) == "--dry-run") args = args.subspan(1);
  // The command itself says why the libraries cannot be loaded.
  if (TFFEncoder encoder; !encoder.LoadAVLib(options.libs_dir)) return {};
  TranscodeArgs sorted;
  try {
    sorted = SortArguments(args, DirectConversion::OptionDefs());
  } catch (const std::invalid_argument&) {
    return {};
  }
  std::vector<std::string> files;
  for (const auto* list : {&sorted.inputs, &sorted.outputs}) {
    for (const FileArgs& file : *list) {
      if (const std::optional<std::filesystem::path> path = DirectConversion::LocalFile(file.name)) {
        files.push_back(path->string());
      }
    }
  }
  return files;
}

int RunTranscode(const GlobalOptions& options, std::span<char* const> args) {
  const bool dry_run = !args.empty() && std::string_view(args[0]) == "--dry-run";
  if (dry_run) args = args.subspan(1);
  if (args.empty()) return UsageError(kTranscodeCommand, "no files given");
  if (!LoadLibraries(options)) return kExitFailure;

  TranscodeArgs sorted;
  try {
    sorted = SortArguments(args, DirectConversion::OptionDefs());
    CheckStandardStreams(sorted);
    if (!dry_run) CheckExistingOutputs(sorted);
  } catch (const std::invalid_argument& e) {
    return UsageError(kTranscodeCommand, e.what());
  }
  if (!dry_run) return Convert(options, sorted);
  DryRun(options, sorted);
  return kExitOk;
}

}  // namespace

const Command kTranscodeCommand = {
    "transcode",
    "[--dry-run] [OPTIONS] -i INPUT ... [OPTIONS] OUTPUT ...",
    "convert files given with FFmpeg-style arguments",
    "Arguments are written as for the FFmpeg command line: options before\n"
    "\"-i FILE\" belong to that input, options before an output name belong to\n"
    "that output, global options may stand anywhere. Each file's options are\n"
    "handed to the engine as one option string.\n"
    "\n"
    "\"-i -\" reads standard input, an output \"-\" writes standard output (give its\n"
    "format with -f, e.g. \"-f nut -\"); log and status lines stay on stderr. A\n"
    "file named \"-\" is written \"./-\".\n"
    "\n"
    "An output file that exists is replaced only with -y; without it (or with\n"
    "-n) the tool refuses with exit code 1 before anything is opened.\n"
    "\n"
    "  --dry-run   open every input and output, print the format dumps and, for\n"
    "              each output stream, its source, its encoder (or copy) and its\n"
    "              filter graph; then close everything again. Existing files\n"
    "              are left as they were; outputs created by the run are removed.\n"
    "\n"
    "Without --dry-run the conversion runs here and now; the engine logs to\n"
    "stderr at the level -loglevel (or -v) gives, \"info\" by default. Exit code 0\n"
    "when the conversion finished, 1 with the reason otherwise. Ctrl-C, SIGTERM\n"
    "or SIGHUP stops the run; the outputs are closed properly and the tool ends\n"
    "by that signal (a shell shows 130, 143 or 129).\n"
    "\n"
    "While it runs, the engine's status line (frames, rate, quality, size, time,\n"
    "bit rate, speed) is shown on stderr: refreshed in place on a terminal, one\n"
    "line per report otherwise. -nostats keeps only the last line, -stats_period\n"
    "sets the interval (0.5 s by default), -progress URL (a file, or pipe:1 for\n"
    "stdout) receives key=value blocks ending with progress=continue or end.\n",
    RunTranscode,
    TranscodeFiles,
};

}  // namespace steadify::cli
