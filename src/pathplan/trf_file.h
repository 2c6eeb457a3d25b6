// Reader for the text transforms files the vid.stab detection filter writes:
//
//   VID.STAB 1
//   #      accuracy = 15            (comment lines, ignored)
//   Frame 1 (List 0 [])
//   Frame 2 (List 2 [(LM vx vy fx fy size contrast match),(LM ...)])
//
// Each "LM" entry is one measuring field: the field's centre (fx, fy) in
// this frame and its size in pixels, the vector (vx, vy) to where the
// field's content was in the previous frame (so a pan to the right, which
// moves the content left, writes positive vx), the field's contrast and the
// match quality (lower is better).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace steadify::pathplan {

struct LocalMotion {
  int vx = 0;
  int vy = 0;
  int fx = 0;
  int fy = 0;
  int size = 0;
  double contrast = 0;
  double match = 0;
};

struct TrfFrame {
  int number = 0;  // as written (the filter counts from 1)
  std::vector<LocalMotion> motions;
};

struct TrfFile {
  int version = 0;
  std::vector<TrfFrame> frames;  // in file order
};

// Parses a transforms file. Throws std::runtime_error "NAME:LINE: cause" on
// anything that is not the format above (a wrong header, a list whose
// count differs from its entries, a malformed entry).
TrfFile ParseTrf(std::istream& in, const std::string& name);
// Opens and parses the file at path; a file that cannot be read throws
// std::runtime_error naming it.
TrfFile ReadTrf(const std::string& path);

// Writes `file` in the text form above, as the detection filter does
// (header, frames in order, each with its list), so the transform filter
// and ParseTrf read it back unchanged. Values are written as they stand;
// the caller keeps them within the filter's 16-bit fields.
void WriteTrf(const TrfFile& file, std::ostream& out);

}  // namespace steadify::pathplan
