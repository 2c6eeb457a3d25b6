// Feeding decoded frames into the filter graphs: queueing until a graph
// can be built, rebuilding it when the frames change, ending its inputs,
// and the run-time filter commands.
#include <cassert>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {

// Brings decoded frames into the filter graphs through their buffer sources. SendFrameToFilters
// passes a frame to each graph input of its stream: with three inputs, the first two get new
// references in the shared filter_frame and the last gets the frame itself. PushFrameToFilterInput
// queues the frame while its graph still lacks an input format; otherwise it configures the graph
// if needed and pushes. At the end of a stream SendEofToFilters closes the same inputs. Failure
// texts wait in FFilterFailure until TakeFilterFailure collects them, and the command methods act
// on configured graphs only.
int TCustomFFmpeg::SendFrameToFilters(TInputStream* ist, AVFrame* frame) {
  assert(!ist->filters.empty());
  int ret = 0;
  const size_t n = ist->filters.size();
  for (size_t i = 0; i < n; ++i) {
    AVFrame* f = frame;
    if (i + 1 < n) {
      f = ist->filter_frame.get();
      ret = ff::av_frame_ref(f, frame);
      if (ret < 0) break;
    }
    ret = PushFrameToFilterInput(ist->filters[i], f);
    if (ret == AVERROR_EOF) ret = 0;  // that graph wants no more input
    if (ret < 0) {
      LibLog(AV_LOG_ERROR, "Failed to inject frame into filter network: %s", AVErrorText("", ret).c_str());
      break;
    }
  }
  return ret;
}

int TCustomFFmpeg::PushFrameToFilterInput(TInputFilter* ifilter, AVFrame* frame) {
  TFilterGraph* fg = ifilter->graph;
  // A format below zero means not known yet (CloseFilterInput tests for it), so the first frame of
  // an input counts as a change.
  bool need_reinit = ifilter->format != frame->format;
  switch (ifilter->ist->st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      need_reinit = need_reinit || ifilter->sample_rate != frame->sample_rate ||
                    ff::av_channel_layout_compare(&ifilter->ch_layout, &frame->ch_layout) != 0;
      break;
    case AVMEDIA_TYPE_VIDEO:
      need_reinit = need_reinit || ifilter->width != frame->width || ifilter->height != frame->height;
      break;
    default:
      break;
  }
  // With reinit_filters at zero a configured graph stays as it is, even when the width goes from
  // 1280 to 640. Before the graph is configured the parameters are still taken over.
  if (!ifilter->ist->reinit_filters && FilterGraphIsConfigured(fg)) need_reinit = false;
  // Checked after the override above, so a different hardware frames context forces a rebuild even
  // with reinit_filters at zero. The data pointers are compared because two references to one
  // context are separate AVBufferRef objects.
  if ((ifilter->hw_frames_ctx != nullptr) != (frame->hw_frames_ctx != nullptr) ||
      (ifilter->hw_frames_ctx && ifilter->hw_frames_ctx->data != frame->hw_frames_ctx->data)) {
    need_reinit = true;
  }

  int ret = 0;
  if (need_reinit) {
    ret = SetInputFilterParameters(ifilter, frame);
    if (ret < 0) return ret;
  }

  // Also entered without a change: in a graph with a video and an audio input, a second video
  // frame of the same format joins the queue too while the audio format is unknown.
  if (need_reinit || !FilterGraphIsConfigured(fg)) {
    if (!FilterGraphHasAllInputFormats(fg)) {
      AVFramePtr held(ff::av_frame_clone(frame));
      if (!held) return AVERROR(ENOMEM);
      // The clone has its own references, so the frame is emptied here, as a successful push would
      // do. SendFrameToFilters relies on that: av_frame_ref does not release what filter_frame
      // still holds, so its buffers would leak at the next graph.
      ff::av_frame_unref(frame);
      ifilter->frame_queue.push_back(std::move(held));
      return 0;
    }
    // What the old graph still holds goes out before it is replaced.
    ret = DrainFilterOutputs(true);
    // AVERROR_EOF from the drain does not stop the rebuild; any other failure returns before the
    // graph is configured again.
    if (ret < 0 && ret != AVERROR_EOF) return Fail(llError, ret, AVErrorText("Error while filtering", ret));
    TFilterCallCapture capture;
    ret = ConfigureFilterGraph(fg);
    if (ret < 0) {
      (void)Fail(llError, ret, "Error reinitializing filters!");
      return FilterFailure(capture, fg, FormatText("Error configuring the filters of stream #%d:%d",
                                                   ifilter->ist->file_index, ifilter->ist->st->index),
                           ret);
    }
  }

  // Pushed frames run through the whole graph at once: a filter failing on
  // this frame fails this call.
  TFilterCallCapture capture;
  // Without the keep-reference flag the source takes over the frame's references and leaves it
  // blank on success. AVERROR_EOF goes back without a failure text, since SendFrameToFilters turns
  // it into 0.
  ret = ff::av_buffersrc_add_frame_flags(ifilter->filter, frame, AV_BUFFERSRC_FLAG_PUSH);
  if (ret < 0 && ret != AVERROR_EOF) return FilterFailure(capture, fg, FilteringWhat(ifilter->ist), ret);
  return ret;
}

