// Per-stream selection of library options, shared by the file openers.
// Need the libraries bound; run on the thread that opens or converts.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "options/owned_dict.h"

namespace steadify {

// avformat_match_stream_specifier: > 0 the stream matches, 0 it does not,
// < 0 the specifier is invalid.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* specifier);

// The entries of `opts` that apply to stream `st` of `s` for `codec` (found
// by codec_id as encoder for an output context, decoder otherwise, when
// nullptr): keys with ":specifier" only when the stream matches (cut at ':'),
// keys of the codec class or the codec's private class, and "v"/"a"/"s"
// prefixed codec-class keys under the shortened key. Throws
// std::runtime_error("invalid stream specification") for a bad specifier,
// and std::runtime_error("Cannot set option <key>") when the library runs
// out of memory. The result is a new dictionary owned by the caller.
OwnedDict FilterCodecOptions(const AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                             const AVCodec* codec);

// One FilterCodecOptions dictionary per stream of `s` (decoder side), empty
// when `s` has no streams. Owned by the caller.
DictArray StreamInfoOptions(AVFormatContext* s, const AVDictionary* codec_opts);

// The display rotation of a stream in degrees, in [-0.9, 359.1); 0 without
// a display matrix. Logs a warning for angles not near a multiple of 90.
double DisplayRotation(const AVStream* st);

}  // namespace steadify
