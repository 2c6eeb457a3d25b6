// steadify-docgen: writes steadify-cli's manual page and its bash completion
// from the help texts the program prints, at build time, so that neither can
// drift from the program.
//   steadify-docgen man CLI VERSION DATE > steadify-cli.1
//   steadify-docgen completion CLI TEMPLATE > steadify-cli
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "help_page.h"
#include "roff.h"

namespace steadify::docgen {
namespace {

// What CLI ARGS... prints on stdout; throws when it does not exit with 0.
std::string Capture(const std::string& cli, const std::vector<std::string>& args) {
  // Runs the program in a child whose stdout is a pipe and reads that pipe to its end before
  // waiting. Waiting first could hang: a child with more output than the pipe holds blocks until
  // someone reads. Stderr is left alone, so the program's own messages still show in the build.
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    // The copy on STDOUT_FILENO stays open across execv; the two original descriptors are no
    // longer needed.
    close(pipe_ends[1]);
    std::vector<char*> argv{const_cast<char*>(cli.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, and 127 makes the status check in the parent throw.
    _exit(127);
  }
  // The parent must give up its write end, or read would never report end of file.
  close(pipe_ends[1]);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
    if (got > 0) out.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line = cli;
    for (const std::string& arg : args) line += " " + arg;
    throw std::runtime_error(line + " failed");
  }
  return out;
}

struct CommandHelp {
  std::string name;
  HelpPage page;
};

// The program's page and the page of every command its "Commands" section
// lists.
struct Manual {
  HelpPage global;
  std::vector<CommandHelp> commands;
};

// Runs the program once for the global page and once more for each entry under "Commands". The
// entry's name is passed as a single argument, so it must be the bare command name.
Manual ReadManual(const std::string& cli) {
  Manual manual{ParseHelpPage(Capture(cli, {"--help"})), {}};
  for (const HelpSection& section : manual.global.sections) {
    if (section.title != "Commands") continue;
    for (const HelpBlock& block : section.blocks) {
      for (const HelpEntry& entry : block.entries) {
        manual.commands.push_back({entry.name, ParseHelpPage(Capture(cli, {entry.name, "--help"}))});
      }
    }
  }
  // An empty list means that the "Commands" title or its layout was not recognised; stopping here
  // keeps an empty manual from being built.
  if (manual.commands.empty()) throw std::runtime_error(cli + " --help lists no commands");
  return manual;
}

int WriteMan(const std::string& cli, const std::string& version, const std::string& date) {
  // All the help is read before ManPage prints its first line, so a failing command leaves no
  // partial page on stdout.
  const Manual manual = ReadManual(cli);
  ManPage man(std::cout, "steadify-cli", version, date);
  man.Name(manual.global);
  man.Synopsis(manual.global.usage);
  for (const HelpSection& section : manual.global.sections) {
    if (section.title.empty()) {
      man.Section("DESCRIPTION");
      man.Blocks(section.blocks, /*skip_first_paragraph=*/false);
    } else if (section.title == "Commands") {
      man.Section("COMMANDS");
      // The short entries of the global page give way to the full help page of each command.
      for (const CommandHelp& command : manual.commands) man.Command(command.name, command.page);
    } else {
      // Two titles are mapped to the customary manual headings; the others pass through, and
      // Section puts them in capitals.
      man.Section(section.title == "Global options" ? "OPTIONS"
                  : section.title == "Exit codes"   ? "EXIT STATUS"
                                                    : section.title);
      man.Blocks(section.blocks, false);
    }
  }
  man.SeeAlso("steadify");  // the window
  return 0;
}

// The kind of value an option takes, for the completion: named by what its
// help writes after it.
std::string ValueKind(const std::string& value) {
  if (value.empty()) return "";
  // Choices are tested before the placeholder names: "keep|black" gives "choice keep black",
  // "FILE.trf" gives "file", "N" gives "value" and a switch gives an empty string.
  const std::vector<std::string> choices = ValueChoices(value);
  if (!choices.empty()) {
    std::string kind = "choice";
    for (const std::string& choice : choices) kind += " " + choice;
    return kind;
  }
  if (value == "DIR") return "dir";
  if (value == "FILE" || value == "PATH" || value == "F" || value.starts_with("FILE.")) return "file";
  return "value";
}

// Joins without quoting. The callers put the result between single quotes in the shell code, so a
// word must hold no single quote or space.
std::string ShellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// The data part of the completion: shell functions with a case per command.
std::string CompletionData(const std::string& cli) {
  const Manual manual = ReadManual(cli);
  std::ostringstream out;
  std::vector<std::string> names;
  for (const CommandHelp& command : manual.commands) names.push_back(command.name);
  out << "_steadify_cli_commands='" << ShellWords(names) << "'\n\n";

  std::ostringstream options;  // per command: the options it takes
  std::ostringstream kinds;    // per command and option: the value it takes
  std::ostringstream operands;  // per command: what its other arguments are
  // Adds one case arm with the command's option names and one more for each option that takes a
  // value. For "--crop keep|black" of "stabilize" the second is: 'stabilize --crop') echo 'choice
  // keep black'. Switches get no arm, so the shell function prints nothing for them.
  const auto add = [&](const std::string& command, const std::vector<HelpOption>& list) {
    std::vector<std::string> words;
    for (const HelpOption& option : list) {
      words.push_back(option.name);
      if (const std::string kind = ValueKind(option.value); !kind.empty()) {
        kinds << "    '" << command << " " << option.name << "') echo '" << kind << "' ;;\n";
      }
    }
    options << "    '" << command << "') echo '" << ShellWords(words) << "' ;;\n";
  };
  // The empty command stands for the global options. Their keys in `kinds` start with a space,
  // which is what "$1 $2" expands to when $1 is empty.
  add("", PageOptions(manual.global));
  for (const CommandHelp& command : manual.commands) {
    std::vector<HelpOption> list = PageOptions(command.page);
    if (command.name == "transcode") {
      // Its other options are the engine's, as "options" lists them:
      // "-name <argument>   scope   help".
      std::istringstream rows(Capture(cli, {"options"}));
      for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        std::string name, argument;
        fields >> name >> argument;
        // Passes over blank rows, headings and other text; the length test also guards name[0].
        if (name.size() < 2 || name[0] != '-') continue;
        // The second word is a value only when it starts with '<'; for a switch it is already the
        // next column. "VALUE" has no special meaning to ValueKind, so it ends up as the plain
        // kind "value".
        list.push_back({name, argument.starts_with("<") ? "VALUE" : ""});
      }
      // Added by hand, with the placeholder that ValueKind turns into "file".
      list.push_back({"-i", "FILE"});
    }
    add(command.name, list);
    const std::string usage = command.page.usage.empty() ? "" : command.page.usage.front();
    // Only the first usage line counts, and FILE is tested before INPUT, so a line with both gives
    // "video".
    const char* operand = usage.find("FILE") != std::string::npos    ? "video"
                          : usage.find("INPUT") != std::string::npos ? "file"
                                                                     : "none";
    operands << "    '" << command.name << "') echo " << operand << " ;;\n";
  }
  out << "# The options COMMAND takes ('' for the options before the command).\n"
      << "_steadify_cli_options() {\n  case $1 in\n" << options.str() << "  esac\n}\n\n"
      << "# What option OPTION of COMMAND takes: nothing (a switch), 'value',\n"
      << "# 'file', 'dir' or 'choice WORD...'.\n"
      << "_steadify_cli_value() {\n  case \"$1 $2\" in\n" << kinds.str() << "  esac\n}\n\n"
      << "# What the arguments of COMMAND that are no options are: 'video' files,\n"
      << "# any 'file' or 'none'.\n"
      << "_steadify_cli_operands() {\n  case $1 in\n" << operands.str() << "    *) echo none ;;\n  esac\n}\n";
  return out.str();
}

// Copies the template to stdout and puts the generated data where the marker stands. The marker
// must fill its line exactly: with spaces around it the line is copied as text.
int WriteCompletion(const std::string& cli, const std::string& template_path) {
  std::ifstream in(template_path);
  if (!in) throw std::runtime_error("cannot read " + template_path);
  const std::string marker = "@STEADIFY_COMPLETION_DATA@";
  bool replaced = false;
  for (std::string line; std::getline(in, line);) {
    if (line == marker) {
      std::cout << CompletionData(cli);
      replaced = true;
    } else {
      std::cout << line << '\n';
    }
  }
  // The template is already on stdout by now; the exception turns into exit code 1, which tells
  // the build not to use that output.
  if (!replaced) throw std::runtime_error(template_path + " has no line " + marker);
  return 0;
}

}  // namespace
}  // namespace steadify::docgen

int main(int argc, char** argv) {
  using namespace steadify::docgen;
  try {
    const std::string what = argc > 1 ? argv[1] : "";
    // argc counts the program's own name, so "man" with its three arguments makes 5.
    if (what == "man" && argc == 5) return WriteMan(argv[2], argv[3], argv[4]);
    if (what == "completion" && argc == 4) return WriteCompletion(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: steadify-docgen man CLI VERSION DATE\n"
                 "       steadify-docgen completion CLI TEMPLATE\n");
    // 2 marks a wrong call, 1 a failure while generating.
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "steadify-docgen: %s\n", e.what());
    return 1;
  }
}
