// The step loop of a conversion: which output stream to advance, which
// input to read for it, and when the run is over.
#include <cassert>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// µs between two looks whether the outputs are still where they were opened.
constexpr std::int64_t kPlaceCheckInterval = 1000000;

}  // namespace

// Repeats TranscodeStep until a stop request, no output wanting more, end of input or an error.
// All these exits meet at FinishTranscode, which receives 0 unless a step failed.
void TCustomFFmpeg::RunTranscode() {
  FReport.FTimerStart = Now();
  for (const auto& f : FRec.Finput_files) {
    for (int k = 0; k < f->nb_streams; ++k) {
      FRec.Finput_streams[static_cast<size_t>(f->ist_index + k)]->start = ff::av_gettime_relative();
    }
  }

  int loop_result = 0;
  while (!FControl.FBroken) {
    (void)FStatus.FSuspender.Pass(FControl.FBroken);  // open, or a stop request
    // A stop may have been what ended the pause.
    if (FControl.FBroken) break;
    ServeRateEmulationRequest();

    // Taken after a possible pause and before the step, then shared by the progress report and the
    // place check.
    const std::int64_t cur_time = Now();
    if (!NeedMoreOutput()) {
      Note(llVerbose, "No more output streams to write to, finishing.");
      break;
    }
    const int ret = TranscodeStep();
    // TranscodeStep turns an input that is not ready into 0, so this code would otherwise be
    // treated below as a fatal error.
    assert(ret != AVERROR(EAGAIN));
    // The normal end: loop_result stays 0.
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      loop_result = Fail(llError, ret, TakeFilterFailure(AVErrorText("Error while filtering", ret)));
      KeepRunFailure(LastError());
      break;
    }
    ReportProgress(false, FReport.FTimerStart, cur_time);
    // With the last check at 5000000, the next one comes with the first step that starts at
    // 6000000 or later.
    if (cur_time - FReport.FLastPlaceCheck >= kPlaceCheckInterval) {
      FReport.FLastPlaceCheck = cur_time;
      CheckOutputsInPlace();
    }
  }
  FinishTranscode(loop_result);
}

// Not a pure query: a stream found at its frame limit gets its whole file closed on the way. The
// search ends at the first stream that can still take data.
bool TCustomFFmpeg::NeedMoreOutput() {
  for (const auto& ost : FRec.Foutput_streams) {
    if (ost->finished) continue;
    const TOutputFile& of = *FRec.Foutput_files[static_cast<size_t>(ost->file_index)];
    AVIOContext* pb = of.ctx->pb;
    // Seeking by 0 from the current position just reads the write offset. A file at its size limit
    // is passed over without being closed, so the run goes on while another stream still wants
    // data.
    if (pb != nullptr && ff::avio_seek(pb, 0, SEEK_CUR) >= of.limit_filesize) continue;
    if (ost->frame_number >= ost->max_frames) {
      // One stream reaching its limit ends all streams of its file: with ost_index 2 and three
      // streams, entries 2, 3 and 4 are closed.
      for (unsigned k = 0; k < of.ctx->nb_streams; ++k) {
        CloseOutputStream(FRec.Foutput_streams[static_cast<size_t>(of.ost_index) + k].get());
      }
      continue;
    }
    return true;
  }
  return false;
}

// Picks the output that lags furthest behind, comparing in microseconds since time bases differ:
// dts 90000 at 1/90000 is 1000000, dts 24000 at 1/48000 is 500000, so the second is advanced.
TOutputStream* TCustomFFmpeg::ChooseOutputStream() {
  std::int64_t opts_min = INT64_MAX;
  TOutputStream* choice = nullptr;
  for (const auto& ost : FRec.Foutput_streams) {
    // A stream without a dts yet sorts before all others.
    std::int64_t opts = INT64_MIN;
    if (ost->mux_clock.dts != AV_NOPTS_VALUE) {
      opts = ff::av_rescale_q(ost->mux_clock.dts, ost->st->time_base, AV_TIME_BASE_Q);
    } else if (!FFLogger().Skipping() && FFLogger().LogLevel() >= llDebug) {
      // Checked first: the loop asks this at every step.
      Note(llDebug, FormatText("cur_dts is invalid st:%d (%d) [init:%d i_done:%d finish:%d] (this is harmless if it "
                               "occurs once at the start per stream)",
                               ost->st->index, ost->st->id, static_cast<int>(ost->initialized),
                               static_cast<int>(ost->inputs_done), static_cast<int>(ost->finished.Bits())));
    }
    // A stream whose input is paced (-re) must not be chosen again at once:
    // the step would find the input still waiting, and the waits are only
    // cleared when no stream can be chosen.
    if (!ost->initialized && !ost->inputs_done) return ost->unavailable ? nullptr : ost.get();
    if (!ost->finished && opts < opts_min) {
      opts_min = opts;
      // If the furthest-behind stream is waiting, the result is null and not the runner-up, so the
      // other outputs do not run ahead of it.
      choice = ost->unavailable ? nullptr : ost.get();
    }
  }
  return choice;
}

