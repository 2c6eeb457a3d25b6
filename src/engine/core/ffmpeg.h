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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/events.h"
#include "engine/filters/filter_failure.h"
#include "engine/run/frame_slots.h"
#include "engine/core/ffmpeg_opt.h"
#include "engine/core/open_codec_list.h"
#include "engine/hooks/preview.h"
#include "engine/hooks/preview_ring.h"
#include "engine/control/progress_snapshot.h"
#include "engine/core/records.h"
#include "engine/control/run_gate.h"
#include "runtime/sync.h"
#include "runtime/thread_util.h"

namespace steadify {

class TConvertThread;
class TDoTerminateThread;

// The outcome of a step whose caller reports the failure later (after lines
// that belong before it): code >= 0 on success, else the negative code and
// the text that explains it, neither logged nor recorded yet.
struct [[nodiscard]] TStepResult {
  int code = 0;
  std::string error;
};

// Settings an owner may change on an engine at any time, from any thread;
// a field left empty keeps the engine's value. Each takes effect at its next
// use, in a running conversion too.
struct TEngineSettings {
  std::optional<std::int64_t> ReportInterval{};   // µs between progress reports
  std::optional<std::int64_t> PreviewInterval{};  // µs between previewed pictures
  std::optional<int> ReadTimeout{};               // ms a blocking read may take
  std::optional<int> WriteTimeout{};              // ms a blocking write may take
  std::optional<bool> PreviewAudio{};             // play the encoded audio
};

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
  // run, read by any thread. Atomics and events (thread-safe objects), so
  // no lock guards them.
  struct TStatus {
    std::atomic<ThreadId> FThreadID{0};
    std::atomic<bool> FConverting{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    Event FStopEvent{true};     // reset while a conversion runs
    Event FTermEvent{true};     // reset while the termination notification runs
    TRunGate FSuspender{true};  // run gate; reset = paused
  };
  TStatus FStatus;

  // --- Transcode counters and report state: the conversion thread alone
  // (no lock needed).
  struct TCounters {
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
  };
  TCounters FCount;

  // The monotonic wall clock of the reports in microseconds (Now());
  // nullptr means av_gettime_relative. Before a run only.
  void SetClock(std::function<std::int64_t()> clock) { FReport.FClock = std::move(clock); }
  std::int64_t Now() const;
  // One progress report: the status line, the -progress block and
  // FOnProgress. Periodic reports (is_last false) wait until every output
  // header is written and then come at most every FReportInterval; the last
  // one always comes, closes the -progress target and logs the final
  // statistics. timer_start and cur_time are Now() values.
  void ReportProgress(bool is_last, std::int64_t timer_start, std::int64_t cur_time);
  // The numbers of one report, read once. Keeps the -qphist histogram and
  // the -copyts origin of the times; the last report also counts the
  // pictures still held back as dropped.
  TProgressSnapshot TakeProgressSnapshot(bool is_last, std::int64_t timer_start, std::int64_t cur_time);
  // The report items of the first video stream with a picture.
  TProgressVideo MainVideoItems(const TOutputStream& ost, float q, int frame_number, bool is_last);
  // The bytes per media type, the muxing overhead against total_size, the
  // per-file packet and frame counts and the decoding totals, logged.
  void ReportFinalStats(std::int64_t total_size);

  // --- Codec bookkeeping: the lists hold their own (process-wide) lock,
  // so they need no other.
  struct TOpenCodecs {
    TOpenCodecList<TOutputStream> FEncoderList;
    TOpenCodecList<TInputStream> FDecoderList;
  };
  TOpenCodecs FCodecs;

  // --- Run results: the conversion thread while it runs, the set-up
  // thread otherwise (the start and the join of the thread hand them over,
  // so no lock guards them).
  struct TRunResults {
    bool FTranscodeInitialized = false;
    bool FTranscodeCleanuped = false;
    bool FFatalException = false;
    std::string FFatalMessage;
  };
  TRunResults FResults;

  // --- Run control. StartConvert, Stop, StopTask, Pause, Resume, Step and
  // SetRateEmulation may be called from any thread while a conversion runs
  // (normally the main thread). Never destroy the engine from inside its own
  // run (an event handler on the thread that runs the conversion).

