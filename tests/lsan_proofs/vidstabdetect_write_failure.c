// vidstabdetect failing to write its file leaks the frame it was given
// (the proof behind two entries of tests/lsan.supp):
// libavfilter only, no engine. Build and run:
//   cc -fsanitize=address -g vidstabdetect_write_failure.c $(pkg-config --cflags --libs libavfilter libavutil) && ./a.out
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <stdio.h>

int main(void) {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *src = NULL, *sink = NULL;
  AVFilterInOut *in = avfilter_inout_alloc(), *out = avfilter_inout_alloc();
  avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in",
                               "video_size=320x240:pix_fmt=yuv420p:time_base=1/25", NULL, graph);
  avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", NULL, NULL, graph);
  out->name = av_strdup("in"); out->filter_ctx = src;
  in->name = av_strdup("out"); in->filter_ctx = sink;
  if (avfilter_graph_parse_ptr(graph, "vidstabdetect=result=/dev/full", &in, &out, NULL) < 0 ||
      avfilter_graph_config(graph, NULL) < 0) return 1;
  int ret = 0;
  for (int n = 0; n < 200 && ret >= 0; ++n) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P; f->width = 320; f->height = 240; f->pts = n;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < 240; ++y) for (int x = 0; x < 320; ++x) f->data[0][y * f->linesize[0] + x] = (x * x + y * 7 + n * 3) & 255;
    ret = av_buffersrc_add_frame_flags(src, f, AV_BUFFERSRC_FLAG_PUSH);
    av_frame_free(&f);
    AVFrame* got = av_frame_alloc();
    while (av_buffersink_get_frame(sink, got) >= 0) av_frame_unref(got);
    av_frame_free(&got);
  }
  printf("push ended: %s\n", av_err2str(ret));
  avfilter_inout_free(&in); avfilter_inout_free(&out);
  avfilter_graph_free(&graph);
  return 0;
}
