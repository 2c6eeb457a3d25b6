// Building blocks of a library filter graph: pad descriptions and the
// growing chain of filters that the engine inserts between a graph's own
// filters and its sources and sinks. Used on the thread that configures
// the graph; the graph owns every filter made here.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/ffapi.h"

namespace steadify {

// The filter (type) name of a pad's filter, plus ":" and the pad name when
// that filter has more than one pad on that side.
std::string DescribeFilterLink(const AVFilterInOut* inout, bool in);

// The open end of a chain: the filter and output pad the next filter is
// linked from.
struct FilterChainEnd {
  AVFilterContext* filter = nullptr;
  unsigned pad = 0;
};

// Creates the filter `filter_name` named `name` with `args` (nullptr: none)
// in graph, links the chain end to its first input and makes its output
// the new end. 0 or a negative code (AVERROR_FILTER_NOT_FOUND when the
// library lacks the filter).
[[nodiscard]] int InsertFilter(AVFilterGraph* graph, FilterChainEnd& end, const char* filter_name,
                               const std::string& name, const char* args);

// Limits the chain to [start, start + duration) (µs) with trim for a video
// pad or atrim otherwise, named `name`; nothing when duration is INT64_MAX
// and start is AV_NOPTS_VALUE.
[[nodiscard]] int InsertTrim(AVFilterGraph* graph, int64_t start, int64_t duration, FilterChainEnd& end,
                             const std::string& name);

// Links the chain end to pad `pad` of `filter`.
[[nodiscard]] int LinkChainTo(const FilterChainEnd& end, AVFilterContext* filter, unsigned pad);

}  // namespace steadify