  // Starts a conversion: on a thread of its own at APriority (returns at
  // once) or on the caller's thread (returns after the run, priority
  // untouched). Does nothing while converting or once terminated. A task
  // without output is torn down and terminated on the caller's thread with
  // FFatalMessage "At least one output file must be specified" before this
  // returns. FOnTerminate is called once per run on the thread that ends it.
  void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // Asks the run to stop (it still flushes and writes the trailers) and with
  // AWaitForStop waits until it ended and its thread was joined. A waiting
  // Stop on the main thread serves queued main-thread calls and the message
  // pump every 20 ms. It returns without waiting when the wait could never
  // end: called on the thread running the conversion, or on the main thread
  // while that very thread executes a main-thread call of the conversion.
  void Stop(bool AWaitForStop);
  // Stop for a converting task; a task that never started reports its
  // termination from a thread of the engine (waited for with AWaitForStop).
  void StopTask(bool AWaitForStop);
  // Pause: running (not stepping) -> paused. Resume: paused or stepping ->
  // running. Step: one more encoded video frame, then the run stands still
  // again; each call grants exactly one frame. Ignored before a start.
  void Pause();
  void Resume();
  void Step();
  // Switches real-time reading of every input; while a run goes on the
  // switch is made by the conversion thread at its next step.
  void SetRateEmulation(int AValue);
  // One-time preparation of the run (transcode_init); false with the reason
  // in LastError(). Thread that runs the conversion (or the set-up thread).
  bool PrepareTranscode();
  // The read-only view of the last run.
  bool Converting() const { return FStatus.FConverting; }
  ThreadId ThreadID() const { return FStatus.FThreadID; }
  bool Finished() const { return FStatus.FFinished; }
  bool Terminated() const { return FStatus.FTerminated; }
  // Valid once the run terminated (after FOnTerminate, Stop(true) or a
  // caller's-thread StartConvert returned).
  bool FatalException() const { return FResults.FFatalException; }
  const std::string& FatalMessage() const { return FResults.FFatalMessage; }
  // Whether no run is going on, waiting up to timeout for the running one
  // to end. Any thread.
  bool WaitForStop(std::chrono::milliseconds timeout) { return FStatus.FStopEvent.WaitFor(timeout); }

  // --- The owner's settings and events.
  // Stores the given settings (TEngineSettings). Any thread.
  void ApplySettings(const TEngineSettings& settings);
  // The settings in force, every field given. Any thread.
  TEngineSettings Settings() const;
  // The post-hook set now in force. Any thread.
  TPostHooks PostHooks() const { return FHooks.FPostHooks; }
  // Applies a pixel layout (checked by the caller with
  // TFormatConverter::ValidBitsPixel) to the picture converters of the input
  // and output video hooks. Set-up thread, while no conversion runs.
  void SetHookBitsPixel(int bits) override;
  // Event setters: the set-up thread, while no conversion runs (the status
  // line: before the run starts).
  void SetOnInputAudioHook(TFFAudioHookEvent event) { FEvents.FOnInputAudioHook = std::move(event); }
  void SetOnOutputAudioHook(TFFAudioHookEvent event) { FEvents.FOnOutputAudioHook = std::move(event); }
  void SetOnInputVideoHook(TFFVideoHookEvent event) { FEvents.FOnInputVideoHook = std::move(event); }
  void SetOnOutputVideoHook(TFFVideoHookEvent event) { FEvents.FOnOutputVideoHook = std::move(event); }
  void SetOnInputFrameHook(TFFFrameHookEvent event) { FEvents.FOnInputFrameHook = std::move(event); }
  void SetOnOutputFrameHook(TFFFrameHookEvent event) { FEvents.FOnOutputFrameHook = std::move(event); }
  void SetOnPreviewBitmap(TFFPreviewBitmapEvent event) { FEvents.FOnPreviewBitmap = std::move(event); }
  void SetOnProgress(TFFProgressEvent event) { FEvents.FOnProgress = std::move(event); }
  void SetOnTerminate(TNotifyEvent event) { FEvents.FOnTerminate = std::move(event); }
  void SetOnDestroy(TNotifyEvent event) { FEvents.FOnDestroy = std::move(event); }
  void SetOnStatusLine(std::function<void(const std::string& line, bool is_last)> event) {
    FEvents.FOnStatusLine = std::move(event);
  }
  // Forgets every event handler (FOnBeforeFindStreamInfo included). Not
  // while a conversion runs.
  void ClearEvents();
  // Calls the FOnDestroy handler, if any, after forgetting it, so that the
  // destructor does not call it again. Lets the handler's exception through.
  void NotifyDestroy();

  // --- Hooks and audio preview: the conversion thread alone, except the
  // atomic switches, which any thread may set, and the wave buffer, which
  // holds its own lock; so no lock of the engine guards them.
  struct THooks {
    TFormatConverter FInputVideoHook;
    // The picture the output hooks change and the encoder then takes; a
    // private copy, so that the filtered frame (still referenced by other
    // branches and kept for duplicates) is left as it is.
    AVFramePtr FOutputHookFrame;
    std::atomic<TPostHooks> FPostHooks{0};
    std::atomic<bool> FPostHooksChanged{false};
    std::atomic<bool> FPreviewAudio{false};
    std::atomic<int> FWaveCanWrite{0};  // callbacks since the buffer was last low
    TCircularBuffer FWaveBuffer;        // written here, read by FillPreviewAudio
    std::vector<std::uint8_t> FResampledBuffer;
    TAudioParam FAudioParam;
    TAudioParam FDesireAudioParam;
  };
  THooks FHooks;

