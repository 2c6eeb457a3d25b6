/*
 * Rebuilds the structure of a help text from its layout alone and takes option names and values
 * out of the result. Reader goes through the lines once, letting blank lines and indentation
 * decide whether a line is a title, running text, an entry or a continuation. PageOptions then
 * runs EntryOptions over the entry names of a finished page. The helpers pass views into the
 * caller's text, while the pages and options hold strings of their own.
 */
#include "help_page.h"

#include <algorithm>

namespace steadify::docgen {
namespace {

// A newline at the very end adds no empty line, but blank lines in between are kept, since Reader
// needs them as breaks.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Counts spaces only; a line of nothing but spaces is as deep as it is long.
size_t Indent(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? line.size() : first;
}

void Append(std::string& to, std::string_view words) {
  if (words.empty()) return;
  if (!to.empty()) to += ' ';
  to += words;
}

// The fields of an entry line: the runs of text between gaps of two or more
// spaces.
std::vector<std::string_view> Fields(std::string_view line) {
  // "--shakiness N   1..10; 5" gives "--shakiness N" and "1..10; 5": the single spaces stay inside
  // a field.
  std::vector<std::string_view> fields;
  line = Trim(line);
  while (!line.empty()) {
    size_t gap = line.find("  ");
    fields.push_back(line.substr(0, gap));
    if (gap == std::string_view::npos) break;
    line = Trim(line.substr(gap));
  }
  return fields;
}

// A ". " inside the line marks it as prose that merely ends in a colon.
bool IsTitle(std::string_view line, bool after_break) {
  return after_break && !line.empty() && line.front() != ' ' && line.back() == ':' &&
         line.find(". ") == std::string_view::npos;
}

// Good for one text, as Read moves the page out. At most one of paragraph_ and list_ is set: it
// points to the block that the next line may continue.
class Reader {
 public:
  HelpPage Read(std::string_view text) {
    const std::vector<std::string_view> lines = SplitLines(text);
    size_t i = 0;
    if (!lines.empty() && lines[0].starts_with("usage:")) {
      page_.usage.emplace_back(Trim(lines[0].substr(6)));
      // Further usage lines are indented; a line at the margin right below
      // is the command's summary, running text.
      for (i = 1; i < lines.size() && Indent(lines[i]) > 0 && !Trim(lines[i]).empty(); ++i) {
        page_.usage.emplace_back(Trim(lines[i]));
      }
    }
    // The untitled section comes first so that NewBlock has a section to add to, even before any
    // title.
    page_.sections.emplace_back();
    bool after_break = true;
    for (; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (Trim(line).empty()) {
        Break();
        after_break = true;
        continue;
      }
      const size_t indent = Indent(line);
      // A title also needs an indented line right below it; otherwise the line is kept as running
      // text.
      if (indent == 0 && IsTitle(line, after_break) && i + 1 < lines.size() && Indent(lines[i + 1]) > 0) {
        Break();
        page_.sections.push_back({std::string(line.substr(0, line.size() - 1)), {}});
      } else if (indent == 0) {
        if (list_ != nullptr) Break();
        if (paragraph_ == nullptr) paragraph_ = &NewBlock();
        // Deep indentation continues an entry only while a list is open; without one, the line
        // starts an entry itself.
        Append(paragraph_->paragraph, Trim(line));
      } else if (indent <= 2 || list_ == nullptr) {
        EntryLine(line);
      } else {
        Append(list_->entries.back().text, Trim(line));
      }
      after_break = false;
    }
    // Sections without anything in them (no text before the first title).
    std::erase_if(page_.sections, [](const HelpSection& s) { return s.title.empty() && s.blocks.empty(); });
    return std::move(page_);
  }

 private:
  HelpBlock& NewBlock() {
    // Adding a block can move the earlier ones in memory, so callers clear their pointers to older
    // blocks before they come here.
    HelpSection& section = page_.sections.back();
    section.blocks.emplace_back();
    return section.blocks.back();
  }

  void Break() {
    paragraph_ = nullptr;
    list_ = nullptr;
  }

  void EntryLine(std::string_view line) {
    paragraph_ = nullptr;
    if (list_ == nullptr) list_ = &NewBlock();
    std::vector<HelpEntry>& entries = list_->entries;
    bool first = true;
    for (const std::string_view field : Fields(line)) {
      HelpEntry* last = entries.empty() ? nullptr : &entries.back();
      // Handles "-o," with "--output PATH" on the next line: the name still ends in a comma and
      // has no text, so the field joins the name.
      if (first && last != nullptr && last->text.empty() && last->name.ends_with(',')) {
        Append(last->name, field);  // a list of names wrapped onto this line
      } else if (first || (field.front() == '-' && last != nullptr && !last->text.empty())) {
        entries.push_back({std::string(field), {}});
      } else {
        Append(last->text, field);
      }
      first = false;
    }
  }

  HelpPage page_;
  HelpBlock* paragraph_ = nullptr;
  HelpBlock* list_ = nullptr;
};

// A lone "-" or "--" is an argument in its own right, not an option.
bool IsOptionName(std::string_view word) { return word.size() >= 2 && word[0] == '-' && word != "--"; }

}  // namespace

HelpPage ParseHelpPage(std::string_view text) { return Reader().Read(text); }

std::vector<HelpOption> EntryOptions(std::string_view name) {
  std::vector<HelpOption> options;
  while (!name.empty()) {
    const size_t comma = name.find(", ");
    std::string_view part = Trim(name.substr(0, comma));
    if (part.ends_with(',')) part.remove_suffix(1);  // a list that wrapped, read alone
    name = comma == std::string_view::npos ? std::string_view() : name.substr(comma + 2);
    // The name ends at the first space or '=', so "--crop keep|black" and "--crop=keep|black" give
    // the same option and value.
    const size_t space = part.find_first_of(" =");
    const std::string_view word = part.substr(0, space);
    if (!IsOptionName(word)) continue;
    options.push_back({std::string(word), space == std::string_view::npos ? "" : std::string(Trim(part.substr(space + 1)))});
  }
  // "-o, --output PATH": the short spelling takes what the long one takes.
  for (size_t i = options.size(); i-- > 1;) {
    HelpOption& option = options[i - 1];
    if (option.value.empty() && !option.name.starts_with("--")) option.value = options[i].value;
  }
  return options;
}

std::vector<HelpOption> PageOptions(const HelpPage& page) {
  std::vector<HelpOption> options;
  for (const HelpSection& section : page.sections) {
    for (const HelpBlock& block : section.blocks) {
      for (const HelpEntry& entry : block.entries) {
        for (HelpOption& option : EntryOptions(entry.name)) {
          // The first mention of a name wins, with its value; later ones are dropped even if
          // theirs differs.
          const bool known = std::any_of(options.begin(), options.end(),
                                         [&](const HelpOption& o) { return o.name == option.name; });
          if (!known) options.push_back(std::move(option));
        }
      }
    }
  }
  return options;
}

std::vector<std::string> ValueChoices(std::string_view value) {
  std::vector<std::string> choices;
  if (value.find('|') == std::string_view::npos) return choices;
  while (true) {
    const size_t bar = value.find('|');
    // After the last bar, substr takes the whole rest, so "keep|black" ends with "black".
    choices.emplace_back(value.substr(0, bar));
    if (bar == std::string_view::npos) break;
    value.remove_prefix(bar + 1);
  }
  return choices;
}

}  // namespace steadify::docgen
