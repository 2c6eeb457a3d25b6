// Running whole conversions through the engine and reading their results
// back with the libraries' own demuxers and decoders, for the transcode
// suites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/ffmpeg.h"
#include "input_test_support.h"

namespace steadify::testing {

// One input of a conversion: its option string and its name.
struct ConversionInput {
  std::string options;
  std::string file;
};

struct ConversionResult {
  bool opened = false;    // every file opened
  bool finished = false;  // the engine's FFinished
  std::string message;    // the last error after the run (or the opening)
};

// Opens the inputs and the output on `engine` (fresh, option table built)
// and runs the conversion on this thread.
ConversionResult RunConversion(TCustomFFmpeg& engine, const std::vector<ConversionInput>& inputs,
                               const std::string& output_options, const std::string& output);
// The same on an engine of its own.
ConversionResult RunConversion(const std::vector<ConversionInput>& inputs, const std::string& output_options,
                               const std::string& output);

// What an independent reader finds in one stream of a file.
struct StreamContents {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVRational time_base{0, 1};
  std::int64_t packets = 0;
  std::vector<std::int64_t> pts;           // best-effort timestamp of each decoded frame
  std::vector<std::uint64_t> frame_hashes;  // video: a hash of each picture's pixels
  std::int64_t samples = 0;                 // audio: decoded samples
  int sample_rate = 0;
};

// Demuxes every stream of `path` (format forced when given) and decodes
// its audio and video straight through the libraries. Throws
// std::runtime_error on a failure.
std::vector<StreamContents> ReadMedia(const std::string& path, const char* format = nullptr);

}  // namespace steadify::testing
