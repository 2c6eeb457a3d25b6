// The subcommands of steadify-cli. Each lives in a file of its own and is
// listed once in the table of commands.cpp; main.cpp only parses the global
// options and dispatches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/logger.h"

namespace steadify::cli {

enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The options given before the subcommand.
struct GlobalOptions {
  std::string libs_dir;  // --libs; default AppPath() + "Libs"
  std::optional<TLogLevel> log_level;
  std::string log_file;
};

struct Command {
  const char* name;
  const char* synopsis;  // what follows the name on the usage line
  const char* summary;   // one line for the list of commands
  const char* help;      // the options of the command, for "COMMAND --help"
  // args: everything after the command's name. Returns an ExitCode. May
  // throw std::exception: the message is printed and the exit code is 1.
  int (*run)(const GlobalOptions& options, std::span<char* const> args);
  // The files a run of args reads or writes (as named, or as the command
  // names them), none of which the log file may be; nullptr: none. May load
  // the libraries, writes nothing; words that do not parse give none.
  std::vector<std::string> (*files)(const GlobalOptions& options, std::span<char* const> args) = nullptr;
};

// Every subcommand, in the order the help lists them.
std::span<const Command* const> Commands();

// Prints "steadify-cli: MESSAGE" and the command's usage to stderr; returns
// kExitUsage.
int UsageError(const Command& command, const std::string& message);

// Why the log file `log_file` cannot be used for a run that reads or writes
// `files` (it is one of them, by name or as the same file), or an empty
// string.
std::string LogFileProblem(const std::string& log_file, const std::vector<std::string>& files);

// Loads the FFmpeg libraries from options.libs_dir (each library not there
// comes from the system). On failure prints the loader's message to stderr
// and returns false.
bool LoadLibraries(const GlobalOptions& options);

// "--version": this program's version, then the version and file of each
// FFmpeg library it loads (as LoadLibraries does). Returns an ExitCode: 1
// when the libraries cannot be loaded.
int PrintVersion(const GlobalOptions& options);

extern const Command kStabilizeCommand;
extern const Command kAnalyseCommand;
extern const Command kProcessCommand;
extern const Command kLibsCommand;
extern const Command kOptionsCommand;
extern const Command kTranscodeCommand;

}  // namespace steadify::cli
