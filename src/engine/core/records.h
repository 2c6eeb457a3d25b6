// The records an engine keeps per input file, input stream, output file,
// output stream, filter graph and hardware device.
//
// Records start value-initialised (the zero state); the file openers, stream
// creators and graph builders set the values that differ. Each record owns
// the library objects it holds (through the holders of runtime/av_holders.h) and its
// strings; pointers to other records and to objects owned by a library
// context (an AVStream of a format context, an AVFilterContext of a graph)
// are non-owning. Records are created and appended by the openers and freed
// only by the engine's teardown, in its fixed order; they are touched only by
// the thread that sets up or runs the conversion.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/local_files.h"
#include "runtime/av_holders.h"
#include "options/owned_dict.h"

namespace steadify {

struct TInputFilter;
struct TOutputFilter;
struct TFilterGraph;

// A C stdio file of our own (vstats lines, two-pass statistics). Teardown
// closes these explicitly to report a failed close; the deleter is the
// fallback for error paths.
struct CFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

// Releases what a custom channel order allocated; the other orders own no
// memory, so a zero layout never reaches the (possibly unbound) library.
inline void UninitChannelLayout(AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    ff::av_channel_layout_uninit(&layout);
  }
  layout = AVChannelLayout{};
}

// A set of named bits (the constants that go with each instance below).
// Combine with | and |=, test with & or Has, clear with &= ~; a set is
// true when any bit is set.
template <typename Tag>
class TFlagSet {
 public:
  constexpr TFlagSet() = default;
  static constexpr TFlagSet Bit(unsigned n) { return TFlagSet(1u << n); }

  constexpr explicit operator bool() const { return bits_ != 0; }
  // Whether every bit of `flags` is set (and `flags` is not empty).
  constexpr bool Has(TFlagSet flags) const { return flags.bits_ != 0 && (bits_ & flags.bits_) == flags.bits_; }
  constexpr unsigned Bits() const { return bits_; }

  friend constexpr TFlagSet operator|(TFlagSet a, TFlagSet b) { return TFlagSet(a.bits_ | b.bits_); }
  friend constexpr TFlagSet operator&(TFlagSet a, TFlagSet b) { return TFlagSet(a.bits_ & b.bits_); }
  constexpr TFlagSet operator~() const { return TFlagSet(~bits_); }
  constexpr TFlagSet& operator|=(TFlagSet b) {
    bits_ |= b.bits_;
    return *this;
  }
  constexpr TFlagSet& operator&=(TFlagSet b) {
    bits_ &= b.bits_;
    return *this;
  }
  friend constexpr bool operator==(TFlagSet, TFlagSet) = default;

 private:
  constexpr explicit TFlagSet(unsigned bits) : bits_(bits) {}
  unsigned bits_ = 0;
};

// For what an input stream is decoded (none: not decoded).
using TDecodingNeeded = TFlagSet<struct TDecodingNeededTag>;
inline constexpr TDecodingNeeded kDecodingForOst = TDecodingNeeded::Bit(0);     // feeds an output stream
inline constexpr TDecodingNeeded kDecodingForFilter = TDecodingNeeded::Bit(1);  // feeds a filter graph

// Which stages of an output stream have finished.
using TOstFinished = TFlagSet<struct TOstFinishedTag>;
inline constexpr TOstFinished kEncoderFinished = TOstFinished::Bit(0);
inline constexpr TOstFinished kMuxerFinished = TOstFinished::Bit(1);

// The video sync method (-vsync).
enum class TVideoSync : int {
  Auto = -1,
  Passthrough = 0,
  Cfr = 1,
  Vfr = 2,
  VsCfr = 254,  // constant rate without duplicating the first frames; chosen automatically only
  Drop = 255,
};

enum THWAccelID { HWACCEL_NONE, HWACCEL_AUTO, HWACCEL_GENERIC, HWACCEL_VIDEOTOOLBOX, HWACCEL_QSV };

struct THWDevice {
  std::string name;
  AVHWDeviceType type_ = AV_HWDEVICE_TYPE_NONE;
  AVBufferRefPtr device_ref;
};

