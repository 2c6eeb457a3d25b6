// The option-holding half of a transcoding engine: the values of the global
// options, the record arrays of one task, the option table with its
// handlers, and the I/O watchdog.
//
// Threads: the set-up thread (the component's calls) parses options and opens
// files; while a conversion runs, only its thread touches the records and
// the plain fields. The run-control fields (one group, all atomic) may be
// written by any thread at any time. Each group of fields below says which
// threads may touch it.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/av_holders.h"
#include "engine/core/events.h"
#include "engine/options/options_context.h"
#include "engine/core/records.h"
#include "options/ffmpeg_exception.h"
#include "options/option_host.h"
#include "runtime/log_sender.h"
#include "runtime/logger.h"

namespace steadify {

// Rows of the option table (the closing row not counted).
inline constexpr int kOptionCount = 195;

class TCustomFFmpegOpt : public OptionHost, public LogSender {
 public:
  TCustomFFmpegOpt();
  ~TCustomFFmpegOpt() override;

  std::string ClassName() const override { return "TCustomFFmpegOpt"; }

  // The engine's option table: kOptionCount rows and the closing row, in
  // table order. Static data, the same for every engine; any thread.
  static std::span<const TOptionDef> OptionDefs();

  // OptionHost
  std::span<const TOptionDef> OptionTable() const override { return OptionDefs(); }
  const LogSender* OptionReporter() const override { return this; }
  // Resets o to the defaults and readies the parse context for one file;
  // o.g then points at the parse context's file group.
  void InitOptionsContext(TOptionsContext& o);
  // Releases everything o holds and the parse context's groups.
  void FreeOptionsContext(TOptionsContext& o);

  // The whole contents of a file or URL, read through this engine's read
  // watchdog; nullopt (with an error logged) when it cannot be read.
  std::optional<std::string> ReadFileText(const std::string& FileName);
  // The leftover check after a codec or container was opened with opts: the
  // first key it did not take gives "Option %s not found." (the engine error
  // with HaltOnInvalidOption, else only LastError()).
  void CheckLeftoverOptions(const AVDictionary* opts);

  // Finput_streams[ost.source_index], or nullptr for a stream fed by a
  // complex filter graph alone.
  TInputStream* GetSourceStream(const TOutputStream& ost) const;

  // The I/O interrupt callbacks (opaque = the engine): 1 aborts the pending
  // library call. The read callback aborts at once on a stop request; both
  // abort a call that has run longer than its timeout (FLastRead/FLastWrite
  // stamped before each blocking call, INT64_MAX = not watched, 0 = cancel).
  // Called on whatever thread does the I/O; they never throw.
  [[nodiscard]] static int ReadInterruptCallback(void* opaque) noexcept;
  [[nodiscard]] static int WriteInterruptCallback(void* opaque) noexcept;

  // Logs text at level with this engine as reporter, for code that must not
  // throw (destructors, the teardown, the library's callbacks): an exception
  // of the log handler is dropped.
  void NoteNoThrow(TLogLevel level, const char* text) const noexcept;

  // Runs `open`, the library call that opens url, the FIFO-aware way
  // (engine/files/fifo_io.h): a local FIFO is opened only once its other end is
  // there, and its reads (writes) then stay within reach of the watchdog.
  // The wait ends on a stop request (AVERROR_EXIT) or when the read (write)
  // watchdog expires, with "Nobody writes to the FIFO %s" ("Nobody reads
  // the FIFO %s") logged at llError and AVERROR(ETIMEDOUT) returned. The
  // caller stamps FLastRead/FLastWrite first, as before any blocking call.
  // Never throws; any thread doing this engine's I/O.
  [[nodiscard]] int OpenWithFifoWait(const char* url, bool write, const std::function<int()>& open) const noexcept;
  // Opens url for reading (writing) into *pb with avio_open2, options as
  // avio_open2 takes them, under the read (write) watchdog, which it stamps
  // first, the FIFO-aware way (OpenWithFifoWait). 0 or a negative code
  // (*pb then nullptr). Never throws; any thread doing this engine's I/O.
  [[nodiscard]] int OpenAvio(AVIOContext** pb, const char* url, bool write, AVDictionary** options = nullptr) noexcept;
  // Makes every file the library opens by name for s (the container's own,
  // and the further files demuxers and muxers open themselves) go through
  // OpenWithFifoWait. s->opaque is this engine afterwards. Set-up thread,
  // before s opens anything.
  void RouteFileOpens(AVFormatContext* s);

