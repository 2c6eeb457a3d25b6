// steadify-cli: the command-line front end. Parses the global options and
// hands the rest to a subcommand (commands.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands.h"
#include "run_signals.h"
#include "runtime/app_path.h"
#include "status_line.h"

namespace steadify::cli {
namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a usage error, so that
// an error leaves nothing in piped output.
void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: steadify-cli [--libs DIR] [--log-level LEVEL] [--log-file F] COMMAND [ARGS]\n"
      "       steadify-cli --help | --version | COMMAND --help\n"
      "\n"
      "Steadies shaky videos and converts video files with the FFmpeg libraries.\n"
      "\n"
      "Global options:\n"
      "  --libs DIR       take the FFmpeg libraries from DIR (default: the folder Libs\n"
      "                   beside this program); a library not there comes from the system\n"
      "  --log-level quiet|panic|fatal|error|warning|info|verbose|debug|trace\n"
      "                   log up to this level (or a library level number) to stderr\n"
      "  --log-file F     write the log to the file F instead (never a file the\n"
      "                   command reads or writes)\n"
      "  --help, -h       show this help (COMMAND --help: that command's help)\n"
      "  --version        show the version of this program and of the FFmpeg\n"
      "                   libraries it loads\n"
      "\n"
      "Commands:\n",
      out);
  // These lines come from the command table, so a command added there appears in the help without
  // a change here.
  for (const Command* command : Commands()) {
    std::fprintf(out, "  %-10s %s\n", command->name, command->summary);
  }
  std::fputs(
      "\n"
      "Exit codes:\n"
      "  0  the command did all it was asked to\n"
      "  1  it failed or was interrupted; the reason is on stderr\n"
      "  2  the command line was wrong (usage error)\n"
      "\n"
      "Examples:\n"
      "  steadify-cli stabilize clip.mp4\n"
      "      write clip_steadify.mp4, a steadied copy of clip.mp4, beside it\n"
      "  steadify-cli stabilize --crop-ratio 0.9 --report *.mp4\n"
      "      steady a strongly shaking batch (up to a 10 % crop) and measure the\n"
      "      shake before and after\n"
      "  steadify-cli analyse clip.mp4 && steadify-cli process --crop-ratio 0.9 clip.mp4\n"
      "      analyse once, then write the steadied copy from clip.motion\n"
      "  steadify-cli transcode -i in.mkv -c:v libx264 -c:a aac out.mp4\n"
      "      convert a file with FFmpeg-style arguments\n",
      out);
}