// One opened input.
struct TInputFile {
  AVInputFormatContextPtr ctx;
  bool eof_reached = false;  // reading has ended (end of file or read error)
  bool eagain = false;       // the last read asked to try again later
  int ist_index = 0;  // index in Finput_streams of this file's stream 0
  int loop = 0;       // remaining -stream_loop passes; -1 endless
  int64_t duration = 0;
  AVRational time_base{};
  int64_t input_ts_offset = 0;  // µs
  int64_t ts_offset = 0;        // µs
  int64_t last_ts = 0;          // µs
  int64_t start_time = 0;       // µs or AV_NOPTS_VALUE
  bool seek_timestamp = false;
  int64_t recording_time = 0;  // µs or INT64_MAX
  int nb_streams = 0;          // streams present at open; later ones are ignored
  int nb_streams_warn = 0;
  bool rate_emu = false;
  bool accurate_seek = false;
  AVPacketPtr pkt;
  int64_t last_pts = 0;  // µs; AV_NOPTS_VALUE until known
};

// The last decoded subtitle, held back one step for -fix_sub_duration.
struct TISprev_sub {
  TISprev_sub() = default;
  TISprev_sub(const TISprev_sub&) = delete;
  TISprev_sub& operator=(const TISprev_sub&) = delete;
  ~TISprev_sub() {
    if (subtitle.num_rects != 0 || subtitle.rects != nullptr) ff::avsubtitle_free(&subtitle);
  }
  bool got_output = false;
  int ret = 0;
  AVSubtitle subtitle{};
};

// Subtitle canvas state of an input stream that feeds a video graph input.
struct TISsub2video {
  int64_t last_pts = 0;  // stream time base
  int64_t end_pts = 0;
  std::deque<AVSubtitlePtr> sub_queue;  // decoded before the graph was configured
  AVFramePtr frame;                     // the RGB canvas
  int w = 0;
  int h = 0;
  bool initialize = false;  // the first heartbeat must push a blank canvas
};

// One stream of an input file.
struct TInputStream {
  int file_index = 0;
  AVStream* st = nullptr;  // owned by the file's demuxer context
  bool discard = false;       // nobody uses the stream: its packets are counted and dropped
  int user_set_discard = 0;  // an AVDiscard value
  TDecodingNeeded decoding_needed;
  AVCodecContextPtr dec_ctx;
  const AVCodec* avdec = nullptr;
  AVFramePtr decoded_frame;
  AVFramePtr filter_frame;
  AVPacketPtr pkt;
  int64_t start = 0;     // wall-clock µs
  int64_t next_dts = 0;  // µs
  int64_t dts = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  bool wrap_correction_done = false;
  int64_t filter_in_rescale_delta_last = 0;
  int64_t min_pts = 0;  // stream time base
  int64_t max_pts = 0;
  int64_t cfr_next_pts = 0;
  int64_t nb_samples = 0;
  double ts_scale = 0;
  bool saw_first_ts = false;
  OwnedDict decoder_opts;
  AVRational framerate{};
  int top_field_first = 0;  // -1 keep
  int guess_layout_max = 0;
  bool autorotate = false;
  bool fix_sub_duration = false;
  TISprev_sub prev_sub;
  TISsub2video sub2video;
  bool dr1 = false;
  std::vector<TInputFilter*> filters;  // graph inputs fed by this stream (owned by the graphs)
  int reinit_filters = 0;  // -1 not given
  THWAccelID hwaccel_id = HWACCEL_NONE;
  AVHWDeviceType hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
  std::string hwaccel_device;
  AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;
  // Private data of a hardware acceleration, owned by the acceleration
  // that sets it and released by its hwaccel_uninit. Software decoding
  // (the only kind this build has) leaves it null.
  void* hwaccel_ctx = nullptr;
  void (*hwaccel_uninit)(AVCodecContext*) = nullptr;
  int (*hwaccel_get_buffer)(AVCodecContext*, AVFrame*, int) = nullptr;
  int (*hwaccel_retrieve_data)(AVCodecContext*, AVFrame*) = nullptr;
  AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
  AVPixelFormat hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;
  AVBufferRefPtr hw_frames_ctx;
  int64_t data_size = 0;
  int64_t nb_packets = 0;
  int64_t frames_decoded = 0;
  int64_t samples_decoded = 0;
  std::vector<int64_t> dts_buffer;
  bool got_output = false;
  AVBufferRefPtr* hw_device_ctx = nullptr;  // the engine's Fhw_device_ctx
  std::string* qsv_device = nullptr;        // the engine's Fqsv_device
  int frame_number = 0;
};