  // --- Filter graphs (filter_graph.cpp: records; filter_configure.cpp: the
  // library graph). Record creation runs on the set-up thread while output
  // files are opened and raises the engine error for its failures; the
  // configuration and the parameter copies run on the conversion thread.

  // A simple graph from ist to ost (one input, one output, text =
  // ost->avfilter, parsed only when configured). 0.
  [[nodiscard]] int InitSimpleFilterGraph(TInputStream* ist, TOutputStream* ost);
  // Prepares every complex graph not prepared yet (InitComplexFilterGraph);
  // the first negative result is returned.
  [[nodiscard]] int InitComplexFilters();
  // Parses fg's text once to find its pads: each unconnected input is bound
  // to an input stream (InitInputFilter), each unconnected output becomes an
  // unbound TOutputFilter holding its pad in out_tmp. 0, or the parse error.
  [[nodiscard]] int InitComplexFilterGraph(TFilterGraph* fg);
  // Binds the unconnected input `in` of fg to the stream its label names
  // ("file[:specifier]") or, without a label, to the first unused stream of
  // the pad's type, and appends its TInputFilter.
  void InitInputFilter(TFilterGraph* fg, AVFilterInOut* in);
  // Creates the output stream of an unbound complex-graph output in the
  // output file being opened (o, oc) and binds it; out_tmp is freed.
  void InitOutputFilter(TOutputFilter* ofilter, TOptionsContext& o, AVFormatContext* oc);
  // A graph is simple exactly when it has no text of its own.
  static bool FilterGraphIsSimple(const TFilterGraph* fg) { return !fg->graph_desc.has_value(); }
  // Whether fg has a library graph now.
  static bool FilterGraphIsConfigured(const TFilterGraph* fg) { return fg->graph != nullptr; }
  // Whether every audio and video input of fg knows its frame format (the
  // graph can be configured).
  static bool FilterGraphHasAllInputFormats(const TFilterGraph* fg);
  // (Re)builds fg's library graph: sources, inserted filters, the graph
  // text, sinks; records what the sinks negotiated, then replays the queued
  // frames, end-of-stream marks and subtitles. 0 or a negative code, the
  // graph cleaned up on failure. Raises only for an unbound output ("Filter
  // %s has an unconnected output").
  [[nodiscard]] int ConfigureFilterGraph(TFilterGraph* fg);
  // Forgets the sources and sinks and frees the library graph.
  static void CleanupFilterGraph(TFilterGraph* fg);
  // Copies a decoded frame's parameters (format, size, aspect, rate, layout,
  // hardware frames) into the input. 0 or AVERROR(ENOMEM).
  [[nodiscard]] static int SetInputFilterParameters(TInputFilter* ifilter, const AVFrame* frame);
  // The same from a stream's codec parameters, for an input that never got
  // a frame. 0 or AVERROR(ENOMEM).
  [[nodiscard]] static int SetInputFilterParametersFromCodecpar(TInputFilter* ifilter, const AVCodecParameters* par);

