// "options": the engine's option vocabulary, one line per option.
#include <cstdio>
#include <string>

#include "commands.h"
#include "component/direct_conversion.h"

namespace steadify::cli {
namespace {

// Where an option may be written: the file group's options by the strings
// they are allowed in, every other option applies to the whole engine.
const char* Scope(int flags) {
  if (!IsPerFileOption(flags)) return "global";
  const bool in = (flags & ofInput) != 0;
  const bool out = (flags & ofOutput) != 0;
  return in && out ? "input/output" : (in ? "input" : "output");
}

int RunOptions(const GlobalOptions&, std::span<char* const> args) {
  if (!args.empty()) return UsageError(kOptionsCommand, std::string("unknown argument '") + args[0] + "'");
  for (const TOptionDef& row : DirectConversion::OptionDefs()) {
    if (row.name == nullptr) break;
    std::string usage = std::string("-") + row.name;
    if (row.flags & ofHasArg) {
      usage += " <";
      usage += row.argname != nullptr && *row.argname != '\0' ? row.argname : "arg";
      usage += ">";
    }
    std::printf("%-34s %-12s %s\n", usage.c_str(), Scope(row.flags), row.help);
  }
  return kExitOk;
}

}  // namespace

const Command kOptionsCommand = {
    "options",
    "",
    "list the options an input or output option string may contain",
    "Prints one line per option, in table order: the option and its argument,\n"
    "where it may be written (input, output, input/output, or global: it applies\n"
    "to the whole task) and its help text. No header line is printed.\n",
    RunOptions,
};

}  // namespace steadify::cli