// Advances one output by at most one read of an input file. Returns 0 to go on, AVERROR_EOF when
// nothing is left, and another negative code on failure.
int TCustomFFmpeg::TranscodeStep() {
  TOutputStream* ost = ChooseOutputStream();
  if (ost == nullptr) {
    // A null choice means either that a stream is waiting or that all are done; the unavailable
    // marks tell which.
    bool unavailable = false;
    for (const auto& o : FRec.Foutput_streams) unavailable = unavailable || o->unavailable;
    if (unavailable) {
      // Both kinds of mark are cleared together so that every input is tried again, after 10 ms of
      // sleep that keeps the loop from spinning.
      for (const auto& f : FRec.Finput_files) f->eagain = false;
      for (const auto& o : FRec.Foutput_streams) o->unavailable = false;
      ff::av_usleep(10000);
      return 0;
    }
    Note(llVerbose, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }

  TInputStream* ist = nullptr;
  int ret = 0;
  TFilterGraph* fg = ost->filter != nullptr ? ost->filter->graph : nullptr;
  if (fg != nullptr && !FilterGraphIsConfigured(fg) && FilterGraphHasAllInputFormats(fg)) {
    TFilterCallCapture capture;
    ret = ConfigureFilterGraph(fg);
    if (ret < 0) {
      (void)Fail(llError, ret, "Error reinitializing filters!");
      return FilterFailure(capture, fg, "Error configuring the filters", ret);
    }
  }

  if (fg != nullptr && FilterGraphIsConfigured(fg)) {
    // The audio encoder's frame size decides what the sink hands out.
    if (ff::av_buffersink_get_type(ost->filter->filter) == AVMEDIA_TYPE_AUDIO) {
      EnsureOutputStreamInitializedOrRaise(ost, nullptr);
    }
    ret = PullFromFilterGraph(fg, ist);
    if (ret < 0) return ret;
    // No input to read means that the graph delivered frames, ended, or is waiting; the step is
    // complete in each case.
    if (ist == nullptr) return 0;
  } else if (fg != nullptr) {
    for (const auto& ifilter : fg->inputs) {
      TInputStream* candidate = ifilter->ist;
      // The graph still lacks an input format, so the first input that has given no frame and is
      // not at its end is read.
      if (!candidate->got_output && !FRec.Finput_files[static_cast<size_t>(candidate->file_index)]->eof_reached) {
        ist = candidate;
        break;
      }
    }
    if (ist == nullptr) {
      // Without this mark ChooseOutputStream would return the same uninitialized stream at each
      // step.
      ost->inputs_done = true;
      return 0;
    }
  } else {
    assert(ost->source_index >= 0);
    ist = FRec.Finput_streams[static_cast<size_t>(ost->source_index)].get();
  }

  ret = ProcessInputFile(ist->file_index);
  if (ret == AVERROR(EAGAIN)) {
    // The output is set aside only when the file itself is waiting; otherwise the next step may
    // simply try again.
    if (FRec.Finput_files[static_cast<size_t>(ist->file_index)]->eagain) ost->unavailable = true;
    return 0;
  }
  // The end of one file does not end the run, since other inputs may still have data.
  if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
  return DrainFilterOutputs(false);
}

// Sets best only when the graph needs more input; a return of 0 with best null leaves nothing to
// read in this step.
int TCustomFFmpeg::PullFromFilterGraph(TFilterGraph* fg, TInputStream*& best) {
  best = nullptr;
  int ret = 0;
  {
    TFilterCallCapture capture;
    ret = ff::avfilter_graph_request_oldest(fg->graph.get());
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) {
      return FilterFailure(capture, fg, "Error while filtering", ret);
    }
  }
  if (ret >= 0) return DrainFilterOutputs(false);
  if (ret == AVERROR_EOF) {
    // Drained before closing, so that the last frames in the sinks still reach the outputs.
    ret = DrainFilterOutputs(true);
    for (const auto& ofilter : fg->outputs) CloseOutputStream(ofilter->ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN)) return ret;

  // The input the graph asked for most often without getting a frame.
  unsigned nb_requests_max = 0;
  for (const auto& ifilter : fg->inputs) {
    TInputStream* ist = ifilter->ist;
    const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(ist->file_index)];
    if (f.eagain || f.eof_reached) continue;
    const unsigned nb_requests = ff::av_buffersrc_get_nb_failed_requests(ifilter->filter);
    // Strictly greater, starting from 0: an input that was never asked is not picked, and a tie
    // goes to the earlier one. Counts of 0, 3 and 3 select the second input.
    if (nb_requests > nb_requests_max) {
      nb_requests_max = nb_requests;
      best = ist;
    }
  }
  if (best == nullptr) {
    // Every input that was asked is waiting or at its end; marking all outputs of the graph lets
    // TranscodeStep reach its sleep instead of asking again at once.
    for (const auto& ofilter : fg->outputs) ofilter->ost->unavailable = true;
  }
  return 0;
}

}  // namespace steadify
