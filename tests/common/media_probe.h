// What a written video file holds, read back through the bound table for
// the checks of frame counts, times and picture formats; and the lavfi
// graph of a clip with a phone's uneven frame intervals.
//
// Use: EnsureLibrariesLoaded() first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace steadify::testing {

struct VideoTrack {
  AVRational time_base{0, 1};
  std::vector<std::int64_t> pts;  // of every packet, in presentation order
  std::string pix_fmt;            // the stream's pixel format name
  int depth = 0;                  // bits of its deepest component
  int width = 0;
  int height = 0;
  // pts[i] in seconds.
  double Seconds(size_t i) const { return static_cast<double>(pts[i]) * time_base.num / time_base.den; }
};

// The best video stream of `path`. Throws std::runtime_error when the file
// cannot be opened or has no video.
VideoTrack ReadVideoTrack(const std::string& path);

// The frame intervals of the uneven clip, in milliseconds, repeated in
// this order (a phone's camera adapting its rate to the light).
inline constexpr int kUnevenIntervalsMs[] = {25, 33, 40, 50, 66};

// A lavfi graph of a textured scene seen through a jittering window, w x h,
// `frames` pictures timed by kUnevenIntervalsMs (time base 1/90000). Write
// it with "-vsync passthrough -enc_time_base 1/90000" so each picture keeps
// its time.
std::string UnevenTimesGraph(int width, int height, int frames);

}  // namespace steadify::testing
