/*
 * Holds what the command-line commands share: the table of commands, the usage error, a check on
 * the log file's path and the loading of the libraries. Problems are printed to stderr or returned
 * as text, and the caller decides whether to stop.
 */
#include "commands.h"

#include <cstdio>
#include <filesystem>

#include "component/encoder.h"

namespace steadify::cli {

std::span<const Command* const> Commands() {
  // Static, so the returned span stays valid after the call.
  static const Command* const kCommands[] = {
      &kStabilizeCommand,
      &kAnalyseCommand,
      &kProcessCommand,
      &kLibsCommand,
      &kOptionsCommand,
      &kTranscodeCommand,
  };
  return kCommands;
}

int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "steadify-cli: %s\nusage: steadify-cli [global options] %s %s\n",
               message.c_str(), command.name, command.synopsis);
  return kExitUsage;
}

std::string LogFileProblem(const std::string& log_file, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A file the run has yet to write is the same by its full name.
  const fs::path log_path = fs::weakly_canonical(fs::absolute(log_file, ec), ec);
  for (const std::string& file : files) {
    // equivalent() compares the files themselves and so catches links, but fails when a file does
    // not exist yet. The path comparison covers that case: "./out.mp4" and "out.mp4" resolve to
    // one name. Errors land in `ec` instead of throwing and count as no match.
    if (fs::equivalent(log_file, file, ec) || log_path == fs::weakly_canonical(fs::absolute(file, ec), ec)) {
      return "--log-file " + log_file + " would write the log into " + file +
             ", a file this command reads or writes; give the log a file of its own";
    }
  }
  return {};
}

bool LoadLibraries(const GlobalOptions& options) {
  // The encoder lives only for this call, so its error text is printed before it goes.
  TFFEncoder encoder;
  if (encoder.LoadAVLib(options.libs_dir)) return true;
  std::fprintf(stderr, "%s\n", encoder.LastErrMsg().c_str());
  return false;
}

}  // namespace steadify::cli