// One opened output.
struct TOutputFile {
  AVOutputFormatContextPtr ctx;
  OwnedDict opts;
  int ost_index = 0;           // index in Foutput_streams of this file's stream 0
  int64_t recording_time = 0;  // µs or INT64_MAX
  int64_t start_time = 0;      // µs or AV_NOPTS_VALUE
  int64_t limit_filesize = 0;  // bytes
  bool shortest = false;
  bool header_written = false;
  // The local file the I/O opened, so that its removal during the run is
  // noticed (the descriptor would keep writing into a file nobody can reach).
  std::optional<TFileIdentity> local_file;
  // Whether opening the I/O created the file (nothing was at its name
  // before). Only such a file is deleted when the run leaves it empty; a
  // file that was there was truncated by the opening, and what the run
  // wrote, even nothing, replaced it.
  bool created = false;
};

// The default bound of an output stream's muxing queue, in packets.
inline constexpr int kDefaultMaxMuxingQueueSize = 128;

// Where an output stream stands, for choosing the stream to advance: the
// DTS of the last packet the muxer got, and where that packet ends. A packet
// without timestamps (-vsync drop, -async -1) starts where the previous one
// ended: the muxer makes its own up one tick after the last, which in a fine
// time base (NUT gives 25 fps video 1/51200) would put every picture of a
// stream before the first second of the others.
struct TMuxClock {
  int64_t dts = AV_NOPTS_VALUE;  // stream time base; unknown before the first packet
  int64_t end = 0;               // dts + the packet's duration
};

// One stream of an output file.
struct TOutputStream {
  int file_index = 0;
  int index = 0;          // stream index inside the output file
  int source_index = 0;   // index in Finput_streams, -1 when fed by a complex graph alone
  AVStream* st = nullptr;  // owned by the file's muxer context
  bool encoding_needed = false;
  int frame_number = 0;
  TInputStream* sync_ist = nullptr;
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = 0;  // last DTS handed to the muxer (the library no longer keeps it)
  TMuxClock mux_clock;       // where the stream stands in the muxer, for choosing the stream to advance
  AVRational mux_timebase{};
  AVRational enc_timebase{};
  AVBSFContextPtr bsf_ctx;
  AVCodecContextPtr enc_ctx;
  AVCodecParametersPtr ref_par;
  const AVCodec* enc = nullptr;
  int64_t max_frames = 0;
  AVFramePtr filtered_frame;
  AVFramePtr last_frame;
  AVPacketPtr pkt;
  bool last_dropped = false;
  std::array<int, 3> last_nb0_frames{};
  // Private data of a hardware encoder, owned by whatever sets it; this
  // build has no hardware encoding and leaves it null.
  void* hwaccel_ctx = nullptr;
  AVRational frame_rate{};
  AVRational max_frame_rate{};
  bool is_cfr = false;
  bool force_fps = false;
  int top_field_first = 0;  // -1 keep
  bool rotate_overridden = false;
  bool autoscale = false;
  double rotate_override_value = 0;
  AVRational frame_aspect_ratio{};
  int64_t forced_kf_ref_pts = 0;
  std::vector<int64_t> forced_kf_pts;  // sorted forced key-frame times
  int forced_kf_index = 0;
  std::string forced_keyframes;
  AVExprPtr forced_keyframes_pexpr;
  std::array<double, 6> forced_keyframes_expr_const_values{};
  std::vector<int> audio_channels_map;  // -map_channel
  std::string logfile_prefix;
  CFilePtr logfile;  // two-pass statistics
  TOutputFilter* filter = nullptr;  // owned by its graph; nil for copy, subtitles, data
  std::string avfilter;
  std::optional<std::string> filters;         // -filter, when given (even empty)
  std::optional<std::string> filters_script;  // -filter_script, when given
  OwnedDict encoder_opts;
  OwnedDict sws_dict;
  OwnedDict swr_opts;
  OwnedDict resample_opts;
  std::optional<std::string> apad;  // -apad, when given (even empty)
  TOstFinished finished;
  bool unavailable = false;  // its inputs asked to try again; skipped until reset
  bool stream_copy = false;
  bool initialized = false;  // encoder opened or copy prepared
  bool inputs_done = false;  // every input of its filter graph is exhausted
  std::string attachment_filename;
  bool copy_initial_nonkeyframes = false;
  int copy_prior_start = 0;  // -1 not given
  std::string disposition;
  bool keep_pix_fmt = false;
  int64_t data_size = 0;
  int64_t packets_written = 0;
  int64_t frames_encoded = 0;
  int64_t samples_encoded = 0;
  int quality = 0;
  int max_muxing_queue_size = 0;      // packets
  std::deque<AVPacketPtr> muxing_queue;  // packets waiting for the header
  size_t muxing_queue_data_size = 0;  // bytes
  size_t muxing_queue_data_threshold = 0;
  int pict_type = 0;
  std::array<int64_t, 4> error{};
  bool is_filter_codec_opts = false;  // encoder_opts is this record's own copy
  bool is_avcodec_opened = false;
};

