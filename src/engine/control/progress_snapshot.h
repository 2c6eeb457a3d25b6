// One progress report's numbers, gathered once from the run, and the two
// texts made of them: the status line and the -progress key=value block.
// The formatters are pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace steadify {

// The report items of one video output stream.
struct TProgressVideo {
  int file_index = 0;
  int index = 0;
  float q = -1;
  // The first video stream with an encoded picture carries the frame
  // count, the rate, the -qphist digits and the PSNR; later ones only q.
  bool main = false;
  std::string qp_histogram;  // one hex digit per QP, empty without -qphist
  bool has_psnr = false;
  std::array<double, 4> psnr{};  // Y, U, V and all
};

struct TProgressSnapshot {
  bool is_last = false;
  double seconds = 0;           // wall time since the loop started
  std::int64_t total_size = -1; // bytes of the first output, -1 unknown
  std::int64_t pts = 0;         // output time in µs, AV_NOPTS_VALUE unknown
  std::int64_t duration_max = 0;
  int frame_number = -1;  // of the main video stream, -1 without one
  double fps = 0;
  float q = -1;  // of the last output stream
  std::vector<TProgressVideo> video;
  double bitrate = -1;  // kbit/s, < 0 unknown
  double speed = -1;    // < 0 unknown
  int dup = 0;
  int drop = 0;
};

// The status line; without_speed leaves off its last item (the form logged
// when the dup/drop counters change).
std::string FormatStatusLine(const TProgressSnapshot& s, bool without_speed = false);
// The -progress block, ending with "progress=continue" or, for the last
// report, "progress=end".
std::string FormatProgressBlock(const TProgressSnapshot& s);

}  // namespace steadify
