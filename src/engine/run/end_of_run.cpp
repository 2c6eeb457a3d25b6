// The end of a run after its loop: what the decoders and encoders still
// hold, the trailers, the release of the codecs and the verdict.
#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {

void TCustomFFmpeg::FinishTranscode(int loop_result) {
  try {
    FlushDecoders();
    FlushEncoders();
  } catch (const FFmpegException&) {
    // What made the loop fail often fails the flush again (a graph that
    // cannot be built): the first cause is the one to report.
    if (FRunFailure.empty()) throw;
    RecordFailure(FRunFailure);
    FRunFailure.clear();
    throw FFmpegException(LastError());
  }

  int trailer_failures = 0;
  std::string trailer_failure;
  for (size_t i = 0; i < FRec.Foutput_files.size(); ++i) {
    AVFormatContext* s = FRec.Foutput_files[i]->ctx.get();
    FControl.FLastWrite = ff::av_gettime_relative();
    if (!FRec.Foutput_files[i]->header_written) {
      NoteFmt(llError,
              "Nothing was written into output file %d (%s), because at least one of its streams received "
              "no packets.",
              static_cast<int>(i), s->url);
      continue;
    }
    const int ret = ff::av_write_trailer(s);
    if (ret < 0) {
      const std::string text = AVErrorText(FormatText("Error writing trailer of %s", s->url), ret);
      // Recorded and logged; the other files still get their trailers.
      (void)Fail(llError, ret, text);
      if (FOpts.Fexit_on_error) EngineError(text);
      if (trailer_failures++ == 0) trailer_failure = text;
    }
  }

  CheckOutputsInPlace();
  ReportProgress(true, FReport.FTimerStart, Now());

  for (auto& ost : FRec.Foutput_streams) {
    if (!ost->encoding_needed) continue;
    if (ost->enc_ctx) ff::av_freep(&ost->enc_ctx->stats_in);
    FCodecs.FEncoderList.Remove(ost.get());
  }
  for (auto& ist : FRec.Finput_streams) {
    if (!ist->decoding_needed || !ist->dec_ctx) continue;
    ff::avcodec_close(ist->dec_ctx.get());
    if (ist->hwaccel_uninit != nullptr) ist->hwaccel_uninit(ist->dec_ctx.get());
    FCodecs.FDecoderList.Remove(ist.get());
  }
  FOpts.Ffilter_hw_device = nullptr;
  FOpts.Fhw_device_ctx.reset();
  FOpts.Fhw_devices.clear();

  // A run that lost output to an error is not finished, whatever came after.
  FStatus.FFinished =
      !FControl.FBroken && trailer_failures == 0 && loop_result == 0 && FWriteError == 0 && FReadError == 0;
  // It fails with its first cause: a write or a step of the loop that went
  // wrong makes the trailers fail too, and says more about why.
  std::string failure = std::move(FRunFailure);
  FRunFailure.clear();
  if (failure.empty() && trailer_failures > 0) failure = trailer_failure;
  FWriteError = 0;
  FReadError = 0;
  ReleaseStreamResources();
  if (!failure.empty()) {
    RecordFailure(failure);
    throw FFmpegException(failure);
  }
}

void TCustomFFmpeg::KeepRunFailure(const std::string& text) {
  if (FRunFailure.empty()) FRunFailure = text;
}

void TCustomFFmpeg::CheckOutputsInPlace() {
  for (size_t i = 0; i < FRec.Foutput_files.size(); ++i) {
    TOutputFile& of = *FRec.Foutput_files[i];
    if (!of.local_file || LocalFileIdentity(of.ctx->url) == of.local_file) continue;
    of.local_file.reset();
    const std::string text = FormatText("Output file #%d (%s) was removed during the run; what was written is lost.",
                                        static_cast<int>(i), of.ctx->url);
    Note(llError, text);
    if (FWriteError == 0) {
      FWriteError = AVERROR(ENOENT);
      RecordFailure(text);
    }
    KeepRunFailure(text);
    CloseAllOutputStreams(nullptr, kEncoderFinished, kEncoderFinished);
    for (unsigned k = 0; k < of.ctx->nb_streams; ++k) {
      FRec.Foutput_streams[static_cast<size_t>(of.ost_index) + k]->finished |= kMuxerFinished;
    }
  }
}

}  // namespace steadify
