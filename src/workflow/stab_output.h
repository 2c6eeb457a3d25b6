// What the passes do to a picture on its way to vid.stab, and what a pass's
// output keeps of its input: the options that keep each picture's own time
// and the input's depth (TStabOutputKeep, for the option strings), and the
// facts a user is told (TPictureChange).
//
// Threads: any; the FFmpeg libraries must be loaded.
#pragma once

#include <string>

#include "workflow/stab_names.h"

struct AVStream;

namespace steadify {

// The picture as the input has it, as vid.stab gets it after the safety
// steps, and as the result is written. Sizes are after the display rotation
// (the engine turns the picture upright first); formats are the libraries'
// names ("yuv420p10le").
struct TPictureChange {
  int width = 0;  // the input's picture; 0 when unknown
  int height = 0;
  int work_width = 0;  // after the crop to even sizes
  int work_height = 0;
  std::string input_format;  // empty when unknown
  int input_depth = 0;       // bits of the input's deepest component
  std::string work_format;   // what vid.stab works on (the input's when the format step keeps it)
  // The result (pass 2 only; empty otherwise): its encoder (the container's
  // default), the format it is written in, and that format's depth.
  std::string encoder;
  std::string output_format;
  int output_depth = 0;

  bool Cropped() const { return work_width != width || work_height != height; }
  bool Converted() const { return !input_format.empty() && work_format != input_format; }
  // The input has more than 8 bits and the result could not get them back.
  bool DepthLost() const { return input_depth > 8 && !output_format.empty() && output_depth < input_depth; }
};

struct TStabOutput {
  TPictureChange picture;
  TStabOutputKeep keep;
};

// Chooses for a pass over `input` (an opened video stream) that writes
// `output_name` (its name picks the container and the default encoder;
// null_output: nothing is written, so nothing is kept):
// - each picture at its own time, for every container that stores a time
//   per picture (not avi, whose constant rate the engine fills with "same
//   picture" entries instead of copies; not the containers without times);
// - that time exact (the input stream's units) when the encoder takes any
//   time base (MPEG-1/2 video take only standard rates, MPEG-4 part 2 no
//   unit finer than 1/65535 s) and that base is finer than a frame;
// - with `result` (pass 2), the input's depth: a picture of more than 8 bits
//   is converted back, after the 8-bit correction, to the input's format or
//   the encoder's nearest one of the same depth; when the encoder has none,
//   the result stays 8-bit (DepthLost()).
TStabOutput ChooseStabOutput(const AVStream* input, const std::string& output_name, bool null_output, bool result);

}  // namespace steadify