// Returns the code unchanged, so callers can return through it. A simple graph takes its text from
// the stream of its first output, so it must have one; other graphs need graph_desc set. A later
// failure replaces a text not yet taken.
int TCustomFFmpeg::FilterFailure(TFilterCallCapture& capture, const TFilterGraph* fg, const std::string& what,
                                 int code) {
  const std::string graph_text = FilterGraphIsSimple(fg) ? fg->outputs[0]->ost->avfilter : *fg->graph_desc;
  FFilterFailure = FilterFailureText(capture, graph_text, what, code);
  return code;
}

std::string TCustomFFmpeg::FilteringWhat(const TInputStream* ist) {
  return FormatText("Error while filtering stream #%d:%d", ist->file_index, ist->st->index);
}

std::string TCustomFFmpeg::TakeFilterFailure(const std::string& fallback) {
  std::string text = FFilterFailure.empty() ? fallback : std::move(FFilterFailure);
  // A moved-from string has no guaranteed content. Clearing it makes a second call return its
  // fallback instead of the same failure.
  FFilterFailure.clear();
  return text;
}

int TCustomFFmpeg::CloseFilterInput(TInputFilter* ifilter, std::int64_t pts) {
  ifilter->eof = true;
  if (ifilter->filter != nullptr) {
    // Filters that work on the whole stream do their last work here.
    TFilterCallCapture capture;
    const int ret = ff::av_buffersrc_close(ifilter->filter, pts, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != AVERROR_EOF) {
      return FilterFailure(capture, ifilter->graph, FilteringWhat(ifilter->ist) + " at its end", ret);
    }
    return ret;
  }

  // The graph was never built: its configuration at the end needs the
  // format this input would have had.
  if (ifilter->format < 0) {
    const int ret = SetInputFilterParametersFromCodecpar(ifilter, ifilter->ist->st->codecpar);
    if (ret < 0) return ret;
  }
  // Only audio and video inputs must have a format by now; other types return 0 with it still
  // unknown.
  if (ifilter->format < 0 && (ifilter->type_ == AVMEDIA_TYPE_AUDIO || ifilter->type_ == AVMEDIA_TYPE_VIDEO)) {
    Note(llError, FormatText("Cannot determine format of input stream %d:%d after EOF", ifilter->ist->file_index,
                             ifilter->ist->st->index));
    return AVERROR_INVALIDDATA;
  }
  return 0;
}

int TCustomFFmpeg::SendEofToFilters(TInputStream* ist) {
  // Converts microseconds to the stream's time base: at 1/90000, 2000000 becomes 180000.
  // AV_ROUND_PASS_MINMAX lets AV_NOPTS_VALUE through unscaled.
  const std::int64_t pts = ff::av_rescale_q_rnd(ist->pts, AV_TIME_BASE_Q, ist->st->time_base,
                                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  for (TInputFilter* ifilter : ist->filters) {
    const int ret = CloseFilterInput(ifilter, pts);
    if (ret < 0) return ret;
  }
  return 0;
}

// Graphs not yet configured are skipped and do not count as failures, so with none configured the
// result is true. A failing graph makes the result false but does not keep the command from the
// graphs after it.
bool TCustomFFmpeg::SendFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                      int flags) {
  Note(llVerbose, FormatText("Sending filter command target:%s cmd:%s arg:%s flags:%d", target.c_str(), cmd.c_str(),
                             arg.c_str(), flags));
  bool ok = true;
  for (const auto& fg : FRec.Ffiltergraphs) {
    if (!FilterGraphIsConfigured(fg.get())) continue;
    char response[4096] = {};
    const int ret = ff::avfilter_graph_send_command(fg->graph.get(), target.c_str(), cmd.c_str(),
                                                    arg.empty() ? nullptr : arg.c_str(), response, sizeof response,
                                                    flags);
    // The buffer starts zeroed, so a non-zero first byte means that a filter replied. Such a reply
    // is logged on success too.
    if (ret < 0 || response[0] != '\0') {
      Note(llInfo, FormatText("Command reply for stream %d: ret:%d response:%s", fg->index, ret, response));
    }
    if (ret < 0) {
      (void)Fail(llError, ret,
                 AVErrorText(FormatText("avfilter_graph_send_command() failed for stream %d", fg->index), ret));
      ok = false;
    }
  }
  return ok;
}

// True means that the configured graphs accepted the command, not that it has run: a filter gets
// it once its frames reach `time`, in seconds, and an error at that point is not part of this
// result.
bool TCustomFFmpeg::QueueFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                       int flags, double time) {
  Note(llVerbose, FormatText("Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d", target.c_str(),
                             cmd.c_str(), arg.c_str(), time, flags));
  bool ok = true;
  for (const auto& fg : FRec.Ffiltergraphs) {
    if (!FilterGraphIsConfigured(fg.get())) continue;
    const int ret = ff::avfilter_graph_queue_command(fg->graph.get(), target.c_str(), cmd.c_str(),
                                                     arg.empty() ? nullptr : arg.c_str(), flags, time);
    if (ret < 0) {
      (void)Fail(llError, ret,
                 AVErrorText(FormatText("Queing command failed with error for stream #%d", fg->index), ret));
      ok = false;
    }
  }
  return ok;
}

}  // namespace steadify
