/*
 * Turns the record of what the passes did to a picture into at most two notes. The crop note
 * stands alone, while format, depth and encoder remarks are joined into a single conversion note
 * whose wording follows the mode. The record is only read, and no state is kept between calls.
 */
#include "picture_notes.h"

namespace steadify::cli {
namespace {

std::string Size(int width, int height) { return std::to_string(width) + "\u00d7" + std::to_string(height); }

std::string Bits(int depth) { return std::to_string(depth) + "-bit"; }

const char* ForWhat(StabMode mode) {
  switch (mode) {
    case StabMode::Analyse: return "for the analysis";
    case StabMode::Process: return "for the correction";
    case StabMode::Stabilize: return "for the analysis and correction";
  }
  return "";
}

}  // namespace

std::vector<std::string> PictureNotes(const TPictureChange& picture, StabMode mode) {
  std::vector<std::string> notes;
  // A zero or negative input size suppresses the crop note, whatever Cropped() returns.
  if (picture.width > 0 && picture.height > 0 && picture.Cropped()) {
    notes.push_back("odd size " + Size(picture.width, picture.height) + " cropped to " +
                    Size(picture.work_width, picture.work_height));
  }
  if (!picture.Converted()) return notes;
  std::string note;
  if (picture.input_depth > 8) {
    note = Bits(picture.input_depth) + " " + picture.input_format + " reduced to 8-bit " + picture.work_format + " " +
           ForWhat(mode);
  } else {
    note = picture.input_format + " converted to 8-bit planar " + picture.work_format + " " + ForWhat(mode);
  }
  // The result is mentioned only for inputs above 8 bits, once a correction ran and an output
  // format is known; 8-bit inputs end with the conversion wording.
  const bool deep_result = picture.input_depth > 8 && mode != StabMode::Analyse && !picture.output_format.empty();
  if (deep_result && picture.DepthLost()) {
    note += "; the encoder " + picture.encoder + " cannot write " + Bits(picture.input_depth) + ", so the result is " +
            Bits(picture.output_depth) + " " + picture.output_format;
  } else if (deep_result) {
    note += "; the result is written as " + Bits(picture.output_depth) + " " + picture.output_format;
  }
  notes.push_back(note);
  return notes;
}

}  // namespace steadify::cli
