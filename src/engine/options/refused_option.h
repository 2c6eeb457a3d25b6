// Naming the library option that made an open fail. The libraries only log
// which option they refused; the message of the failure should say it.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace steadify {

// "Error setting option \"KEY\" to value \"VALUE\": <error text>" for the
// first entry of opts that obj (an object whose first member is its
// AVClass; its children are searched too) refuses; empty when it takes
// every entry or does not know it (unknown keys are reported as leftovers
// elsewhere). obj is changed by the entries it takes: pass a scratch object.
std::string RefusedOption(void* obj, const AVDictionary* opts);

// The same, tried on a fresh context of codec (its private options
// included).
std::string RefusedCodecOption(const AVCodec* codec, const AVDictionary* opts);

// The same, tried on a fresh muxer context of oformat (its private options
// included), or on a fresh demuxer context when oformat is nullptr (the
// generic format options only).
std::string RefusedFormatOption(const AVOutputFormat* oformat, const AVDictionary* opts);

// "<cause>. <message>", or the message alone without a cause.
std::string WithCause(const std::string& cause, const std::string& message);

}  // namespace steadify
