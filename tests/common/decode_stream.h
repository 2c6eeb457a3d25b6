// Every frame of one stream of an opened file, decoded through the bound
// table, for tests that look at what a file holds.
#pragma once

#include <functional>

extern "C" {
struct AVFormatContext;
struct AVFrame;
struct AVStream;
}

namespace steadify::testing {

// Decodes every frame of stream `index` of a freshly opened ic (reading it
// to the end), calling on_frame for each. A stream without a decoder gives
// no frames; a packet the decoder refuses is lost, as it is for any reader.
void DecodeStream(AVFormatContext* ic, int index,
                  const std::function<void(const AVFrame*, const AVStream*)>& on_frame);

}  // namespace steadify::testing