 private:
  // The graph-building steps of ConfigureFilterGraph after the graph is
  // allocated; the caller cleans up on failure.
  [[nodiscard]] int BuildFilterGraph(TFilterGraph* fg, bool simple, const std::string& text);
  // Its steps. Threads, and for a simple graph its stream's scaler,
  // resampler and "threads" options.
  [[nodiscard]] int SetFilterGraphOptions(TFilterGraph* fg, bool simple);
  // Every filter gets the device -filter_hw_device named, if any.
  [[nodiscard]] int ShareFilterHwDevice(AVFilterGraph* graph);
  // Links each parsed input and output pad to its record's source or sink.
  [[nodiscard]] int ConfigureFilterPads(TFilterGraph* fg, AVFilterInOut* inputs, AVFilterInOut* outputs);
  // What the configured sinks negotiated stays fixed for later
  // reconfigurations.
  [[nodiscard]] int KeepNegotiatedSinkParameters(TFilterGraph* fg);
  // Every sink needs its stream's encoder (refused when none was found); an
  // audio sink hands out the encoder's frame size.
  [[nodiscard]] int MatchSinksToEncoders(TFilterGraph* fg);
  // Replays what arrived before the graph existed: queued frames, ends of
  // input and waiting subtitles.
  [[nodiscard]] int ReplayQueuedFilterInput(TFilterGraph* fg);
  // Source (and inserted filters) of one input, linked to the parsed pad `in`.
  [[nodiscard]] int ConfigureInputFilter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  [[nodiscard]] int ConfigureInputVideoFilter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  [[nodiscard]] int ConfigureInputAudioFilter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  // Sink (and inserted filters) of one output, linked from the parsed pad `out`.
  [[nodiscard]] int ConfigureOutputFilter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  [[nodiscard]] int ConfigureOutputVideoFilter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  [[nodiscard]] int ConfigureOutputAudioFilter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  // Sizes the subtitle canvas of a subtitle stream that feeds a video input.
  [[nodiscard]] int PrepareSubtitleCanvas(TInputFilter* ifilter);

 public:
  // --- Input files
  // Opens one input: parses Options and Presets into o (prepared by
  // InitOptionsContext; the caller frees it), opens and probes the
  // container, seeks to the start time and appends one TInputFile and its
  // TInputStream records. Returns the new file's index, or a negative code
  // with LastError() set. Raises FFmpegException (the engine error) and lets
  // the parser's conversion errors (std::runtime_error) through. On every
  // failure, returned or raised, the container is closed and the record
  // arrays and FInputDuration are as they were. Set-up thread, while no
  // conversion of this engine runs.
  [[nodiscard]] int OpenInputFile(TOptionsContext& o, const std::string& Options, const std::string& FileName,
                                  const std::string& Presets);
  // Appends one TInputStream per stream of the just-opened ic (all of them
  // discarded until an output claims them). May raise the engine error.
  void AddInputStreams(TOptionsContext& o, AVFormatContext* ic);
  // Its steps. The record of st with the options every type has and the
  // chosen decoder; discarded until claimed.
  TInputStream& AddInputStreamRecord(TOptionsContext& o, AVFormatContext* ic, AVStream* st);
  // The decoder context from the stream's parameters, with -discard and
  // -bitexact.
  void CreateDecoderContext(TOptionsContext& o, AVFormatContext* ic, TInputStream& ist);
  // The options of the stream's media type (frame rate, field order and
  // hardware decoding; channel layout; subtitle duration and canvas).
  void ApplyInputStreamTypeOptions(TOptionsContext& o, AVFormatContext* ic, TInputStream& ist);
  // The decoder forced for st by -c (its id then replaces the stream's) or
  // the default decoder of the stream's codec; nullptr when there is none.
  const AVCodec* ChooseDecoder(TOptionsContext& o, AVFormatContext* ic, AVStream* st);
  // The encoder or decoder called Name, or one for the codec descriptor of
  // that name; raises the engine error when none exists or it is not of
  // type `type`.
  const AVCodec* FindCodecByName(const char* Name, AVMediaType type, bool Encoder);
  // Gives an audio decoder context without a channel order the default
  // layout of its channel count (up to guess_layout_max channels).
  void GuessInputChannelLayout(TInputStream& ist);
  // --- Files the engine writes (write_targets.cpp). No such file may be
  // an opened input: every writer asks these checks before it creates or
  // truncates anything, and a target named before the inputs are known is
  // checked again as each input is opened.
  //
  // The index of the opened input that writing url would overwrite, or -1:
  // the same local file (device and inode after following links) behind
  // plain paths, "file:" and wrapping protocols ("cache:", "async:", ...),
  // including the files an image-sequence reader takes by name or number
  // pattern. `numbered`: url is written by a muxer that opens its files
  // itself and may expand a frame-number pattern in it.
  [[nodiscard]] int FindInputFile(const char* url, bool numbered = false) const;
  // The index of the opened input the muxer of output context oc would
  // overwrite (every name of a "tee" output; a muxer that opens its files
  // itself counts with its number pattern), or -1.
  [[nodiscard]] int FindInputOfOutput(const AVFormatContext* oc) const;
  // "<what> <url> same as Input #<n> - refused." when writing url would
  // overwrite an opened input, else empty.
  std::string InputClash(const char* what, const std::string& url, bool numbered = false) const;
  // The first write target already named (outputs and their two-pass logs,
  // the -progress, -vstats_file and -sdp_file targets, queued attachment
  // dumps) that is an opened input, as InputClash's text; empty when none.
  std::string WriteTargetClash() const;
  // Whether a file may be written at FileName: false (LastError() set,
  // warning logged) for an existing file without -y and for one of the
  // opened inputs; raises the engine error for -y with -n.
  bool CheckOutputOverwrite(const char* FileName);
  // Opens the -progress target named by the option into Fprogress_avio, once,
  // after checking it against the inputs. 0 (also without a target, or when
  // it is open already) or a negative code with LastError() set and logged;
  // nothing is created on failure. Conversion thread, at the start of a run.
  [[nodiscard]] int OpenProgressTarget();
  // The two-pass statistics file of a pass-1 stream, opened (truncated) on
  // the first call after checking it against the inputs; nullptr when the
  // stream writes none (no pass 1, or libx264, whose encoder writes its own).
  // Raises the engine error when it is an input or cannot be created.
  // Conversion thread.
  std::FILE* OpenTwoPassLog(TOutputStream& ost);
  // Queues the extradata of attachment stream st of the input being opened
  // for writing to FileName or, when FileName is empty, to the base name of
  // the stream's "filename" tag in the current folder. Nothing is written
  // here: DumpAttachments writes the queue. A name refused now (exists
  // without -y, is an input, no usable tag) is logged and not queued; raises
  // the engine error for -y with -n.
  void DumpAttachment(AVStream* st, const char* FileName);
  // Writes the queued attachment dumps (checked again), then empties the
  // queue. Failures are logged; nothing is raised. Once, at the start of a
  // run; a dry run, which writes nothing, never calls it.
  void DumpAttachments();

