// Every example command line of the tool's help texts (the manual page is
// written from them) and of the README works as written. The stabiliser's
// lines go through its real argument parser (running them all would take
// minutes); the others run, in a folder with the files they name.
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "cli_fixture.h"
#include "commands.h"
#include "stabilize_args.h"

namespace steadify::testing {
namespace {

using Strings = std::vector<std::string>;

struct Example {
  std::string source;  // where it is written
  std::string line;    // from "steadify-cli" on
};

// The words of a command line as a shell splits them ('...' and "..."
// quoting), up to a redirection, a pipe or a comment.
Strings ShellWords(std::string_view line) {
  Strings words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (!in_word && (c == '#' || c == '>' || c == '|' || c == '\\')) {
      break;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Whether the "steadify-cli" at `at` of `line` calls the tool: it starts
// the line, a path ("build/cli/steadify-cli") or a quoted text, or follows
// "&&".
bool CallsTheTool(const std::string& line, size_t at) {
  size_t start = at;
  while (start > 0 && std::string_view(" '\"").find(line[start - 1]) == std::string_view::npos) --start;
  if (start < at && line[at - 1] != '/') return false;
  if (start == 0) return true;
  const size_t last = line.find_last_not_of(' ', start - 1);
  return last == std::string::npos || line[last] == '\'' || line[last] == '"' ||
         (last > 0 && line.compare(last - 1, 2, "&&") == 0);
}

// The command lines in `text` that call the tool, each to the end of its
// line or to "&&". With code_only, only those within ``` blocks.
std::vector<Example> ExamplesIn(const std::string& source, const std::string& text, bool code_only) {
  std::vector<Example> examples;
  std::istringstream in(text);
  bool code = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) code = !code;
    if (code_only && !code) continue;
    for (size_t at = 0; (at = line.find("steadify-cli ", at)) != std::string::npos; ++at) {
      if (!CallsTheTool(line, at)) continue;
      const size_t end = line.find(" && ", at);
      examples.push_back({source, line.substr(at, end == std::string::npos ? std::string::npos : end - at)});
    }
  }
  return examples;
}

std::vector<Example> AllExamples() {
  std::vector<Example> examples = ExamplesIn("steadify-cli --help", RunCli({"--help"}).out, false);
  for (const cli::Command* command : cli::Commands()) {
    const std::vector<Example> more = ExamplesIn(std::string(command->name) + " --help", command->help, false);
    examples.insert(examples.end(), more.begin(), more.end());
  }
  std::ifstream readme(STEADIFY_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::vector<Example> more = ExamplesIn("README.md", text.str(), true);
  examples.insert(examples.end(), more.begin(), more.end());
  return examples;
}

// The example's words after "steadify-cli", its placeholders filled in:
// the file of a shell loop or job ("{}", "$f") is clip.mp4, *.mp4 the
// videos of the folder, DIR a folder.
Strings Words(const std::string& line, const std::string& folder) {
  Strings words;
  const Strings shell = ShellWords(line);
  for (size_t i = 1; i < shell.size(); ++i) {
    const std::string& word = shell[i];
    if (word == "{}" || word == "$f") {
      words.push_back("clip.mp4");
    } else if (word == "*.mp4") {
      words.insert(words.end(), {"a.mp4", "clip.mp4"});
    } else if (word == "DIR") {
      words.push_back(folder);
    } else {
      words.push_back(word);
    }
  }
  return words;
}

std::optional<cli::StabMode> StabModeOf(const std::string& command) {
  if (command == "stabilize") return cli::StabMode::Stabilize;
  if (command == "analyse") return cli::StabMode::Analyse;
  if (command == "process") return cli::StabMode::Process;
  return std::nullopt;
}

TEST_F(CliTest, EveryExampleOfTheHelpAndTheReadmeWorks) {
  const std::vector<Example> examples = AllExamples();
  int from_help = 0;
  int from_readme = 0;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.source + ": " + example.line);
    (example.source == "README.md" ? from_readme : from_help) += 1;
    const TempDir folder;
    for (const char* name : {"clip.mp4", "a.mp4", "in.mp4", "in.mkv"}) ClipIn(folder.path(), name);
    std::vector<std::string> words = Words(example.line, folder.path());
    // The global options, to the command's name.
    size_t command = 0;
    while (command < words.size() && words[command].starts_with("-")) {
      const std::string& word = words[command];
      command += (word == "--libs" || word == "--log-level" || word == "--log-file") ? 2 : 1;
    }
    const std::optional<cli::StabMode> mode = command < words.size() ? StabModeOf(words[command]) : std::nullopt;
    if (mode) {
      std::vector<char*> args;
      for (size_t i = command + 1; i < words.size(); ++i) args.push_back(words[i].data());
      try {
        const cli::StabArgs parsed = cli::ParseStabArgs(*mode, args);
        EXPECT_FALSE(parsed.files.empty());
      } catch (const cli::StabUsageError& e) {
        ADD_FAILURE() << e.what();
      }
      continue;
    }
    const CliResult run = RunCli(words, {tmp_.path(), false, {}, {}, folder.path()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  // Enough were found for the check to mean something.
  EXPECT_GE(from_help, 4);
  EXPECT_GE(from_readme, 15);
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace steadify::testing
