// The transcoding engine of one task: the option half (ffmpeg_opt.h) plus
// the transcode counters, the open-codec bookkeeping, the run-control state,
// the hook and preview state and the events.
//
// Threads: as for TCustomFFmpegOpt. The run-control fields marked atomic and
// the three events are used across threads; FHookLock guards the preview
// state (post-hook set and previewer). The teardown runs on the thread that
// ends the run and once more from the destructor, never concurrently.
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
  // Calls FOnDestroy, then tears down what is left (CleanupEngine).
  ~TCustomFFmpeg() override;

  std::string ClassName() const override { return "TCustomFFmpeg"; }

  // Empties both open-codec lists (the encoders' two-pass input buffers
  // freed, the decoders closed), closes the two-pass log files and frees the
  // per-stream option state; sets FTranscodeCleanuped. Conversion thread.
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

  // --- Transcode counters and report state (conversion thread).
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

  // --- Codec bookkeeping and run control.
  TOpenCodecList<TOutputStream> FEncoderList;
  TOpenCodecList<TInputStream> FDecoderList;
  std::atomic<ThreadId> FThreadID{0};
  Event FStopEvent{true};  // reset while a conversion runs
  Event FTermEvent{true};  // reset while the termination notification runs
  Event FSuspender{true};  // run gate; reset = paused
  std::atomic<int> FSuspended{-1};  // 1 paused, 0 running, -1 never started
  std::atomic<int> FStep{-1};       // 1 single-stepping, 0 not, -1 never started
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  std::atomic<std::int64_t> FPauseTime{0};       // µs
  std::atomic<std::int64_t> FTotalPauseTime{0};  // µs
  bool FFatalException = false;
  std::string FFatalMessage;

  // --- Hooks, preview and audio preview.
  std::vector<std::uint8_t> FInputPictureBuf;  // grows, never shrinks
  TFormatConverter FInputVideoHook;
  std::vector<std::uint8_t> FOutputPictureBuf;
  TPostHookContext FOutputVideoHook;
  std::atomic<TPostHooks> FPostHooks{0};
  std::atomic<bool> FPostHooksChanged{false};
  CriticalSection FHookLock;  // guards FPostHooks changes and the previewer
  std::atomic<bool> FPreviewAudio{false};
  std::atomic<int> FWaveCanWrite{0};
  TCircularBuffer FWaveBuffer;
  TWavePlayer FWavePlayer;
  std::vector<std::uint8_t> FResampledBuffer;
  TAudioParam FAudioParam;
  TAudioParam FDesireAudioParam;
  std::atomic<std::int64_t> FPreviewInterval{100000};  // µs

  // --- Events (called on the conversion thread).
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