  // Installs the preview window maker and the sound output (subsystems of
  // their own; none by default). Set-up thread, before a run.
  void SetPreviewerFactory(TPreviewerFactory factory) { FPreviewOut.FPreviewerFactory = std::move(factory); }
  void SetWavePlayer(std::unique_ptr<TWavePlayer> player) { FPreviewOut.FWavePlayer = std::move(player); }

  // --- Preview state: any thread, holding FHookLock.
  struct TPreviewState {
    CriticalSection FHookLock;
    TPostHookContext FOutputVideoHook GUARDED_BY(FHookLock);
  };
  TPreviewState FPreview;

  // Replaces the post-hook set and marks a change in FPostHooksChanged. Any
  // thread; it never waits for a picture being previewed (whose event may
  // wait for the calling thread). A window no longer wanted is freed by the
  // conversion thread at its next picture, or by the teardown.
  void SetPostHooks(TPostHooks hooks);

  // --- Preview steps of the conversion (the thread that runs it).
  // Whether do_video_out has a picture preview to serve.
  bool PreviewWanted() const;
  // Previews picture (encoded as frame_number, at pts_us): the bitmap event
  // when phBitmap is set and FOnPreviewBitmap assigned, else the preview
  // window for phPreview, each at most once per FPreviewInterval of Now().
  // converted: the output converter's bitmap already shows picture (valid
  // only while the set did not change since). A kind whose picture cannot be
  // converted or whose window cannot show it is removed from the set.
  // Holds FHookLock.
  void PaintPreviewFrame(const AVFrame* picture, bool converted, std::int64_t pts_us, int frame_number);
  // The audio preview of a frame that enc is about to encode: opens the
  // player on the first frame while FPreviewAudio is on, then queues the
  // frame as 16-bit samples in FWaveBuffer; closes the player once the
  // switch is off. A failure switches FPreviewAudio off. Without a player it
  // does nothing.
  void PreviewAudioFrame(const AVCodecContext* enc, const AVFrame* frame);
  // The frame's samples in the player's format (FDesireAudioParam): data
  // points at them (the frame's own plane or FResampledBuffer) until the
  // next call. The byte count, or a negative code (logged).
  [[nodiscard]] int ResampleForPreview(const AVFrame* frame, const std::uint8_t*& data);
  // Opens the player for rate and channels (1, 2, 4 or 6 played as they
  // are, others as 2) in 16-bit samples; false (logged) when it cannot.
  bool OpenPreviewPlayer(int rate, int channels);
  // The player's data callback (user = the engine): fills length bytes from
  // FWaveBuffer, waiting while it is empty; silence once the run is over or
  // stopped, the preview off, or the buffer ended and drained. Audio older
  // than eight callbacks is dropped. The player's thread.
  static void FillPreviewAudio(void* user, std::uint8_t* buffer, int length);
  // The end of the audio preview of a run: ends FWaveBuffer (a waiting
  // callback returns), closes the player, then drops what it left.
  void ClosePreviewAudio();
  // Pause and resume of the run: the player follows. Any thread.
  void PausePreviewPlayer();
  void ResumePreviewPlayer();

  // --- Events: assigned on the set-up thread while no conversion runs,
  // called on the conversion thread (the start of the thread hands them
  // over, so no lock guards them).
  struct TEvents {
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
    // Takes the status line in place of the log when assigned (a terminal
    // display): called with every line the report would log, and is_last
    // for the final one, on the thread that runs the loop.
    std::function<void(const std::string& line, bool is_last)> FOnStatusLine;
  };
  TEvents FEvents;

  // --- The conversion. Everything below runs on the thread that runs the
  // conversion; results are 0 or a negative library code unless stated, and
  // the unrecoverable conditions raise the engine error (FFmpegException).

