#include "commands.h"

#include <cstdio>

#include "runtime/loader.h"

namespace steadify::cli {

std::span<const Command* const> Commands() {
  static const Command* const kCommands[] = {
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
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(options.libs_dir);
  if (loader.Load(kFFmpegLibraries)) return true;
  std::fprintf(stderr, "%s\n", loader.LastErrMsg().c_str());
  return false;
}

}  // namespace steadify::cli
