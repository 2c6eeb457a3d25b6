// The formats a graph output must deliver to its encoder, as the argument
// texts of the format and aformat filters. Used on the thread that
// configures the graph.
#pragma once

#include <optional>
#include <string>

#include "engine/core/records.h"

namespace steadify {

// The pixel formats for a video output's format filter, or nullopt for no
// filter. Applies the stream's "strict" encoder option to its encoder
// context first. With keep_pix_fmt the graph's automatic conversion is
// switched off and the result is the encoder context's format alone; else
// the encoder context's format made acceptable to the encoder
// (ChoosePixelFormat), else every format the encoder lists, joined by "|".
std::optional<std::string> ChoosePixelFormats(TOutputFilter* ofilter, AVFilterGraph* graph);

// `target` when the encoder accepts it (or lists nothing); else the closest
// format it lists, with a warning through the library log.
AVPixelFormat ChoosePixelFormat(const AVCodec* enc, int strict_std_compliance, AVPixelFormat target);

// The aformat values of an audio output: its fixed value, else its list of
// allowed values joined by "|", else nullopt.
std::optional<std::string> ChooseSampleFormats(const TOutputFilter* ofilter);
std::optional<std::string> ChooseSampleRates(const TOutputFilter* ofilter);
std::optional<std::string> ChooseChannelLayouts(const TOutputFilter* ofilter);

// A channel layout as the filters read it: "0x" and the hexadecimal mask
// for a layout of the native order, the library's description otherwise.
std::string ChannelLayoutText(const AVChannelLayout& layout);

}  // namespace steadify
