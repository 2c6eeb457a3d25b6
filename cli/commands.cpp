#include "commands.h"

#include <cstdio>

#include "component/encoder.h"

namespace steadify::cli {

std::span<const Command* const> Commands() {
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

bool LoadLibraries(const GlobalOptions& options) {
  TFFEncoder encoder;
  if (encoder.LoadAVLib(options.libs_dir)) return true;
  std::fprintf(stderr, "%s\n", encoder.LastErrMsg().c_str());
  return false;
}

}  // namespace steadify::cli
