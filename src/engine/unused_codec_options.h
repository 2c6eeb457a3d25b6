// The codec options of a file that no stream of it took, for the warnings
// and refusals that end the opening of an input or output file. Needs the
// libraries bound; set-up thread.
#pragma once

#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace steadify {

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

}  // namespace steadify
