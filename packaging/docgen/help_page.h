// The structure of steadify-cli's help texts, read back from what the program
// prints, so that the manual page and the shell completion are made from the
// one text a user sees with --help.
//
// The texts follow a few layout rules, which this reader relies on:
//   - "usage: ..." first, with further usage lines indented below it;
//   - a line at the left margin ending in ':' (after a blank line) titles a
//     section ("Commands:", "Exit codes:");
//   - other lines at the left margin are running text; a blank line ends a
//     paragraph;
//   - a line indented by two spaces starts an entry: its name ("--crop
//     keep|black", "stabilize") and, after two or more spaces, its text;
//     deeper indented lines continue the text. One line may hold several
//     entries ("--shakiness N   1..10; 5       --accuracy N   1..15; 15").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace steadify::docgen {

struct HelpEntry {
  std::string name;  // "--crop keep|black", "-o, --output PATH", "stabilize"
  std::string text;  // continuation lines joined by single spaces
};

// A paragraph of running text, or a list of entries.
struct HelpBlock {
  std::string paragraph;  // empty for a list
  std::vector<HelpEntry> entries;
};

struct HelpSection {
  std::string title;  // without the ':'; empty for the text before any title
  std::vector<HelpBlock> blocks;
};

struct HelpPage {
  std::vector<std::string> usage;  // without "usage: ", whitespace trimmed
  std::vector<HelpSection> sections;
};

// Reads a help text. Never fails: a line it cannot place is kept as text.
HelpPage ParseHelpPage(std::string_view text);

// One option of an entry's name, with its value as written after it.
struct HelpOption {
  std::string name;  // "--crop", "-o"
  std::string value;  // "keep|black", "PATH", or empty for a switch
};

// The options an entry names ("-o, --output PATH" gives -o and --output,
// both taking PATH: a short option without a value of its own shares the
// value of the long one after it). Names that do not start with '-' give
// nothing.
std::vector<HelpOption> EntryOptions(std::string_view name);

// Every option the lists of a page name, in order, each once.
std::vector<HelpOption> PageOptions(const HelpPage& page);

// "keep|black" -> {"keep", "black"}; a value without '|' has no fixed
// choices (empty).
std::vector<std::string> ValueChoices(std::string_view value);

}  // namespace steadify::docgen