  // Counts of the record arrays.
  int Fnb_input_streams() const { return static_cast<int>(FRec.Finput_streams.size()); }
  int Fnb_input_files() const { return static_cast<int>(FRec.Finput_files.size()); }
  int Fnb_output_streams() const { return static_cast<int>(FRec.Foutput_streams.size()); }
  int Fnb_output_files() const { return static_cast<int>(FRec.Foutput_files.size()); }
  int Fnb_filtergraphs() const { return static_cast<int>(FRec.Ffiltergraphs.size()); }

  // The stop request alone: sets (or clears) the flag the loop, the gates
  // and the read watchdog look at, without the pause and step handling of
  // Stop. Any thread.
  void SetStopRequest(bool on) { FControl.FBroken = on; }
  bool StopRequested() const { return FControl.FBroken; }
  // Whether the inputs are read at their native rate. Any thread.
  bool RateEmulation() const { return FControl.Frate_emu != 0; }
  // Called on the set-up thread by OpenInputFile before the streams are
  // probed. Set-up thread, while no conversion runs.
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent event) {
    FOpts.FOnBeforeFindStreamInfo = std::move(event);
  }

  // ===== The engine's fields, grouped by the threads that may touch them.

  // --- Constant after construction; any thread.
  const AVIOInterruptCB FReadCallback{&ReadInterruptCallback, this};
  const AVIOInterruptCB FWriteCallback{&WriteInterruptCallback, this};

  // --- Run control: written by any thread at any time (stop, pause, step,
  // the real-time switch) and read without a lock by the conversion thread
  // and the I/O callbacks. Atomics, so no lock guards them.
  struct TRunControl {
    std::atomic<bool> FBroken{false};              // stop request
    std::atomic<int> FSuspended{-1};               // 1 paused, 0 running, -1 never started
    std::atomic<int> FStep{-1};                    // 1 single-stepping, 0 not, -1 never started
    std::atomic<std::int64_t> FPauseTime{0};       // µs, when the current pause began
    std::atomic<std::int64_t> FTotalPauseTime{0};  // µs
    std::atomic<int> Frate_emu{0};                 // read inputs at their native rate
    // µs of av_gettime_relative when the pending blocking read or write
    // began (stamped by the thread doing the I/O); INT64_MAX = not watched,
    // 0 = cancel.
    std::atomic<std::int64_t> FLastRead{INT64_MAX};
    std::atomic<std::int64_t> FLastWrite{INT64_MAX};
  };
  TRunControl FControl;


