// Timestamps as the -debug_ts lines and the stream reports print them.
#pragma once

#include <cstdint>
#include <string>

#include "options/diag.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace steadify {

// The value as a decimal integer, or "NOPTS" when unknown.
inline std::string TsText(std::int64_t ts) {
  return ts == AV_NOPTS_VALUE ? std::string("NOPTS") : std::to_string(ts);
}

// The value in seconds of time base tb ("%.6g"), or "NOPTS" when unknown.
inline std::string TsTimeText(std::int64_t ts, AVRational tb) {
  return ts == AV_NOPTS_VALUE ? std::string("NOPTS") : FormatText("%.6g", av_q2d(tb) * static_cast<double>(ts));
}

}  // namespace steadify
