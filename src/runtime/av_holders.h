// Owning holders for library objects, for every layer above the loader
// (dictionaries have theirs in options/owned_dict.h). Each deleter is
// stateless and releases its object through the bound-function table, so a
// holder can live in any record or container and frees its object exactly
// once.
//
// A holder that owns an object must not outlive the binding of the library
// that made it (the loader unbinds only when no engine is alive). An empty
// holder never touches the table, so records of an engine built without the
// libraries destruct safely.
#pragma once

#include <memory>

#include "runtime/ffapi.h"

namespace steadify {

// Memory from av_malloc/av_strdup and friends.
struct AVFreeDeleter {
  void operator()(void* p) const { ff::av_free(p); }
};
template <typename T>
using AVMallocPtr = std::unique_ptr<T, AVFreeDeleter>;

struct AVFrameDeleter {
  void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

struct AVPacketDeleter {
  void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

// A codec context together with the two-pass statistics (stats_in) read
// for it, which the library leaves to the user to free.
struct AVCodecContextDeleter {
  void operator()(AVCodecContext* c) const {
    ff::av_freep(&c->stats_in);
    ff::avcodec_free_context(&c);
  }
};
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;

struct AVCodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { ff::avcodec_parameters_free(&p); }
};
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, AVCodecParametersDeleter>;

// A demuxer context opened with avformat_open_input.
struct AVInputFormatContextDeleter {
  void operator()(AVFormatContext* s) const { ff::avformat_close_input(&s); }
};
using AVInputFormatContextPtr = std::unique_ptr<AVFormatContext, AVInputFormatContextDeleter>;

// A muxer context from avformat_alloc_output_context2. Its I/O context, when
// the muxer writes a file of its own and it is still open, is closed first.
struct AVOutputFormatContextDeleter {
  void operator()(AVFormatContext* s) const {
    if (s->oformat != nullptr && (s->oformat->flags & AVFMT_NOFILE) == 0) {
      ff::avio_closep(&s->pb);
    }
    ff::avformat_free_context(s);
  }
};
using AVOutputFormatContextPtr = std::unique_ptr<AVFormatContext, AVOutputFormatContextDeleter>;

// An I/O context opened with avio_open/avio_open2.
struct AVIOContextDeleter {
  void operator()(AVIOContext* pb) const { ff::avio_closep(&pb); }
};
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;

struct AVBufferRefDeleter {
  void operator()(AVBufferRef* b) const { ff::av_buffer_unref(&b); }
};
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefDeleter>;

struct AVFilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { ff::avfilter_graph_free(&g); }
};
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, AVFilterGraphDeleter>;

struct AVFilterInOutDeleter {
  void operator()(AVFilterInOut* io) const { ff::avfilter_inout_free(&io); }
};
using AVFilterInOutPtr = std::unique_ptr<AVFilterInOut, AVFilterInOutDeleter>;

struct AVBSFContextDeleter {
  void operator()(AVBSFContext* b) const { ff::av_bsf_free(&b); }
};
using AVBSFContextPtr = std::unique_ptr<AVBSFContext, AVBSFContextDeleter>;

struct AVExprDeleter {
  void operator()(AVExpr* e) const { ff::av_expr_free(e); }
};
using AVExprPtr = std::unique_ptr<AVExpr, AVExprDeleter>;

struct SwrContextDeleter {
  void operator()(SwrContext* s) const { ff::swr_free(&s); }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

struct SwsContextDeleter {
  void operator()(SwsContext* s) const { ff::sws_freeContext(s); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// A decoded subtitle: the rectangles are released with avsubtitle_free, the
// record itself is ours.
struct AVSubtitleDeleter {
  void operator()(AVSubtitle* s) const {
    ff::avsubtitle_free(s);
    delete s;
  }
};
using AVSubtitlePtr = std::unique_ptr<AVSubtitle, AVSubtitleDeleter>;

}  // namespace steadify