 protected:
  // --- Intervals and timeouts: written by the owner on any thread at any
  // time (TCustomFFmpeg::ApplySettings), read without a lock by the
  // conversion thread and the I/O callbacks. Atomics, so no lock guards
  // them.
  struct TTiming {
    std::atomic<std::int64_t> FReportInterval{500000};   // µs
    std::atomic<std::int64_t> FPreviewInterval{100000};  // µs
    std::atomic<int> FReadTimeout{30000};                // ms
    std::atomic<int> FWriteTimeout{30000};               // ms
  };
  TTiming FTiming;

 public:

  // --- Option values: written by the option handlers on the set-up thread
  // while no conversion runs, read by the conversion thread. An empty string
  // means "not given". The hand-over is the start of the conversion thread,
  // so no lock guards them.
  // Attachment dumps waiting for the run (DumpAttachment, DumpAttachments).
  struct TAttachmentDump {
    int file_index = 0;
    int stream_index = 0;
    std::string file_name;
  };
  struct TOptionValues {
    AVBufferRefPtr Fhw_device_ctx;           // hardware device of the decoders
    THWDevice* Ffilter_hw_device = nullptr;  // one of Fhw_devices
    std::string Fvstats_filename;            // non-empty enables video statistics
    std::string Fsdp_filename;
    std::string Fprogress_url;  // -progress target, opened by OpenProgressTarget
    float Faudio_drift_threshold = 0.1f;
    float Fdts_delta_threshold = 10.0f;      // seconds
    float Fdts_error_threshold = 3600 * 30;  // seconds
    int Faudio_volume = 256;
    int Faudio_sync_method = 0;
    TVideoSync Fvideo_sync_method = TVideoSync::Auto;
    float Fframe_drop_threshold = 0;
    int Fdo_deinterlace = 0;
    int Fdo_hex_dump = 0;
    int Fdo_pkt_dump = 0;
    int Fcopy_ts = 0;
    int Fstart_at_zero = 0;
    int Fcopy_tb = -1;
    int Fdebug_ts = 0;
    int Fexit_on_error = 0;
    int Fprint_stats = -1;
    int Fqp_hist = 0;
    int Fframe_bits_per_raw_sample = 0;
    int Ffilter_nbthreads = 0;
    int Ffilter_complex_nbthreads = 0;
    int Fvstats_version = 2;
    int Fauto_conversion_filters = 1;
    int Fintra_only = 0;
    int Ffile_overwrite = 0;
    int Fno_file_overwrite = 0;
    int Fdo_psnr = 0;
    int Finput_sync = 0;
    int Finput_stream_potentially_available = 0;
    int Fignore_unknown_streams = 0;
    int Fcopy_unknown_streams = 0;
    int Ffind_stream_info = 1;
    std::string Fqsv_device;
    AVIOContextPtr Fprogress_avio;  // the open Fprogress_url; nullptr until OpenProgressTarget
    std::vector<TAttachmentDump> Fattachment_dumps;
    // Devices made by -init_hw_device, in order.
    std::vector<std::unique_ptr<THWDevice>> Fhw_devices;
    // Assigned on the set-up thread, called there by OpenInputFile.
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
  };
  TOptionValues FOpts;

  // --- Records and what opening the files found: the set-up thread while no
  // conversion runs, then the conversion thread alone (the start of the
  // thread hands them over, so no lock guards them). Invariants: the
  // streams of input file f are Finput_streams[f.ist_index + k] for
  // k < f.nb_streams, k being the container's stream index; the streams of
  // output file f are Foutput_streams[f.ost_index + k], k being
  // TOutputStream::index. Records are appended by the openers and freed only
  // by the teardown.
  struct TRecords {
    std::vector<std::unique_ptr<TInputStream>> Finput_streams;
    std::vector<std::unique_ptr<TInputFile>> Finput_files;
    std::vector<std::unique_ptr<TOutputStream>> Foutput_streams;
    std::vector<std::unique_ptr<TOutputFile>> Foutput_files;
    std::vector<std::unique_ptr<TFilterGraph>> Ffiltergraphs;
    std::int64_t FInputDuration = -1;   // µs
    std::int64_t FOutputDuration = -1;  // µs
  };
  TRecords FRec;
  // The records for readers (the opened files and streams): the set-up
  // thread while no conversion runs, or after the run ended.
  const TRecords& Records() const { return FRec; }