// An input of a filter graph (its buffer source).
struct TInputFilter {
  TInputFilter() = default;
  TInputFilter(const TInputFilter&) = delete;
  TInputFilter& operator=(const TInputFilter&) = delete;
  ~TInputFilter() { UninitChannelLayout(ch_layout); }

  AVFilterContext* filter = nullptr;  // owned by the graph
  TInputStream* ist = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
  std::deque<AVFramePtr> frame_queue;  // held until every input of the graph knows its format
  int format = 0;                      // -1 = unknown
  int width = 0;
  int height = 0;
  AVRational sample_aspect_ratio{};
  int sample_rate = 0;
  AVChannelLayout ch_layout{};
  AVBufferRefPtr hw_frames_ctx;
  bool eof = false;  // end of stream was signalled
};

// An output of a filter graph (its buffer sink) and the properties the
// encoder asks of it.
struct TOutputFilter {
  TOutputFilter() = default;
  TOutputFilter(const TOutputFilter&) = delete;
  TOutputFilter& operator=(const TOutputFilter&) = delete;
  ~TOutputFilter() {
    UninitChannelLayout(ch_layout);
    for (AVChannelLayout& layout : ch_layouts) UninitChannelLayout(layout);
  }

  AVFilterContext* filter = nullptr;  // owned by the graph
  TOutputStream* ost = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
  AVFilterInOutPtr out_tmp;  // unconnected output while the graph is parsed
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
  int width = 0;
  int height = 0;
  AVRational frame_rate{};
  int format = 0;
  int sample_rate = 0;
  AVChannelLayout ch_layout{};
  // Allowed values from the encoder, each terminated as the filter library
  // expects by whoever fills it.
  std::vector<int> formats;
  std::vector<AVChannelLayout> ch_layouts;
  std::vector<int> sample_rates;
};

struct TFilterGraph {
  int index = 0;                          // position in Ffiltergraphs
  std::optional<std::string> graph_desc;  // complex graphs only
  AVFilterGraphPtr graph;                 // null until configured and while rebuilt
  bool reconfiguration = false;  // configured at least once
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;
};

// Format of the audio preview, and the resampler between the encoded and
// the played format.
struct TAudioParam {
  TAudioParam() = default;
  TAudioParam(const TAudioParam&) = delete;
  TAudioParam& operator=(const TAudioParam&) = delete;
  ~TAudioParam() { UninitChannelLayout(ch_layout); }

  int freq = 0;
  AVChannelLayout ch_layout{};
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  SwrContextPtr swr_ctx;
};

}  // namespace steadify
