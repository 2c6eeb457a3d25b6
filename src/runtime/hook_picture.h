// The planes of a picture handed to a frame hook: the engine fills it, the
// component passes it on to the application's handler.
#pragma once

#include <cstdint>

namespace steadify {

struct THookPicture {
  std::uint8_t* data[4] = {};
  int linesize[4] = {};
};

}  // namespace steadify
