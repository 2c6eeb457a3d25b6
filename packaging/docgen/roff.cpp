/*
 * Writes a section 1 manual page as roff source, straight to the stream it was given. The ManPage
 * methods print as they are called, so the order of calls is the order of the page, and the
 * constructor's title line comes first. Command builds on Blocks for the body of each section, and
 * help text goes through RoffText or RoffEntryName on its way out, so that it is not taken for
 * roff markup.
 */
#include "roff.h"

#include <cctype>

namespace steadify::docgen {
namespace {

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Looks at the escaped output so far, not at the input; an empty output counts as the start of a
// word.
bool IsWordStart(const std::string& out) {
  if (out.empty()) return true;
  const char before = out.back();
  return before == ' ' || before == '(' || before == '[' || before == '|' || before == '"' || before == '=';
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && (IsWordStart(out) || out.ends_with("\\-"))) {
      out += "\\-";
    } else if (c == '|') {
      out += "|\\:";  // a place to break a long list of choices
    } else {
      out += c;
    }
  }
  // The \& has no width: it only moves the dot or quote away from the start of the line.
  if (out.starts_with('.') || out.starts_with('\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffEntryName(std::string_view name) {
  // A name without a leading dash, such as a command, is set in bold as a whole.
  if (name.empty() || name.front() != '-') return "\\fB" + RoffText(name) + "\\fR";
  std::string out;
  // "-o, --output PATH" becomes \fB\-o\fR, \fB\-\-output\fR \fIPATH\fR: each separator returns to
  // roman, and the next ordinary character opens the font that fits.
  bool in_value = false;   // after an option's name, up to the next ", "
  bool need_font = true;   // a separator came last
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ',' && i + 1 < name.size() && name[i + 1] == ' ') {
      out += "\\fR, ";
      ++i;
      in_value = false;
      need_font = true;
    } else if (c == ' ' || c == '=' || c == '|' || c == '[' || c == ']') {
      out += "\\fR";
      out += c;
      // A '|' or bracket leaves the state as it is, so in "keep|black" both words are set in
      // italics.
      in_value = in_value || c == ' ' || c == '=';
      need_font = true;
    } else {
      if (need_font) out += in_value ? "\\fI" : "\\fB";
      need_font = false;
      out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    }
  }
  return out + "\\fR";
}

ManPage::ManPage(std::ostream& out, const std::string& program, const std::string& version,
                 const std::string& date)
    : out_(out), program_(program) {
  out_ << ".\\\" Generated at build time from the program's help texts.\n"
       << ".TH " << RoffText(Upper(program)) << " 1 \"" << date << "\" \"" << RoffText(program) << " " << version
       << "\" \"User Commands\"\n"
       // Left-aligned, unhyphenated: option names must stay whole.
       << ".ad l\n.nh\n";
}

// Looks only at the sections before the first title. "Steadies a video." becomes "steadies a
// video", the usual form of a NAME line; the \- between name and description is what whatis and
// apropos look for.
void ManPage::Name(const HelpPage& page) {
  std::string line;
  for (const HelpSection& section : page.sections) {
    if (!section.title.empty()) break;
    for (const HelpBlock& block : section.blocks) {
      if (!block.paragraph.empty()) {
        line = block.paragraph;
        break;
      }
    }
  }
  if (line.ends_with('.')) line.pop_back();
  if (!line.empty()) line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  out_ << ".SH NAME\n" << RoffText(program_) << " \\- " << RoffText(line) << "\n";
}

void ManPage::Synopsis(const std::vector<std::string>& usage) {
  // No-fill mode keeps each usage line on a line of its own instead of joining them into a
  // paragraph.
  out_ << ".SH SYNOPSIS\n.nf\n";
  for (const std::string& line : usage) {
    std::string_view rest = line;
    if (rest.starts_with(program_)) {
      rest.remove_prefix(program_.size());
      out_ << "\\fB" << RoffText(program_) << "\\fR" << RoffText(rest) << "\n";
    } else {
      out_ << RoffText(rest) << "\n";
    }
  }
  out_ << ".fi\n";
}

void ManPage::Section(const std::string& title) { out_ << ".SH " << RoffText(Upper(title)) << "\n"; }

void ManPage::Blocks(const std::vector<HelpBlock>& blocks, bool skip_first_paragraph) {
  // The flag is used up by the first paragraph, wherever it stands among the blocks; lists before
  // it are still printed.
  bool skip = skip_first_paragraph;
  for (const HelpBlock& block : blocks) {
    if (!block.paragraph.empty()) {
      if (skip) {
        skip = false;
        continue;
      }
      out_ << ".PP\n" << RoffText(block.paragraph) << "\n";
      continue;
    }
    for (const HelpEntry& entry : block.entries) {
      // .TP takes the next line as the tag and what follows as the indented text, so the name must
      // stay on one line.
      out_ << ".TP\n" << RoffEntryName(entry.name) << "\n";
      if (!entry.text.empty()) out_ << RoffText(entry.text) << "\n";
    }
  }
}

void ManPage::Command(const std::string& name, const HelpPage& page) {
  std::string synopsis = name;
  if (!page.usage.empty()) {
    // "steadify-cli [global options] NAME SYNOPSIS"
    const std::string& usage = page.usage.front();
    // Looks for the name as a whole word. For the command "options" the match inside "[global
    // options]" is followed by ']' and is passed over, so the search goes on to the real one. If
    // none fits, the bare name stays as the heading.
    for (size_t at = usage.find(" " + name); at != std::string::npos; at = usage.find(" " + name, at + 1)) {
      const size_t end = at + 1 + name.size();
      if (end == usage.size() || usage[end] == ' ') {
        synopsis = usage.substr(at + 1);
        break;
      }
    }
  }
  out_ << ".SS " << RoffText(synopsis) << "\n";
  bool first = true;
  for (const HelpSection& section : page.sections) {
    if (!section.title.empty()) out_ << ".PP\n\\fB" << RoffText(section.title) << "\\fR\n";
    if (first && section.title.empty() && !section.blocks.empty() && !section.blocks.front().paragraph.empty()) {
      // The summary line, as a sentence.
      std::string summary = section.blocks.front().paragraph;
      if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
      if (!summary.ends_with('.')) summary += '.';
      out_ << RoffText(summary) << "\n";
      // The summary is already printed with its capital and full stop; skipping the first
      // paragraph keeps it from appearing twice.
      Blocks(section.blocks, true);
    } else {
      Blocks(section.blocks, false);
    }
    first = false;
  }
}

// .BR sets its arguments in bold and roman by turns and joins them without a space, giving
// "steadify(1)".
void ManPage::SeeAlso(const std::string& page) { out_ << ".SH SEE ALSO\n.BR " << RoffText(page) << " (1)\n"; }

}  // namespace steadify::docgen
