// Pad descriptions and the filters the engine inserts into a graph.
#include "engine/filters/filter_link.h"

#include "options/diag.h"

namespace steadify {

// Grows a filter chain at its open end. InsertFilter and InsertTrim make a filter in the graph,
// link the end to its pad 0 and only then move the end, so after a failure the end still names the
// last linked filter. LinkChainTo ties the end to an existing filter's pad. DescribeFilterLink
// stands apart and names a pad for messages or lookups: "scale" for a filter with one input,
// "overlay:main" for the first of two.
std::string DescribeFilterLink(const AVFilterInOut* inout, bool in) {
  const AVFilterContext* ctx = inout->filter_ctx;
  const AVFilterPad* pads = in ? ctx->input_pads : ctx->output_pads;
  const unsigned nb_pads = in ? ctx->nb_inputs : ctx->nb_outputs;
  std::string name = ctx->filter->name;
  if (nb_pads > 1) {
    name += ':';
    name += ff::avfilter_pad_get_name(pads, inout->pad_idx);
  }
  return name;
}

int InsertFilter(AVFilterGraph* graph, FilterChainEnd& end, const char* filter_name, const std::string& name,
                 const char* args) {
  const AVFilter* filter = ff::avfilter_get_by_name(filter_name);
  if (filter == nullptr) return AVERROR_FILTER_NOT_FOUND;
  AVFilterContext* ctx = nullptr;
  int ret = ff::avfilter_graph_create_filter(&ctx, filter, name.c_str(), args, nullptr, graph);
  if (ret < 0) return ret;
  ret = ff::avfilter_link(end.filter, end.pad, ctx, 0);
  if (ret < 0) return ret;
  end = {ctx, 0};
  return 0;
}

int InsertTrim(AVFilterGraph* graph, int64_t start, int64_t duration, FilterChainEnd& end, const std::string& name) {
  if (duration == INT64_MAX && start == AV_NOPTS_VALUE) return 0;
  const AVMediaType type = ff::avfilter_pad_get_type(end.filter->output_pads, static_cast<int>(end.pad));
  const char* filter_name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";
  const AVFilter* trim = ff::avfilter_get_by_name(filter_name);
  if (trim == nullptr) {
    LibLog(AV_LOG_ERROR, "%s filter not present, cannot limit recording time.", filter_name);
    return AVERROR_FILTER_NOT_FOUND;
  }
  AVFilterContext* ctx = ff::avfilter_graph_alloc_filter(graph, trim, name.c_str());
  if (ctx == nullptr) return AVERROR(ENOMEM);
  int ret = 0;
  // Each limit is set only when given: a start of 5000000 without a duration drops the first five
  // seconds and keeps the rest. The options belong to the filter's private data, hence the search
  // in child objects.
  if (duration != INT64_MAX) ret = ff::av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0 && start != AV_NOPTS_VALUE) ret = ff::av_opt_set_int(ctx, "starti", start, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    ff::av_log(ctx, AV_LOG_ERROR, "Error configuring the %s filter\n", filter_name);
    return ret;
  }
  // The options must be in place before this call, which is why the filter was allocated without
  // being initialised.
  ret = ff::avfilter_init_str(ctx, nullptr);
  if (ret < 0) return ret;
  ret = ff::avfilter_link(end.filter, end.pad, ctx, 0);
  if (ret < 0) return ret;
  end = {ctx, 0};
  return 0;
}

int LinkChainTo(const FilterChainEnd& end, AVFilterContext* filter, unsigned pad) {
  return ff::avfilter_link(end.filter, end.pad, filter, pad);
}

}  // namespace steadify