  // One-time preparation once the files, streams and graphs exist: binds
  // single-input complex graphs to their source, opens every decoder,
  // initialises stream-copy and non-audio/video outputs, sets the program
  // discards, writes the header of stream-less muxers and logs the stream
  // mapping. A failure is logged and returned; the run must not start.
  [[nodiscard]] int transcode_init();
  // The whole conversion after transcode_init: the step loop until a stop
  // request, the end of every output or input, or a step error; then the end
  // of the run (FinishTranscode). Leaves early only through the engine error.
  void RunTranscode();
  // End-of-run decoder drain: every input stream whose file has not reached
  // its end gets its flush (ProcessInputPacket with no packet).
  void FlushDecoders();
  // Decodes (or, for stream-copy outputs, passes on) one packet of ist;
  // pkt == nullptr drains the decoder, and unless no_eof also ends the
  // stream's filter inputs. 1 while the decoder may give more, 0 once it
  // reached its end, or a negative code.
  [[nodiscard]] int ProcessInputPacket(TInputStream* ist, const AVPacket* pkt, bool no_eof);
  // Its steps. The stream's clock at its first packet (a reordering
  // decoder's delay before 0) and where the next one is expected.
  void StartInputStreamClock(TInputStream* ist, const AVPacket* pkt);
  // Feeds the stream's working packet to its decoder until it has no frame
  // ready (draining: one frame per call); eof_reached once it ended. False
  // for a stream type that cannot be decoded.
  bool DecodeInputPacket(TInputStream* ist, const AVPacket* pkt, bool& eof_reached);
  // One video decode and the expected times of the next packet and frame.
  [[nodiscard]] int DecodeVideoStep(TInputStream* ist, const AVPacket* pkt, bool repeating, bool& got_output,
                                    bool& decode_failed);
  // A failed decode is logged (and raised with -xerror); a failure of
  // what the frame was handed to is raised.
  void ReportDecodeError(const TInputStream* ist, int ret, bool decode_failed);
  // Without decoding: the expected time of the stream's next packet.
  void AdvanceCopiedStreamClock(TInputStream* ist, const AVPacket* pkt);
  // Run-time commands to the filters of the configured graphs: target is a
  // filter instance name or "all"; QueueFilterCommand runs it at time `time`
  // (seconds of the graph's timeline). Whether some graph took it.
  bool SendFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags);
  bool QueueFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                          double time);
  // A whole conversion on the calling thread (StartConvert without a
  // thread): the engine error is caught (FFatalException, FFatalMessage and
  // LastError() then say why), the run torn down and terminated. Whether the
  // run finished (FFinished); otherwise LastError() holds the reason.
  bool TranscodeSynchronously();

  // Steps of the input side and the loop.
  // Opens input stream ist_index's decoder when it is needed. A failure is
  // returned with its text for transcode_init to report after the stream
  // mapping; the engine error is raised for an experimental decoder and for
  // an option no decoder took (with HaltOnInvalidOption).
  TStepResult OpenDecoder(int ist_index);
  void LogStreamMapping();
  // Warns once per stream about a stream that appeared after the file was
  // opened (its packets are dropped).
  void ReportNewStream(int input_index, const AVPacket* pkt);
  // Whether some output stream still wants data; closes the streams of a
  // file whose stream reached its -frames limit.
  bool NeedMoreOutput();
  // The output stream that lags most (nullptr: none can be advanced now).
  TOutputStream* ChooseOutputStream();
  // One step: advance the chosen stream by one read or one filter request.
  // 0, AVERROR_EOF when no input is left, or a negative code.
  [[nodiscard]] int TranscodeStep();
  // Asks a configured graph for output; when it needs input, best is the
  // stream to read for it (nullptr: none readable now).
  [[nodiscard]] int PullFromFilterGraph(TFilterGraph* fg, TInputStream*& best);
  // Reads one packet of an input (rewinding a looped one at its end) and
  // hands it on. AVERROR(EAGAIN) when paced or at the end of the input.
  [[nodiscard]] int ProcessInputFile(int file_index);
  // Its steps. Before a -stream_loop rewind: true while a decoder of the
  // file still hands out a frame (one per step).
  bool DrainBeforeLoop(TInputFile* f);
  // The end of an input (ret: the failed read): reports a read error,
  // drains the decoders one frame per step (0 while one gives more), then
  // finishes the copied streams and marks the file ended (AVERROR(EAGAIN)).
  [[nodiscard]] int EndInputFile(TInputFile* f, int ret);
  // The -debug_ts line of a packet before or after its corrections.
  void LogDemuxedPacket(const TInputFile* f, const TInputStream* ist, const AVPacket* pkt, bool corrected);
  // One read; AVERROR(EAGAIN) while real-time pacing holds it back. pkt is
  // the file's packet.
  [[nodiscard]] int ReadInputPacket(TInputFile* f, AVPacket*& pkt);
  // Seeks back to the start for the next -stream_loop pass and adds the
  // length of the pass to the file's duration.
  [[nodiscard]] int RewindInputFile(TInputFile* f, AVFormatContext* is);
  // Start-time, wrap, offset, scale, loop and discontinuity corrections of
  // a packet just read.
  void CorrectPacketTimestamps(TInputFile* f, TInputStream* ist, AVPacket* pkt);
  // Its steps: a stream's first timestamps wrapped before the file's start
  // (and the file's start held down by an unread stream); the stream's side
  // data on its first packet; a jump between the streams of a file (no
  // stream time expected yet); a jump against the stream's expected time
  // (moves the file's offset when the format announces discontinuities,
  // else drops the timestamp).
  void CorrectTimestampWrap(TInputFile* f, TInputStream* ist, AVPacket* pkt);
  void AddStreamSideData(const TInputStream* ist, AVPacket* pkt);
  void CorrectInterStreamJump(TInputFile* f, const TInputStream* ist, AVPacket* pkt);
  void CorrectTimestampJump(TInputFile* f, const TInputStream* ist, AVPacket* pkt, bool ts_discont);
  [[nodiscard]] int DecodeVideoPacket(TInputStream* ist, AVPacket* pkt, bool& got_output, std::int64_t& duration_pts,
                                      bool eof, bool& decode_failed);
  [[nodiscard]] int DecodeAudioPacket(TInputStream* ist, AVPacket* pkt, bool& got_output, bool& decode_failed);
  // Input-side picture hooks on a decoded picture: the frame hook, then the
  // video hook in its bitmap form. They work on the frame's own planes,
  // made writable first so that no picture the decoder still keeps is
  // touched.
  void pre_process_video_frame(TInputStream* ist, AVFrame* frame);
  // The bitmap form of a video hook on picture (writable planes): convert to
  // the converter's bitmap, call event, write an updated bitmap back. A
  // failed conversion or AStopHook clears event. Whether the converter now
  // holds the picture as a bitmap.
  bool RunVideoHookBitmap(TFormatConverter& converter, TFFVideoHookEvent& event, AVFrame* picture,
                          int frame_number, std::int64_t pts);
  // An audio hook on a frame made writable first; pts in µs.
  void RunAudioHook(const TFFAudioHookEvent& event, AVFrame* frame, std::int64_t pts, int sample_rate, int channels,
                    AVSampleFormat sample_fmt);
  // Decodes one subtitle packet (pkt empty: the end of the stream) and hands
  // the subtitle to the canvas (or its queue) and the subtitle encoders. With
  // fix_sub_duration each subtitle leaves one packet late, its display cut at
  // the next one's start (dropped when cut to nothing); the end of the stream
  // lets the last one go as it is.
  [[nodiscard]] int DecodeSubtitlePacket(TInputStream* ist, AVPacket* pkt, bool& got_output, bool& decode_failed);
  // Subtitles as video: ist's canvas (sub2video.frame, made by the graph
  // configuration) is redrawn for each subtitle and pushed into its graph
  // inputs as often as the graphs may wait for it.
  // A blank (fully transparent) RGB32 canvas of the decoder's size, or the
  // canvas size when the decoder has none.
  [[nodiscard]] int ClearSubtitleCanvas(TInputStream* ist);
  // Paints a bitmap rectangle through its palette onto the canvas plane;
  // text rectangles and rectangles that do not fit are skipped with a warning.
  void DrawSubtitleRect(std::uint8_t* plane, int linesize, int w, int h, const AVSubtitleRect* rect);
  // Pushes the canvas (it keeps its pixels) with pts into every graph input
  // of ist that has a buffer source.
  void PushSubtitleCanvas(TInputStream* ist, std::int64_t pts);
  // For every packet read from ist's file (pts in ist's time base; unknown
  // does nothing): re-pushes the canvases of the file's other subtitle
  // streams whose graphs wait for them, blanking a canvas whose subtitle
  // has ended.
  void SubtitleCanvasHeartbeat(TInputStream* ist, std::int64_t pts);
  // At the end of ist: a last blank canvas when a subtitle is still shown,
  // then the end of stream on every configured graph input of ist.
  void FlushSubtitleCanvas(TInputStream* ist);
  // Encodes sub for the subtitle output ost (DVB: a second, clearing packet
  // at the display end) through the 1 MiB buffer Fsubtitle_out. sub is only
  // read. Raises on an encoder failure.
  void EncodeSubtitle(TOutputFile* of, TOutputStream* ost, const AVSubtitle* sub);
  // Decoding statistics, and the report of a corrupt decoded frame.
  void CheckDecodeResult(TInputStream* ist, bool got_output, int ret, const char* kind);
  // Hands a decoded frame to every graph input of ist (the last one takes
  // the frame's reference).
  [[nodiscard]] int SendFrameToFilters(TInputStream* ist, AVFrame* frame);
  // One graph input: queues the frame while the graph cannot be configured,
  // rebuilds the graph when the frame's parameters changed.
  [[nodiscard]] int PushFrameToFilterInput(TInputFilter* ifilter, AVFrame* frame);
  [[nodiscard]] int CloseFilterInput(TInputFilter* ifilter, std::int64_t pts);
  [[nodiscard]] int SendEofToFilters(TInputStream* ist);
  // A call into fg's filters failed with code: records its cause as the user
  // reads it (FilterFailureText: the filter and its own error line) in
  // FFilterFailure and returns code. Whoever ends the run with it logs it.
  int FilterFailure(TFilterCallCapture& capture, const TFilterGraph* fg, const std::string& what, int code);
  // "Error while filtering stream #%d:%d".
  static std::string FilteringWhat(const TInputStream* ist);
  // The recorded cause (cleared), or fallback when there is none.
  std::string TakeFilterFailure(const std::string& fallback);
  // The cause of the last failed call into the filters, for the error that
  // ends the run: raised by the decoding step that fed the filters, or the
  // loop's failure. The library's code alone would say only "No space left
  // on device", and the step's own text would blame the decoder.
  std::string FFilterFailure;

  // --- The output side of the conversion (defined with the encoding and
  // packet-output code).

  // Initialises ost once (encoder or stream copy, bitstream filter) and
  // writes its file's header when every stream of it is ready; frame is the
  // first filtered frame or nullptr. 0, or a negative code with the failure
  // recorded ("Error initializing output stream %d:%d -- <cause>", logged
  // at llError).
  [[nodiscard]] int EnsureOutputStreamInitialized(TOutputStream* ost, AVFrame* frame);
  // The same for a step of the run that cannot go on without ost: the
  // recorded failure is then raised as the engine error.
  void EnsureOutputStreamInitializedOrRaise(TOutputStream* ost, AVFrame* frame);
  // Writes of's header once every stream is initialised, then the packets
  // that waited for it. 0 also when it still waits.
  [[nodiscard]] int WriteHeaderIfReady(TOutputFile* of, int file_index);
  // Takes every available frame from every configured sink and encodes it;
  // flush also ends the video frame-rate conversion of an ended sink.
  [[nodiscard]] int DrainFilterOutputs(bool flush);
  // Copies one packet of ist to the stream-copy output ost; nullptr flushes
  // ost's bitstream filter.
  void StreamCopyPacket(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt);
  // Whether the current packet of ist may go to ost now.
  [[nodiscard]] bool CheckOutputConstraints(const TInputStream* ist, const TOutputStream* ost);
  // No more encoding for ost (with -shortest its file's length is cut there).
  void CloseOutputStream(TOutputStream* ost);
  // No more encoding nor muxing for ost (with -shortest, for its whole file).
  void FinishOutputStream(TOutputStream* ost);
  // The end of the run after the loop: decoder drain (FlushDecoders),
  // encoder flush, trailers, codec release, FFinished. loop_result is 0 when
  // the loop ended normally, else the code of the step that failed (its
  // message in LastError()): such a run never counts as finished.
  void FinishTranscode(int loop_result);
  // Fails the run (as a failed write: FWriteError, LastError(), streams
  // wound down) for each local output file no longer reachable by its name,
  // as when it or its folder was removed or renamed: what was written is
  // lost. Reported once per file.
  void CheckOutputsInPlace();

  // Steps of the output side. InitOutputStream and its steps return 0, or a
  // negative code with the stream's failure recorded by FailOutputStream (a
  // cause that has a line of its own is logged before it).
  // Opens the encoder (from the graph output and, for video, the first
  // frame) or prepares stream copy, then disposition, bitstream filter and
  // the file header when the file's last stream got ready.
  [[nodiscard]] int InitOutputStream(TOutputStream* ost, AVFrame* frame);
  // "Error initializing output stream %d:%d -- <cause>": the last error, logged
  // at llError; returns code.
  [[nodiscard]] int FailOutputStream(const TOutputStream* ost, int code, const std::string& cause);
  // The encoder's settings before it opens: encoder tag, disposition, frame
  // rate, then those of its media type from the graph's sink (and frame).
  [[nodiscard]] int SetupEncoder(TOutputStream* ost, AVFrame* frame);
  // Its steps. An encoded stream keeps its source's disposition; without a
  // source, the file's only audio or video stream is its default.
  void SetEncodedDisposition(TOutputStream* ost);
  // Video: the graph's frame rate, else the source's, else 25 fps (with a
  // warning); bounded by -fpsmax, fitted to the encoder's list.
  void ChooseOutputFrameRate(TOutputStream* ost);
  // Sample format, rate, layout and time base from the sink.
  [[nodiscard]] int SetupAudioEncoder(TOutputStream* ost);
  // Time base, size, aspect ratio, format, colour properties (from frame),
  // field order and forced key frames.
  [[nodiscard]] int SetupVideoEncoder(TOutputStream* ost, AVFrame* frame);
  // -top, or the first frame's own field order (which -top may override).
  void SetEncoderFieldOrder(TOutputStream* ost, AVFrame* frame);
  // -force_key_frames: a parsed "expr:" expression or the list of times.
  [[nodiscard]] int PrepareForcedKeyFrames(TOutputStream* ost);
  AVRational ChooseEncoderTimeBase(TOutputStream* ost, AVRational default_tb);
  void SetEncoderTag(TOutputFile* of, TOutputStream* ost);
  // Fills ost->forced_kf_pts (sorted, encoder time base) from a
  // -force_key_frames list of times and "chapters[+offset]" items. Raises.
  void ParseForcedKeyFrames(const std::string& text, TOutputStream* ost, AVCodecContext* enc);
  // Opens the set-up encoder: the source's subtitle header, option defaults,
  // the subtitle-kind check, then avcodec_open2 (an experimental encoder
  // raises); the audio sink's frame size follows the encoder's.
  [[nodiscard]] int OpenOutputEncoder(TOutputStream* ost);
  [[nodiscard]] int CopySubtitleHeader(TOutputStream* ost);
  // "threads" (1 for mjpeg, else auto) and an audio bit rate when none is given.
  void SetEncoderOptionDefaults(TOutputStream* ost);
  // Subtitles convert only text to text or bitmap to bitmap.
  [[nodiscard]] int CheckSubtitleConversion(TOutputStream* ost);
  // The opened encoder's parameters and side data (and the source's, the
  // display matrix made upright) to the stream, its time base and duration.
  // Raises when the parameters cannot be taken.
  [[nodiscard]] int CopyEncoderParametersToStream(TOutputStream* ost);
  // Stream copy: codec parameters (with the tag the muxer accepts), timing,
  // disposition and side data, then what the media type allows.
  [[nodiscard]] int SetupStreamCopy(TOutputStream* ost);
  // Its steps. A refusal's cause is logged at llFatal before the failure.
  [[nodiscard]] int RefuseStreamCopy(const TOutputStream* ost, int code, const std::string& cause);
  [[nodiscard]] int CopyCodecParameters(TOutputStream* ost, const TInputStream* ist);
  [[nodiscard]] int CopyStreamTiming(TOutputStream* ost, const TInputStream* ist);
  [[nodiscard]] int CopyStreamSideData(TOutputStream* ost, const TInputStream* ist);
  // Refuses options that need decoded frames; MP3/AC3 block alignment,
  // video aspect ratio and frame rates.
  [[nodiscard]] int FitCopiedStreamToType(TOutputStream* ost, const TInputStream* ist);
  void SetCopiedAspectRatio(TOutputStream* ost, const TInputStream* ist);
  // -disposition over the stream's disposition.
  [[nodiscard]] int ApplyOutputDisposition(TOutputStream* ost);
  [[nodiscard]] int InitBitstreamFilter(TOutputStream* ost);
  void WriteSdp();
  // Sets frame->pts in the encoder time base and returns the precise value.
  double FramePtsToEncoderTimeBase(TOutputFile* of, TOutputStream* ost, AVFrame* frame);
  // Frame-rate conversion (drops, duplicates) and encoding of one filtered
  // picture; nullptr emits the copies still owed at the end. Raises.
  void do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture);
  // The length of next_picture in encoder ticks (0 unknown): the graph's
  // frame rate, -r, or without filters the picture's own duration.
  double VideoFrameDuration(const TOutputStream* ost, const TInputStream* ist, const AVFrame* next_picture) const;
  // Logs and counts the plan's drops and duplicates and moves the stream's
  // slot history on. False when nothing is to be encoded for this call.
  bool ApplyFrameSlotPlan(TOutputStream* ost, const TFrameSlotPlan& plan);
  // Whether picture (pts in the encoder time base) is to be a key frame by
  // -force_key_frames; first_copy: the first of its copies in this call.
  bool IsForcedKeyFrame(TOutputStream* ost, const AVFrame* picture, bool first_copy);
  // Hooks, preview, encoder and muxer for one output picture; advances the
  // output slot and the frame count. Raises.
  void EncodeVideoPicture(TOutputFile* of, TOutputStream* ost, AVFrame* in_picture, bool first_copy);
  // Every packet the video encoder has ready, to the muxer; the size of the
  // last one (0: none).
  int ReceiveVideoPackets(TOutputFile* of, TOutputStream* ost);
  void EncodeAudioFrame(TOutputFile* of, TOutputStream* ost, AVFrame* frame);
  // Output-side video hook (bitmap form), then the output frame hook, on a
  // private writable copy of picture (FOutputHookFrame), which is returned
  // for the encoder; picture itself when the copy cannot be made. converted
  // tells whether the output converter holds the picture as a bitmap.
  AVFrame* RunOutputVideoHooks(AVFrame* picture, int frame_number, std::int64_t pts_us, bool& converted);
  // Drains every encoder at the end of the run. Raises.
  void FlushEncoders();
  void WriteVideoStats(TOutputStream* ost, int frame_size);
  // The packet path: bitstream filter, then WritePacket (queue until the
  // header, timestamp repair, interleaved write). pkt is in mux_timebase;
  // its contents are consumed.
  void SendPacketToMuxer(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, bool eof);
  void WritePacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, bool unqueue);
  // Its steps. Keeps pkt's contents for after the file's header (bounded
  // by -max_muxing_queue_size beyond the data threshold). Raises.
  void QueuePacketBeforeHeader(TOutputStream* ost, AVPacket* pkt);
  // The encoder's quality, picture type and errors of a video packet; a
  // constant frame rate sets its duration.
  void TakeVideoPacketStats(TOutputStream* ost, AVPacket* pkt);
  // A DTS after the PTS, or not after the stream's last one, is replaced
  // (raised with -xerror). pkt is in the stream's time base.
  void RepairMuxTimestamps(TOutputFile* of, const TOutputStream* ost, AVPacket* pkt);
  // A failed interleaved write: logged, kept as the run's failure, and the
  // stream's outputs closed.
  void ReportWriteFailure(TOutputFile* of, TOutputStream* ost, int ret);
  // False, and ost closed, once the output's -t is reached.
  bool CheckRecordingTime(TOutputStream* ost);
  void CloseAllOutputStreams(TOutputStream* ost, TOstFinished this_stream, TOstFinished others);
  // The first failed interleaved write of the run (0: none): the run ends
  // as failed with its message.
  int FWriteError = 0;
  // The first input that ended on a read error instead of its end (0:
  // none): the run ends as failed with its message.
  int FReadError = 0;
  // The first cause of the run's failure: a read or write error or the
  // loop's failed step (the trailers' come later). Raised at the end of the run.
  std::string FRunFailure;
  // Keeps text as the run's failure unless an earlier one was kept.
  void KeepRunFailure(const std::string& text);

 protected:
  // --- Progress report: the thread that runs the loop alone (no lock
  // needed); FClock is set before a run only.
  struct TReportClock {
    // The monotonic wall clock of the reports in microseconds; nullptr means
    // av_gettime_relative.
    std::function<std::int64_t()> FClock;
    std::int64_t FTimerStart = 0;      // Now() when the loop started
    std::int64_t FLastPlaceCheck = 0;  // Now() of the last CheckOutputsInPlace in the loop
  };
  TReportClock FReport;

  // --- Preview window and sound output (subsystem of their own): installed
  // on the set-up thread before a run (the start of the thread hands them
  // over, so no lock guards them); none by default.
  struct TPreviewOutput {
    TPreviewerFactory FPreviewerFactory;
    std::unique_ptr<TWavePlayer> FWavePlayer;
  };
  TPreviewOutput FPreviewOut;

  void UpdateSubtitleCanvas(TInputStream* ist, std::int64_t heartbeat_pts, AVSubtitle* sub) override;

 private:
  friend class TConvertThread;
  friend class TDoTerminateThread;

  // A decoded subtitle leaves the decoder: to the canvas (or the queue that
  // waits for the graph) and to the subtitle encoders.
  void OutputSubtitle(TInputStream* ist, AVSubtitlePtr sub);

  // Closes an output's file (CloseOutputIO) and frees its muxer context.
  void CloseOutputFile(TOutputFile& of);

  // The run body: preparation and loop with the error capture, then the
  // teardown steps and NotifyTerminated, each with its own capture.
  void RunConversion();
  void NotifyTerminated();
  // Logs an exception that ended a step of the run and records it as the
  // run's fatal message.
  void CaptureFatal(const char* message);
  // Waits for ev in 20 ms slices, serving queued main-thread calls and the
  // message pump when on the main thread.
  void WaitServingMainThread(Event& ev);
  // Whether waiting for the run's end can end (see Stop).
  bool MayWaitForRun() const;
  // Conversion thread, at every step: a pending SetRateEmulation.
  void ServeRateEmulationRequest();
  void ApplyRateEmulation(int AValue);
  // The single-step pause point after each encoded video frame.
  void StepFrameEncoded();

  // The thread holders: taken by Stop, StopTask, StartConvert and the
  // destructor, on any thread.
  Mutex FThreadLock;
  std::unique_ptr<TConvertThread> FConvertThread GUARDED_BY(FThreadLock);   // joined by Stop(true) and the destructor
  std::unique_ptr<TDoTerminateThread> FTermThread GUARDED_BY(FThreadLock);  // StopTask of a never-started task
  static constexpr int kNoRateRequest = -1;
  std::atomic<int> FRateEmuRequest{kNoRateRequest};
};

}  // namespace steadify
