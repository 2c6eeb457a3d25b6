// A manual page in the man macros, written from help pages (help_page.h).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "help_page.h"

namespace steadify::docgen {

// Text for a roff line: backslashes and dashes escaped (a '-' at the start
// of a word is a minus sign: options keep their dashes when copied), a
// leading '.' or '\'' kept from being read as a request.
std::string RoffText(std::string_view text);

// An entry's name as the tag of an indented paragraph: options in bold,
// their values in italics ("--crop keep|black").
std::string RoffEntryName(std::string_view name);

class ManPage {
 public:
  // Writes the title line of section 1.
  ManPage(std::ostream& out, const std::string& program, const std::string& version, const std::string& date);

  // NAME: the program and the first paragraph of the page (its one-line
  // description).
  void Name(const HelpPage& page);
  void Synopsis(const std::vector<std::string>& usage);
  void Section(const std::string& title);
  // Paragraphs and lists; the first paragraph may be left out (it went into
  // NAME, or is a command's summary).
  void Blocks(const std::vector<HelpBlock>& blocks, bool skip_first_paragraph);
  // A subsection for one command: its synopsis, summary and help.
  void Command(const std::string& name, const HelpPage& page);
  // SEE ALSO: another page of section 1.
  void SeeAlso(const std::string& page);

 private:
  std::ostream& out_;
  std::string program_;
};

}  // namespace steadify::docgen
