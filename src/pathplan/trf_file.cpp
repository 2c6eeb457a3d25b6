/*
 * Reads and writes the text form of measured motions. ParseTrf goes line by line, skips blank and
 * comment lines, requires the header first and hands each later line to ParseFrameLine. That
 * function walks the line with a LineCursor, whose Take calls must follow the order of the text
 * because each consumes what it matches. Errors below ParseTrf carry only a cause; ParseTrf adds
 * name and line number. WriteTrf produces the same grammar, so a change to one side needs the
 * other.
 */
#include "pathplan/trf_file.h"

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace steadify::pathplan {
namespace {

// A cursor over one line; every Take… throws a plain cause, which ParseTrf
// prefixes with the file and line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}

  void SkipBlanks() {
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t' || rest_.front() == '\r')) {
      rest_.remove_prefix(1);
    }
  }
  // Matches a prefix, not a whole word, so "Frame1" passes as "Frame" followed by 1. On a mismatch
  // only the blanks are consumed, which lets the caller try something else.
  bool TakeIf(std::string_view word) {
    SkipBlanks();
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  void Take(std::string_view word) {
    if (!TakeIf(word)) throw std::runtime_error("expected \"" + std::string(word) + "\"");
  }
  template <typename Number>
  Number TakeNumber() {
    SkipBlanks();
    Number value{};
    const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    // A value too large for Number ends here as well, since from_chars reports it through ec.
    if (ec != std::errc() || end == rest_.data()) throw std::runtime_error("expected a number");
    rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
    return value;
  }
  bool AtEnd() {
    SkipBlanks();
    return rest_.empty();
  }

 private:
  std::string_view rest_;
};

TrfFrame ParseFrameLine(std::string_view line) {
  LineCursor cursor(line);
  TrfFrame frame;
  cursor.Take("Frame");
  frame.number = cursor.TakeNumber<int>();
  cursor.Take("(");
  cursor.Take("List");
  const int count = cursor.TakeNumber<int>();
  if (count < 0) throw std::runtime_error("negative list length");
  cursor.Take("[");
  // The loop below needs at least one entry, so the empty list "[]" is taken here first. After a
  // comma another "(" is required, so a trailing comma is an error.
  if (!cursor.TakeIf("]")) {
    do {
      cursor.Take("(");
      cursor.Take("LM");
      LocalMotion lm;
      lm.vx = cursor.TakeNumber<int>();
      lm.vy = cursor.TakeNumber<int>();
      lm.fx = cursor.TakeNumber<int>();
      lm.fy = cursor.TakeNumber<int>();
      lm.size = cursor.TakeNumber<int>();
      lm.contrast = cursor.TakeNumber<double>();
      lm.match = cursor.TakeNumber<double>();
      cursor.Take(")");
      frame.motions.push_back(lm);
    } while (cursor.TakeIf(","));
    cursor.Take("]");
  }
  cursor.Take(")");
  if (!cursor.AtEnd()) throw std::runtime_error("unexpected text after the frame's list");
  // Checked after the whole list is read: "List 2" with one LM entry throws "announces 2 entries
  // but holds 1". The announced count never sizes the vector.
  if (static_cast<size_t>(count) != frame.motions.size()) {
    throw std::runtime_error("the list announces " + std::to_string(count) + " entries but holds " +
                             std::to_string(frame.motions.size()));
  }
  return frame;
}

}  // namespace

TrfFile ParseTrf(std::istream& in, const std::string& name) {
  TrfFile file;
  std::string line;
  int number = 0;
  const auto fail = [&](const std::string& cause) {
    throw std::runtime_error(name + ":" + std::to_string(number) + ": " + cause);
  };
  bool header = false;
  while (std::getline(in, line)) {
    ++number;
    LineCursor cursor(line);
    if (cursor.AtEnd() || cursor.TakeIf("#")) continue;
    try {
      if (!header) {
        cursor.Take("VID.STAB");
        file.version = cursor.TakeNumber<int>();
        if (!cursor.AtEnd()) throw std::runtime_error("unexpected text after the version");
        header = true;
        continue;
      }
      file.frames.push_back(ParseFrameLine(line));
    } catch (const std::runtime_error& e) {
      // Until the header is accepted, each failure, even a bad version number, gets the same "not
      // a transforms file" cause.
      fail(header ? e.what() : "not a transforms file (no \"VID.STAB\" header)");
    }
  }
  // getline stops the loop alike at the end of the input and on a read error; only bad() tells
  // them apart. Tested before the header, so a failed read is not reported as a wrong format.
  if (in.bad()) fail("read error");
  if (!header) fail("not a transforms file (no \"VID.STAB\" header)");
  return file;
}

TrfFile ReadTrf(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read the transforms file: " + std::strerror(errno));
  return ParseTrf(in, path);
}

void WriteTrf(const TrfFile& file, std::ostream& out) {
  out << "VID.STAB " << file.version << "\n";
  char entry[160];
  for (const TrfFrame& frame : file.frames) {
    out << "Frame " << frame.number << " (List " << frame.motions.size() << " [";
    bool first = true;
    for (const LocalMotion& lm : frame.motions) {
      std::snprintf(entry, sizeof entry, "%s(LM %d %d %d %d %d %f %f)", first ? "" : ",", lm.vx, lm.vy, lm.fx,
                    lm.fy, lm.size, lm.contrast, lm.match);
      out << entry;
      first = false;
    }
    out << "])\n";
  }
}

}  // namespace steadify::pathplan
