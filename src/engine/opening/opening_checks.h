// What the openers of input and output files both do with a file's options:
// the -t/-to resolution before the container is opened, and the report of
// the codec options no stream of the file took (the engine's check of the
// options a container or codec left, CheckLeftoverOptions, is defined with
// them). Need the libraries bound; set-up thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/options/options_context.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace steadify {

class TCustomFFmpegOpt;

// The failure text of ResolveStopTime.
inline constexpr char kStopBeforeStart[] = "-to value smaller than -ss; aborting.";

// Turns -to into a recording time. With -t as well, -to is dropped and
// "-t and -to cannot be used together; using -t." logged (warning, by
// engine); -to alone becomes o.recording_time = stop_time - start, start
// being -ss or 0. False when -to is not after the start: the opening fails
// with kStopBeforeStart.
[[nodiscard]] bool ResolveStopTime(TOptionsContext& o, TCustomFFmpegOpt& engine);

struct UnusedCodecOption {
  std::string key;         // without its stream specifier
  const AVOption* option;  // its row in the codec class (or a child class)
};

// The keys of codec_opts, stream specifiers stripped, that are in none of
// the `taken` dictionaries (the per-stream options of the file's streams),
// limited to options of the codec class that are not also format options;
// in the order of codec_opts, each key once.
std::vector<UnusedCodecOption> UnusedCodecOptions(const AVDictionary* codec_opts,
                                                  std::span<const AVDictionary* const> taken);

// Which opener reports.
enum class TFileDirection { Input, Output };

// Reports the codec options of file #file_index (file_name as the caller
// gave it) that no stream took: the first one that is no option of the
// file's direction (decoding for an input, encoding for an output) ends the
// report and its refusal text is returned; the others are logged as
// warnings (by engine). "" when nothing is refused. An output's
// "gop_timecode" (set by -timecode for the muxer) is never reported.
std::string ReportUnusedCodecOptions(TCustomFFmpegOpt& engine, TFileDirection direction, int file_index,
                                     const std::string& file_name, const AVDictionary* codec_opts,
                                     std::span<const AVDictionary* const> taken);

}  // namespace steadify