  // --- Output streams and files (set-up thread, while no conversion runs).
  //
  // Opens one output: parses Options and Presets into o (initialised by the
  // caller with InitOptionsContext), creates the muxer context, the output
  // streams with their encoders or stream copy and their simple filter
  // graphs, opens the output's I/O and sets metadata, chapters and programs.
  // Returns the new file's index; a negative parser or complex-graph code as
  // it is; -1 for any other failure, with the text in LastError() (not
  // logged). On every failure, thrown engine errors included, everything
  // this call added is removed again: the file and stream records, their
  // simple graphs, the muxer context, and the output file when this call
  // created it and nothing was written (CloseOutputIO). An output that is
  // the same file as an opened input is refused before it is touched.
  [[nodiscard]] int OpenOutputFile(TOptionsContext& o, const std::string& Options, const std::string& FileName,
                                   const std::string& Presets);
  // Closes the I/O s opened for its own file (none for a muxer that opens
  // its files itself) and deletes that file when the opening created it
  // (`created`) and it is still empty, a regular file reached through the
  // file protocol. An existing file the opening truncated stays, empty: the
  // run replaced it.
  static void CloseOutputIO(AVFormatContext* s, bool created);
  // One stream of the output file being opened (the last of Foutput_files;
  // oc its muxer context): the muxer stream, its record appended to
  // Foutput_streams, the encoder or stream copy and the per-stream settings.
  // source_index is the feeding input stream's index in Finput_streams or -1.
  // Raise the engine error on failure; the caller rolls back.
  TOutputStream* NewOutputStream(TOptionsContext& o, AVFormatContext* oc, AVMediaType type, int source_index);
  // Its steps. The muxer stream (-streamid), its record, the encoder or
  // stream copy, the codec context and the stream's codec options.
  TOutputStream& AddOutputStreamRecord(TOptionsContext& o, AVFormatContext* oc, AVMediaType type);
  // The per-stream values of the generic options: -autoscale, -bitexact,
  // time bases, -frames, -copypriorss, -bsf, -tag, -q, -disposition.
  void ApplyOutputStreamOptions(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  // Muxing-queue limits, the global-header flag, the scaler and resampler
  // options.
  void SetOutputStreamMuxing(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  TOutputStream* NewVideoStream(TOptionsContext& o, AVFormatContext* oc, int source_index);
  TOutputStream* NewAudioStream(TOptionsContext& o, AVFormatContext* oc, int source_index);
  TOutputStream* NewSubtitleStream(TOptionsContext& o, AVFormatContext* oc, int source_index);
  TOutputStream* NewDataStream(TOptionsContext& o, AVFormatContext* oc, int source_index);
  TOutputStream* NewUnknownStream(TOptionsContext& o, AVFormatContext* oc, int source_index);
  TOutputStream* NewAttachmentStream(TOptionsContext& o, AVFormatContext* oc, int source_index);
  // Sets ost.enc (or stream copy) from the per-stream -c or the container's
  // default codec; 0 or AVERROR_ENCODER_NOT_FOUND (logged).
  [[nodiscard]] int ChooseEncoder(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  // The filter text of an encoded audio or video stream: the -filter_script
  // file's contents, the -filter text, or "null"/"anull"; nullopt when the
  // script cannot be read (logged).
  std::optional<std::string> get_ost_filters(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  // The two-pass statistics file an encoded video stream uses ("" without
  // -pass): libx264's "stats" option, else "<prefix>-<n>.log".
  static std::string TwoPassLogName(const TOutputStream& ost);

 protected:
  // Applies -VideoHookBitsPixel (already checked to be a valid layout) to
  // the picture converters of the hooks; the option half has none.
  virtual void SetHookBitsPixel(int /*bits*/) {}
  // Draws a subtitle (or, with sub == nullptr, the blank or last canvas at
  // heartbeat_pts) on ist's subtitle canvas and pushes it into the stream's
  // graph inputs. The option half draws nothing; the runtime overrides it.
  virtual void UpdateSubtitleCanvas(TInputStream* /*ist*/, std::int64_t /*heartbeat_pts*/, AVSubtitle* /*sub*/) {}

  // Applies another option of this engine's table (see ParseOption).
  [[nodiscard]] int Reroute(void* o, const char* opt, const char* arg);
  // The options context of a per-file handler.
  static TOptionsContext& FileContext(void* o) { return *static_cast<TOptionsContext*>(o); }

  // Option handlers: (per-file record or nullptr, name as written, argument).
  [[nodiscard]] int OptIgnored(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptRefused(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptHookSwitch(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptSwappedAlias(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptQscale(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptTimecode(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptTimestamp(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptTimeStart(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptTimeLength(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptBitrate(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptProfile(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptChannelLayout(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptVideoChannel(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptVideoStandard(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptMaxAlloc(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptCpuflags(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptStatsPeriod(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptVsync(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptProgress(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptVstatsFile(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptVstats(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptSdpFile(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptFilterComplex(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptFilterComplexScript(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptInitHwDevice(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptFilterHwDevice(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptSameq(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptVideoHookBitsPixel(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptMap(void* o, const char* opt, const char* arg);
  // Its steps. The stream a ",file[:specifier]" suffix of the map names to
  // synchronise with (cut off map; arg for the messages); file_index -1
  // without one.
  struct TMapSync {
    int file_index = -1;
    int stream_index = 0;
  };
  TMapSync TakeMapSyncStream(std::string& map, const char* arg);
  // A negative map disables the earlier maps of file_idx the specifier
  // matches; whether any map exists.
  bool DisableStreamMaps(TOptionsContext& ctx, int file_idx, const char* specifier);
  // One map per matching stream of file_idx that is not disabled (disabled
  // is set when one was); whether any was added.
  bool AddStreamMaps(TOptionsContext& ctx, int file_idx, const char* specifier, TMapSync sync, bool& disabled);
  [[nodiscard]] int OptMapChannel(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptAttach(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptStreamid(void* o, const char* opt, const char* arg);
  [[nodiscard]] int OptTarget(void* o, const char* opt, const char* arg);

 private:
  // Target maker of the option table: a field of the option values
  // (FOpts), e.g. OptionValue<&TOptionValues::Fcopy_ts>().
  template <auto Field>
  static constexpr TOptionDefUnion OptionValue();
  // Appends a complex filter graph described by desc.
  [[nodiscard]] int AddComplexFilterGraph(std::string desc);
  // Re-routes a number of seconds (-TimeStart, -TimeLength) as microseconds.
  [[nodiscard]] int RerouteSeconds(void* o, const char* arg, const char* target);
  // Makes the hardware device described by "type[=name][:device]".
  [[nodiscard]] int InitHwDevice(const std::string& specifier);

  // --- Output streams and files: the steps of one OpenOutputFile call.
  friend class OutputFileBuilder;
  // Per-type settings of NewVideoStream and NewAudioStream.
  void SetVideoEncoding(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost);
  void SetUpTwoPass(TOutputStream& ost, int pass);
  void ApplyChannelMaps(const TOptionsContext& o, TOutputStream& ost);
  // Refuses a -filter/-filter_script value on a stream-copied stream.
  void CheckStreamcopyFilters(const TOutputStream& ost);
};

// The per-file options record around one opening: initialised on
// construction, freed on destruction.
class TFileOptions {
 public:
  explicit TFileOptions(TCustomFFmpegOpt& engine) : engine_(engine) { engine_.InitOptionsContext(o_); }
  ~TFileOptions() { engine_.FreeOptionsContext(o_); }
  TFileOptions(const TFileOptions&) = delete;
  TFileOptions& operator=(const TFileOptions&) = delete;
  TOptionsContext& get() { return o_; }

 private:
  TCustomFFmpegOpt& engine_;
  TOptionsContext o_;
};

}  // namespace steadify
