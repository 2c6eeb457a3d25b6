// The transcoding engine of one task: the option half (ffmpeg_opt.h) plus
// the transcode counters, the open-codec bookkeeping, the run-control state,
// the hook and preview state and the events.
//
// Threads: as for TCustomFFmpegOpt (whose run-control group holds every
// field other threads write). Each group of fields below says which threads
// may touch it. The teardown runs on the thread that ends the run and once
// more from the destructor, never concurrently.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/ffmpeg_opt.h"
#include "engine/open_codec_list.h"
#include "engine/preview_stand_ins.h"
#include "engine/records.h"
#include "runtime/sync.h"
#include "runtime/thread_util.h"

namespace steadify {

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  TCustomFFmpeg();
  // Calls FOnDestroy, then tears down what is left (CleanupEngine). Never
  // throws: an exception of the handler is dropped.
  ~TCustomFFmpeg() override;

  std::string ClassName() const override { return "TCustomFFmpeg"; }

  // Empties both open-codec lists (the decoders closed; the encoder
  // contexts, with the two-pass statistics they read, stay with their
  // records until the teardown), closes the two-pass log files and frees
  // the per-stream option state; sets FTranscodeCleanuped. Conversion
  // thread.
  void ReleaseStreamResources();
  // Frees every record in the fixed order (filter graphs, subtitle buffer,
  // unopened encoder options, output files, output streams, input files,
  // input streams, the vstats file), deleting an output file left empty
  // when it is a regular file written through the file protocol; then the
  // hook picture buffers and the preview state. Releases the stream
  // resources first when a transcode was initialised and not yet cleaned up.
  // Safe to run again: a second run finds everything empty.
  void CleanupEngine();

  // Close-all of the open-codec lists.
  void CloseAllEncoders();
  void CloseAllDecoders();

  // --- Conversion status: written by the thread that starts and ends a
  // run, read by any thread. The events are thread-safe objects.
  std::atomic<ThreadId> FThreadID{0};
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  Event FStopEvent{true};  // reset while a conversion runs
  Event FTermEvent{true};  // reset while the termination notification runs
  Event FSuspender{true};  // run gate; reset = paused

  // --- Transcode counters and report state: the conversion thread alone.
  CFilePtr Fvstats_file;
  int Fnb_frames_dup = 0;
  int Fdup_warning = 1000;
  int Fnb_frames_drop = 0;
  std::array<std::int64_t, 2> Fdecode_error_stat{};  // successful, failed decodes
  int Fnb_output_dumped = 0;
  std::int64_t Fcopy_ts_first_pts = AV_NOPTS_VALUE;
  int Fwant_sdp = 1;
  std::vector<std::uint8_t> Fsubtitle_out;  // 1 MiB, allocated on first use
  std::int64_t Flast_time = -1;
  int Ffirst_report = 1;
  std::array<int, 52> Fqp_histogram{};
  bool FShowDupOrDrop = false;

  // --- Codec bookkeeping: the lists hold their own (process-wide) lock.
  TOpenCodecList<TOutputStream> FEncoderList;
  TOpenCodecList<TInputStream> FDecoderList;

  // --- Run results: the conversion thread while it runs, the set-up
  // thread otherwise.
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  bool FFatalException = false;
  std::string FFatalMessage;

  // --- Hooks and audio preview: the conversion thread alone, except the
  // atomic switches, which any thread may set.
  std::vector<std::uint8_t> FInputPictureBuf;  // grows, never shrinks
  TFormatConverter FInputVideoHook;
  std::vector<std::uint8_t> FOutputPictureBuf;
  std::atomic<TPostHooks> FPostHooks{0};
  std::atomic<bool> FPostHooksChanged{false};
  std::atomic<bool> FPreviewAudio{false};
  std::atomic<int> FWaveCanWrite{0};
  TCircularBuffer FWaveBuffer;
  TWavePlayer FWavePlayer;
  std::vector<std::uint8_t> FResampledBuffer;
  TAudioParam FAudioParam;
  TAudioParam FDesireAudioParam;

  // --- Preview state: any thread, holding FHookLock (a change of the
  // post-hook set takes it too).
  CriticalSection FHookLock;
  TPostHookContext FOutputVideoHook GUARDED_BY(FHookLock);

  // --- Events: assigned on the set-up thread, called on the conversion
  // thread.
  TFFAudioHookEvent FOnInputAudioHook;
  TFFAudioHookEvent FOnOutputAudioHook;
  TFFVideoHookEvent FOnInputVideoHook;
  TFFVideoHookEvent FOnOutputVideoHook;
  TFFFrameHookEvent FOnInputFrameHook;
  TFFFrameHookEvent FOnOutputFrameHook;
  TFFPreviewBitmapEvent FOnPreviewBitmap;
  TFFProgressEvent FOnProgress;
  TNotifyEvent FOnTerminate;
  TNotifyEvent FOnDestroy;

 protected:
  void SetHookBitsPixel(int bits) override;

 private:
  // Closes an output's file and deletes it when it was left empty.
  void CloseOutputFile(TOutputFile& of);
};

}  // namespace steadify