// For errors found before a command is known, which is why the whole usage follows the message.
// Once the command is known, Run reports through UsageError, which shows only that command's
// usage.
int GlobalUsageError(const std::string& message) {
  std::fprintf(stderr, "steadify-cli: %s\n", message.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

// Turns the parser's std::invalid_argument into an empty result, which Run reports as a usage
// error; other exceptions pass through.
std::optional<TLogLevel> ParseLogLevel(std::string_view text) {
  try {
    return AVLevelToLogLevel(ParseAVLogLevel(text));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Lines go to the log file when one is given, else to stderr when a level is
// given; otherwise the logger keeps its default and drops everything.
void SetUpLogging(const GlobalOptions& options) {
  TFFLogger& logger = FFLogger();
  // The level is set for either destination; without --log-level, a log file is written at the
  // logger's default level.
  if (options.log_level) logger.SetLogLevel(*options.log_level);
  if (!options.log_file.empty()) {
    logger.SetLogFile(options.log_file);
    logger.SetLogToFile(true);
  } else if (options.log_level) {
    // The log thread writes the lines itself: this tool serves no main-thread
    // queue while a command runs.
    logger.SetTriggerEventInMainThread(false);
    logger.SetOnLog([](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
      StderrConsole().Line(line);
    });
  }
}

int RunCommand(const Command& command, const GlobalOptions& options,
               std::span<char* const> args) {
  // Starting from failure means that a command that throws ends with exit code 1 without the
  // handler setting it.
  int code = kExitFailure;
  try {
    code = command.run(options, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "steadify-cli: %s\n", e.what());
  }
  // Reached after a normal return as well as after a caught exception, so lines still waiting in
  // the logger are flushed before the program ends.
  FFLogger().Flush();
  return code;
}

// The name has to match exactly: no prefixes, and case counts. An unknown name gives nullptr.
const Command* FindCommand(std::string_view name) {
  for (const Command* command : Commands()) {
    if (name == command->name) return command;
  }
  return nullptr;
}

// "--help" or "-h" anywhere among a command's words (up to a "--", after
// which every word is a file name) asks for that command's help instead of
// running it, whatever else the line holds.
bool AsksForHelp(std::span<char* const> args) {
  for (const char* arg : args) {
    const std::string_view word = arg;
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

// Reads "--name VALUE" or "--name=VALUE" at argv[i]; advances i past it.
bool TakeValue(const char* name, int argc, char** argv, int& i, std::string& value,
               std::string& error) {
  // The result tells whether the option's name matched, not whether a value was found: a missing
  // value also returns true, with error set, so the caller has to look at error afterwards.
  const std::string_view arg = argv[i];
  const std::size_t length = std::strlen(name);
  // For "--libs=dir" the name is 6 characters long, arg[6] is '=' and the value is "dir".
  // Requiring the '=' keeps a longer word such as "--libsdir" from matching, and "--libs=" gives
  // an empty value.
  if (arg.size() > length && arg.substr(0, length) == name && arg[length] == '=') {
    value = std::string(arg.substr(length + 1));
    return true;
  }
  if (arg != name) return false;
  if (i + 1 >= argc) {
    error = std::string(name) + " needs a value";
    return true;
  }
  // Leaves i on the value, so the caller's ++i moves on to the next option.
  value = argv[++i];
  return true;
}

int Run(int argc, char** argv) {
  GlobalOptions options;
  options.libs_dir = AppPath() + "Libs";
  bool show_version = false;
  int i = 1;
  // Global options end at the first word without a leading dash, which is the command; options
  // after it belong to the command.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    std::string error;
    // Help wins at once over whatever follows, but an error in an earlier option has already been
    // reported.
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return kExitOk;
    }
    if (arg == "--version") {
      show_version = true;  // after the options: --libs may follow
      continue;
    }
    if (TakeValue("--libs", argc, argv, i, value, error)) {
      options.libs_dir = value;
    } else if (TakeValue("--log-level", argc, argv, i, value, error)) {
      options.log_level = ParseLogLevel(value);
      // Testing error first keeps the "needs a value" message from being replaced by one about an
      // unknown level.
      if (error.empty() && !options.log_level) error = "unknown log level '" + value + "'";
    } else if (TakeValue("--log-file", argc, argv, i, value, error)) {
      options.log_file = value;
    } else {
      return GlobalUsageError("unknown option '" + std::string(arg) + "'");
    }
    if (!error.empty()) return GlobalUsageError(error);
  }
  // Comes before the test for a missing command, so --version needs none; if one is given, it is
  // not run.
  if (show_version) return PrintVersion(options);
  if (i >= argc) return GlobalUsageError("no command given");

  const Command* command = FindCommand(argv[i]);
  if (command == nullptr) return GlobalUsageError("unknown command '" + std::string(argv[i]) + "'");
  const std::span<char* const> args(argv + i + 1, argv + argc);
  // Answered before the log file is checked or logging is set up, so asking for help leaves a file
  // named by --log-file alone.
  if (AsksForHelp(args)) {
    std::printf("usage: steadify-cli [global options] %s %s\n%s\n\n%s", command->name,
                command->synopsis, command->summary, command->help);
    return kExitOk;
  }
  // Has to stay ahead of SetUpLogging: a log file that is also one of the command's inputs or
  // outputs is refused before the logger is given its name.
  if (!options.log_file.empty() && command->files != nullptr) {
    const std::string problem = LogFileProblem(options.log_file, command->files(options, args));
    if (!problem.empty()) return UsageError(*command, problem);
  }
  SetUpLogging(options);
  return RunCommand(*command, options, args);
}

}  // namespace
}  // namespace steadify::cli

int main(int argc, char** argv) {
  const int code = steadify::cli::Run(argc, argv);
  // Called only once Run has returned, when RunCommand has already flushed the log; the return
  // below serves the case where this call comes back.
  steadify::cli::EndLikeTheSignal(code);
  return code;
}
