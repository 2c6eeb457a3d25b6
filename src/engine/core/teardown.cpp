// Releasing what a run and its set-up allocated, in a fixed order.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/core/ffmpeg.h"

namespace steadify {

void TCustomFFmpeg::ReleaseStreamResources() {
  CloseAllEncoders();
  CloseAllDecoders();
  for (auto& ost : FRec.Foutput_streams) {
    if (ost->logfile) {
      if (std::fclose(ost->logfile.release()) != 0) {
        NoteNoThrow(llError, "Error closing logfile, loss of information possible");
      }
    }
    ost->forced_kf_pts.clear();
    ost->apad.reset();
    ost->disposition.clear();
    ost->encoder_opts.reset();
    ost->sws_dict.reset();
    ost->swr_opts.reset();
    ost->resample_opts.reset();
  }
  FResults.FTranscodeCleanuped = true;
}

void TCustomFFmpeg::CloseOutputFile(TOutputFile& of) {
  CloseOutputIO(of.ctx.get(), of.created);
  of.ctx.reset();
  of.opts.reset();
}

void TCustomFFmpeg::CleanupEngine() {
  if (FResults.FTranscodeInitialized && !FResults.FTranscodeCleanuped) ReleaseStreamResources();
  // The run empties both lists before it gets here; a set-up that failed
  // half way may not have, and no list may outlive the records it points at.
  CloseAllEncoders();
  CloseAllDecoders();

  // Filter graphs first, as they point at the stream records: the library
  // graph, then the queued frames and subtitles of the inputs, then the
  // records.
  for (auto& fg : FRec.Ffiltergraphs) {
    fg->graph.reset();
    for (auto& ifilter : fg->inputs) {
      ifilter->frame_queue.clear();
      if (ifilter->ist != nullptr) ifilter->ist->sub2video.sub_queue.clear();
      ifilter->hw_frames_ctx.reset();
    }
    fg->inputs.clear();
    fg->outputs.clear();
  }
  FRec.Ffiltergraphs.clear();

  // The subtitle encoding buffer, swapped out: assigning an empty vector
  // would keep the capacity.
  std::vector<std::uint8_t>().swap(FCount.Fsubtitle_out);

  // Encoder options that were never handed to an opened encoder.
  for (auto& ost : FRec.Foutput_streams) {
    if (ost->is_filter_codec_opts && !ost->is_avcodec_opened) ost->encoder_opts.reset();
  }

  // Output files: their I/O is closed, and a file they created and left
  // empty is deleted.
  for (auto& of : FRec.Foutput_files) CloseOutputFile(*of);
  FRec.Foutput_files.clear();

  // The output streams, then the input files and their streams.
  FRec.Foutput_streams.clear();
  FRec.Finput_files.clear();
  FRec.Finput_streams.clear();
  FOpts.Fattachment_dumps.clear();  // they name streams of the input files

  // The statistics file last; a failed close is reported.
  if (FCount.Fvstats_file) {
    if (std::fclose(FCount.Fvstats_file.release()) != 0) {
      NoteNoThrow(llError, "Error closing vstats file, loss of information possible");
    }
  }
  FOpts.Fvstats_filename.clear();

  FHooks.FOutputHookFrame.reset();
  CriticalSectionLock lock(FPreview.FHookLock);
  FPreview.FOutputVideoHook.Previewer.reset();
  FPreview.FOutputVideoHook.preview_last_time = 0;
  FPreview.FOutputVideoHook.preview_cur_time = 0;
}

}  // namespace steadify
