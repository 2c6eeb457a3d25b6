// The engine's option vocabulary as data: one row per option, in table
// order, with its flags, where its value goes and its help texts.
//
// Flags are written in hexadecimal as the bits of options/option_def.h:
//   0x1 has-arg  0x2 bool  0x4 expert  0x8 string  0x10 video  0x20 audio
//   0x80 int  0x100 float  0x200 subtitle  0x400 int64  0x800 exit
//   0x1000 data  0x2000 per-file  0x4000 offset  0x8000 specifier  0x10000 time
//   0x20000 double  0x40000 input  0x80000 output
#include <string>
#include <variant>

#include "engine/ffmpeg_opt.h"
#include "options/option_parser.h"

namespace steadify {
namespace {

using E = TCustomFFmpegOpt;
using O = TOptionsContext;

using HandlerFn = int (E::*)(void*, const char*, const char*);
using FreeHandlerFn = int (*)(void*, const char*, const char*);
using FileFieldMaker = TOptionDefUnion (*)();
// An alias applied as another option of the table.
struct RerouteTo {
  // The full name of the option to apply, stream specifier included. "codec:v" makes -vcodec
  // libx264 act as -codec:v libx264, so the value ends up in the same per-stream list as the long
  // form and follows the same lookup rules. The part before the colon must be the name of a row in
  // the table.
  const char* name;
};

// Where a row's value goes.
using Target = std::variant<int E::*, float E::*, std::string E::*, FileFieldMaker, HandlerFn, FreeHandlerFn,
                            RerouteTo>;

// Members of TOptionsContext have many types, so pointers to them could not share one alternative
// of Target. Each use of File instead names a function made for that one member, and these
// functions all have the same type. The function is only stored in the row; BuildOptionTable calls
// it to get the value for the finished table.
template <auto Member>
constexpr FileFieldMaker File = &FileField<Member>;

// Rows hold no address inside an engine, only member pointers, function pointers and text
// literals. That is what lets one constant table serve any number of engine objects, with
// BuildOptionTable turning it into definitions bound to a particular one.
struct Row {
  const char* name;
  // The bits add up. -t has 0xd4001, which is output 0x80000, input 0x40000, time 0x10000, offset
  // 0x4000 and has-arg 0x1. -t_microsecond has 0xc4401: the time bit is gone and int64 0x400 takes
  // its place, so the same field, recording_time, is filled from a plain integer instead of a time
  // text.
  int flags;
  // The target must fit the flags, and nothing in this struct ties the two together. A row that
  // uses File carries 0x4000 for a single value in the file's options or 0x8000 for a list with
  // stream specifiers, and its type bit has to match the member. A row for an int member of the
  // engine carries 0x2 or 0x80, one for a float member 0x100 and one for a string member 0x8.
  Target target;
  const char* help;
  // Display text only. Whether an option takes an argument is decided by bit 0x1 and not by this
  // field: -seek_timestamp takes a number and leaves the field null, while -xerror is a plain
  // switch and still has a text here.
  const char* argname = nullptr;
};

}  // namespace

// Fills FOptionDefs, which belongs to this object, from the shared rows. The result is tied to
// this engine, because definitions for engine fields hold addresses inside it and the handlers
// capture this. A copied or moved engine could therefore not go on using definitions built for the
// old one.
void TCustomFFmpegOpt::BuildOptionTable() {
  // FOptionDef doubles as the "already built" mark, so a repeated call costs nothing and leaves
  // the definitions in place for code that still holds pointers to them.
  if (FOptionDef != nullptr) return;

  // Several names may share one target: -c and -codec both append to codec_names, and -ss and
  // -ss_microsecond both set start_time. Where the same idea exists per media type, the short form
  // is usually a reroute, as -vf is to "filter:v". Options with their own handler, such as -map,
  // do more than store a value. A new row needs a higher kOptionCount, and it takes effect in the
  // position where it stands, as row i becomes definition i.
  static const Row kRows[] = {
      // Informational options of the command-line tool: accepted and ignored.
      {"L", 0x800, &E::OptIgnored, "show license"},
      {"h", 0x800, &E::OptIgnored, "show help", "topic"},
      {"?", 0x800, &E::OptIgnored, "show help", "topic"},
      {"help", 0x800, &E::OptIgnored, "show help", "topic"},
      {"-help", 0x800, &E::OptIgnored, "show help", "topic"},
      {"version", 0x800, &E::OptIgnored, "show version"},
      {"buildconf", 0x800, &E::OptIgnored, "show build configuration"},
      {"formats", 0x800, &E::OptIgnored, "show available formats"},
      {"muxers", 0x800, &E::OptIgnored, "show available muxers"},
      {"demuxers", 0x800, &E::OptIgnored, "show available demuxers"},
      {"devices", 0x800, &E::OptIgnored, "show available devices"},
      {"codecs", 0x800, &E::OptIgnored, "show available codecs"},
      {"decoders", 0x800, &E::OptIgnored, "show available decoders"},
      {"encoders", 0x800, &E::OptIgnored, "show available encoders"},
      {"bsfs", 0x800, &E::OptIgnored, "show available bit stream filters"},
      {"protocols", 0x800, &E::OptIgnored, "show available protocols"},
      {"filters", 0x800, &E::OptIgnored, "show available filters"},
      {"pix_fmts", 0x800, &E::OptIgnored, "show available pixel formats"},
      {"layouts", 0x800, &E::OptIgnored, "show standard channel layouts"},
      {"sample_fmts", 0x800, &E::OptIgnored, "show available audio sample formats"},
      {"colors", 0x800, &E::OptIgnored, "show available color names"},
      {"loglevel", 0x1, &ApplyLogLevelOption, "set logging level", "loglevel"},
      {"v", 0x1, &ApplyLogLevelOption, "set logging level", "loglevel"},
      {"report", 0x0, &E::OptRefused, "generate a report"},
      {"max_alloc", 0x1, &E::OptMaxAlloc, "set maximum size of a single allocated block", "bytes"},
      {"cpuflags", 0x1, &E::OptCpuflags, "force specific cpu flags", "flags"},
      {"hide_banner", 0x4, &E::OptIgnored, "do not show program banner"},
      {"f", 0xc4009, File<&O::format>, "force format", "fmt"},
      {"y", 0x2, &E::Ffile_overwrite, "overwrite output files"},
      {"n", 0x2, &E::Fno_file_overwrite, "never overwrite output files"},
      {"ignore_unknown", 0x2, &E::Fignore_unknown_streams, "ignore unknown stream types"},
      {"copy_unknown", 0x6, &E::Fcopy_unknown_streams, "copy unknown stream types"},
      {"c", 0xc8009, File<&O::codec_names>, "codec name", "codec"},
      {"codec", 0xc8009, File<&O::codec_names>, "codec name", "codec"},
      {"pre", 0x800, &E::OptRefused, "preset name", "preset"},
      {"map", 0x82005, &E::OptMap, "set input stream mapping",
       "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
      {"map_channel", 0x82005, &E::OptMapChannel, "map an audio channel from one stream to another",
       "file.stream.channel[:syncfile.syncstream]"},
      {"map_metadata", 0x88009, File<&O::metadata_map>, "set metadata information of outfile from infile",
       "outfile[,metadata]:infile[,metadata]"},
      {"map_chapters", 0x84085, File<&O::chapters_input_file>, "set chapters mapping", "input_file_index"},
      {"t", 0xd4001, File<&O::recording_time>, "record or transcode \"duration\" seconds of audio/video",
       "duration"},
      {"t_microsecond", 0xc4401, File<&O::recording_time>,
       "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"to", 0xd4001, File<&O::stop_time>, "record or transcode stop time", "time_stop"},
      {"to_microsecond", 0x84401, File<&O::stop_time>, "record or transcode stop time", "time_stop"},
      {"fs", 0x84401, File<&O::limit_filesize>, "set the limit file size in bytes", "limit_size"},
      {"ss", 0xd4001, File<&O::start_time>, "set the start time offset", "time_off"},
      {"ss_microsecond", 0xc4401, File<&O::start_time>, "set the start time offset", "time_off"},
      {"sseof", 0x54001, File<&O::start_time_eof>, "set the start time offset relative to EOF", "time_off"},
      {"seek_timestamp", 0x44081, File<&O::seek_timestamp>,
       "enable/disable seeking by timestamp with -ss"},
      {"accurate_seek", 0x44006, File<&O::accurate_seek>, "enable/disable accurate seeking with -ss"},
      {"itsoffset", 0x54005, File<&O::input_ts_offset>, "set the input ts offset", "time_off"},
      {"itsoffset_microsecond", 0x44405, File<&O::input_ts_offset>, "set the input ts offset", "time_off"},
      {"itsscale", 0x68005, File<&O::ts_scale>, "set the input ts scale", "scale"},
      {"timestamp", 0x82001, &E::OptTimestamp, "set the recording timestamp ('now' to set the current time)",
       "time"},
      {"metadata", 0x88009, File<&O::metadata>, "add metadata", "string=string"},
      {"program", 0x88009, File<&O::program>, "add program with specified streams",
       "title=string:st=number..."},
      {"dframes", 0x82005, RerouteTo{"frames:d"}, "set the number of data frames to output", "number"},
      {"benchmark", 0x800, &E::OptRefused, "add timings for benchmarking"},
      {"benchmark_all", 0x800, &E::OptRefused, "add timings for each task"},
      {"progress", 0x5, &E::OptProgress, "write program-readable progress information", "url"},
      {"stdin", 0x800, &E::OptRefused, "enable or disable interaction on standard input"},
      {"timelimit", 0x800, &E::OptRefused, "set max runtime in seconds in CPU user time", "limit"},
      {"dump", 0x6, &E::Fdo_pkt_dump, "dump each input packet"},
      {"hex", 0x6, &E::Fdo_hex_dump, "when dumping packets, also dump the payload"},
      {"re", 0x44006, File<&O::rate_emu>, "read input at native frame rate"},
      {"target", 0x82001, &E::OptTarget, "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or "
       "\"dv50\" with optional prefixes \"pal-\", \"ntsc-\" or \"film-\")", "type"},
      {"vsync", 0x5, &E::OptVsync, "video sync method", ""},
      {"frame_drop_threshold", 0x105, &E::Fframe_drop_threshold, "frame drop threshold", ""},
      {"async", 0x85, &E::Faudio_sync_method, "audio sync method", ""},
      {"adrift_threshold", 0x105, &E::Faudio_drift_threshold, "audio drift threshold", "threshold"},
      {"copyts", 0x6, &E::Fcopy_ts, "copy timestamps"},
      {"start_at_zero", 0x6, &E::Fstart_at_zero, "shift input timestamps to start at 0 when using copyts"},
      {"copytb", 0x85, &E::Fcopy_tb, "copy input stream time base when stream copying", "mode"},
      {"shortest", 0x84006, File<&O::shortest>, "finish encoding within shortest input"},
      {"bitexact", 0xc4006, File<&O::bitexact>, "bitexact mode"},
      {"apad", 0x88009, File<&O::apad>, "audio pad", ""},
      {"dts_delta_threshold", 0x105, &E::Fdts_delta_threshold, "timestamp discontinuity delta threshold",
       "threshold"},
      {"dts_error_threshold", 0x105, &E::Fdts_error_threshold, "timestamp error delta threshold",
       "threshold"},
      {"xerror", 0x6, &E::Fexit_on_error, "exit on error", "error"},
      {"abort_on", 0x5, &E::OptIgnored, "abort on the specified condition flags", "flags"},
      {"copyinkf", 0x88006, File<&O::copy_initial_nonkeyframes>, "copy initial non-keyframes"},
      {"copypriorss", 0x88085, File<&O::copy_prior_start>, "copy or discard frames before start time"},
      {"frames", 0x88401, File<&O::max_frames>, "set the number of frames to output", "number"},
      {"tag", 0xc800d, File<&O::codec_tags>, "force codec tag/fourcc", "fourcc/tag"},
      {"q", 0xa8005, File<&O::qscale>, "use fixed quality scale (VBR)", "q"},
      {"qscale", 0x82005, &E::OptQscale, "use fixed quality scale (VBR)", "q"},
      {"profile", 0x82005, &E::OptProfile, "set profile", "profile"},
      {"filter", 0x88009, File<&O::filters>, "set stream filtergraph", "filter_graph"},
      {"filter_threads", 0x81, &E::Ffilter_nbthreads, "number of non-complex filter threads"},
      {"filter_script", 0x88009, File<&O::filter_scripts>, "read stream filtergraph description from a file",
       "filename"},
      {"reinit_filter", 0x48081, File<&O::reinit_filters>, "reinit filtergraph on input parameter changes"},
      {"filter_complex", 0x5, &E::OptFilterComplex, "create a complex filtergraph", "graph_description"},
      {"filter_complex_threads", 0x81, &E::Ffilter_complex_nbthreads, "number of threads for -filter_complex"},
      {"lavfi", 0x5, &E::OptFilterComplex, "create a complex filtergraph", "graph_description"},
      {"filter_complex_script", 0x5, &E::OptFilterComplexScript,
       "read complex filtergraph description from a file", "filename"},
      {"auto_conversion_filters", 0x6, &E::Fauto_conversion_filters,
       "enable automatic conversion filters globally"},
      {"stats", 0x2, &E::Fprint_stats, "print progress report during encoding"},
      {"stats_period", 0x5, &E::OptStatsPeriod,
       "set the period of the statistics and -progress output", "time"},
      {"attach", 0x82005, &E::OptAttach, "add an attachment to the output file", "filename"},
      {"dump_attachment", 0x4800d, File<&O::dump_attachment>, "extract an attachment into a file", "filename"},
      {"stream_loop", 0x44085, File<&O::loop>, "set number of times input stream shall be looped", "loop count"},
      {"debug_ts", 0x6, &E::Fdebug_ts, "print timestamp debugging info"},
      {"max_error_rate", 0x5, &E::OptIgnored,
       "ratio of decoding errors (0.0: no errors, 1.0: 100% errors) above which the run fails",
       "maximum error rate"},
      {"discard", 0x48009, File<&O::discard>, "discard", ""},
      {"disposition", 0x88009, File<&O::disposition>, "disposition", ""},
      {"thread_queue_size", 0x44085, File<&O::thread_queue_size>,
       "set the maximum number of queued packets from the demuxer"},
      {"find_stream_info", 0x42006, &E::Ffind_stream_info,
       "read and decode the streams to fill missing information with heuristics"},
      {"vframes", 0x82011, RerouteTo{"frames:v"}, "set the number of video frames to output", "number"},
      {"r", 0xc8019, File<&O::frame_rates>, "set frame rate (Hz value, fraction or abbreviation)", "rate"},
      {"fpsmax", 0x88019, File<&O::max_frame_rates>,
       "set max frame rate (Hz value, fraction or abbreviation)", "rate"},
      {"s", 0xc8219, File<&O::frame_sizes>, "set frame size (WxH or abbreviation)", "size"},
      {"aspect", 0x88019, File<&O::frame_aspect_ratios>,
       "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
      {"pix_fmt", 0xc801d, File<&O::frame_pix_fmts>, "set pixel format", "format"},
      {"bits_per_raw_sample", 0x91, &E::Fframe_bits_per_raw_sample, "set the number of bits per raw sample",
       "number"},
      {"intra", 0x16, &E::Fintra_only, "deprecated use -g 1"},
      {"vn", 0xc4012, File<&O::video_disable>, "disable video"},
      {"rc_override", 0x8801d, File<&O::rc_overrides>, "rate control override for specific intervals",
       "override"},
      {"vcodec", 0xc2011, RerouteTo{"codec:v"}, "force video codec ('copy' to copy stream)", "codec"},
      {"sameq", 0x14, &E::OptSameq, "Removed"},
      {"same_quant", 0x14, &E::OptSameq, "Removed"},
      {"timecode", 0x82011, &E::OptTimecode, "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
      {"pass", 0x88091, File<&O::passes>, "select the pass number (1 to 3)", "n"},
      {"passlogfile", 0x8801d, File<&O::passlogfiles>, "select two pass log file name prefix", "prefix"},
      {"deinterlace", 0x16, &E::Fdo_deinterlace, "this option is deprecated, use the yadif filter instead"},
      {"psnr", 0x16, &E::Fdo_psnr, "calculate PSNR of compressed frames"},
      {"vstats", 0x14, &E::OptVstats, "dump video coding statistics to file"},
      {"vstats_file", 0x15, &E::OptVstatsFile, "dump video coding statistics to file", "file"},
      {"vstats_version", 0x95, &E::Fvstats_version, "Version of the vstats format to use."},
      {"vf", 0x82011, RerouteTo{"filter:v"}, "set video filters", "filter_graph"},
      {"intra_matrix", 0x8801d, File<&O::intra_matrices>, "specify intra matrix coeffs", "matrix"},
      {"inter_matrix", 0x8801d, File<&O::inter_matrices>, "specify inter matrix coeffs", "matrix"},
      {"chroma_intra_matrix", 0x8801d, File<&O::chroma_intra_matrices>, "specify intra matrix coeffs",
       "matrix"},
      {"top", 0xc8095, File<&O::top_field_first>, "top=1/bottom=0/auto=-1 field first", ""},
      {"vtag", 0x82015, &E::OptSwappedAlias, "force video tag/fourcc", "fourcc/tag"},
      {"qphist", 0x16, &E::Fqp_hist, "show QP histogram"},
      {"force_fps", 0x88016, File<&O::force_fps>, "force the selected framerate, disable the best supported "
       "framerate selection"},
      {"streamid", 0x82015, &E::OptStreamid, "set the value of an outfile streamid", "streamIndex:value"},
      {"force_key_frames", 0x8801d, File<&O::forced_key_frames>, "force key frames at specified timestamps",
       "timestamps"},
      {"ab", 0x82021, &E::OptBitrate, "audio bitrate (please use -b:a)", "bitrate"},
      {"b", 0x82011, &E::OptBitrate, "video bitrate (please use -b:v)", "bitrate"},
      {"hwaccel", 0x4801d, File<&O::hwaccels>, "use HW accelerated decoding", "hwaccel name"},
      {"hwaccel_device", 0x4801d, File<&O::hwaccel_devices>, "select a device for HW acceleration",
       "devicename"},
      {"hwaccel_output_format", 0x4801d, File<&O::hwaccel_output_formats>,
       "select output format used with HW accelerated decoding", "format"},
      {"hwaccels", 0x800, &E::OptRefused, "show available HW acceleration methods"},
      {"autorotate", 0x48007, File<&O::autorotate>, "automatically insert correct rotate filters"},
      {"autoscale", 0x88007, File<&O::autoscale>,
       "automatically insert a scale filter at the end of the filter graph"},
      {"aframes", 0x82021, RerouteTo{"frames:a"}, "set the number of audio frames to output", "number"},
      {"aq", 0x82021, RerouteTo{"q:a"}, "set audio quality (codec-specific)", "quality"},
      {"ar", 0xc80a1, File<&O::audio_sample_rate>, "set audio sampling rate (in Hz)", "rate"},
      {"ac", 0xc80a1, File<&O::audio_channels>, "set number of audio channels", "channels"},
      {"an", 0xc4022, File<&O::audio_disable>, "disable audio"},
      {"acodec", 0xc2021, RerouteTo{"codec:a"}, "force audio codec ('copy' to copy stream)", "codec"},
      {"atag", 0x82025, &E::OptSwappedAlias, "force audio tag/fourcc", "fourcc/tag"},
      {"vol", 0xa1, &E::Faudio_volume, "change audio volume (256=normal)", "volume"},
      {"sample_fmt", 0xc802d, File<&O::sample_fmts>, "set sample format", "format"},
      {"channel_layout", 0xc2025, &E::OptChannelLayout, "set channel layout", "layout"},
      {"af", 0x82021, RerouteTo{"filter:a"}, "set audio filters", "filter_graph"},
      {"guess_layout_max", 0x480a5, File<&O::guess_layout_max>,
       "set the maximum number of channels to try to guess the channel layout"},
      {"sn", 0xc4202, File<&O::subtitle_disable>, "disable subtitle"},
      {"scodec", 0xc2201, RerouteTo{"codec:s"}, "force subtitle codec ('copy' to copy stream)", "codec"},
      {"stag", 0x82205, &E::OptSwappedAlias, "force subtitle tag/fourcc", "fourcc/tag"},
      {"fix_sub_duration", 0x48206, File<&O::fix_sub_duration>, "fix subtitles duration"},
      {"canvas_size", 0x48209, File<&O::canvas_sizes>, "set canvas size (WxH or abbreviation)", "size"},
      {"vc", 0x15, &E::OptVideoChannel, "deprecated, use -channel", "channel"},
      {"tvstd", 0x15, &E::OptVideoStandard, "deprecated, use -standard", "standard"},
      {"isync", 0x6, &E::Finput_sync, "this option is deprecated and does nothing", ""},
      {"muxdelay", 0x84105, File<&O::mux_max_delay>, "set the maximum demux-decode delay", "seconds"},
      {"muxpreload", 0x84105, File<&O::mux_preload>, "set the initial demux-decode delay", "seconds"},
      {"sdp_file", 0x80005, &E::OptSdpFile, "specify a file in which to print sdp information", "file"},
      {"time_base", 0x8800d, File<&O::time_bases>,
       "set the desired time base hint for output stream (1:24, 1:48000 or 0.04166, 2.0833e-5)", "ratio"},
      {"enc_time_base", 0x8800d, File<&O::enc_time_bases>, "set the desired time base for the encoder "
       "(1:24, 1:48000 or 0.04166, 2.0833e-5). two special values are defined - 0 = use frame rate "
       "(video) or sample rate (audio), -1 = match source time base", "ratio"},
      {"bsf", 0x8800d, File<&O::bitstream_filters>, "A comma-separated list of bitstream filters",
       "bitstream_filters"},
      {"absf", 0x82025, &E::OptSwappedAlias, "deprecated", "audio bitstream_filters"},
      {"vbsf", 0x82015, &E::OptSwappedAlias, "deprecated", "video bitstream_filters"},
      {"apre", 0x82025, &E::ApplyPresetFile, "set the audio options to the indicated preset", "preset"},
      {"vpre", 0x82015, &E::ApplyPresetFile, "set the video options to the indicated preset", "preset"},
      {"spre", 0x82205, &E::ApplyPresetFile, "set the subtitle options to the indicated preset", "preset"},
      {"fpre", 0x82005, &E::ApplyPresetFile, "set options from indicated preset file", "filename"},
      {"max_muxing_queue_size", 0x88085, File<&O::max_muxing_queue_size>,
       "maximum number of packets that can be buffered while waiting for all streams to initialize",
       "packets"},
      {"muxing_queue_data_threshold", 0x88085, File<&O::muxing_queue_data_threshold>,
       "set the threshold after which max_muxing_queue_size is taken into account", "bytes"},
      {"dcodec", 0xc3005, RerouteTo{"codec:d"}, "force data codec ('copy' to copy stream)", "codec"},
      {"dn", 0xc4012, File<&O::data_disable>, "disable data"},
      {"qsv_device", 0xd, &E::Fqsv_device, "set QSV hardware device", "device"},
      {"init_hw_device", 0x5, &E::OptInitHwDevice, "initialise hardware device", "args"},
      {"filter_hw_device", 0x5, &E::OptFilterHwDevice, "set hardware device used when filtering", "device"},
      {"VideoHookBitsPixel", 0x15, &E::OptVideoHookBitsPixel, "VideoHookBitsPixel", "bpp"},
      // These four re-route into the file's record, so they belong to the
      // file's group (in and out, like -ss and -t).
      {"TimeStart", 0xc2005, &E::OptTimeStart, "TimeStart"},
      {"timestart", 0xc2005, &E::OptTimeStart, "timestart"},
      {"TimeLength", 0xc2005, &E::OptTimeLength, "TimeLength"},
      {"timelength", 0xc2005, &E::OptTimeLength, "timelength"},
      {"AudioInputHook", 0x800, &E::OptHookSwitch, "AudioInputHook"},
      {"AudioOutputHook", 0x800, &E::OptHookSwitch, "AudioOutputHook"},
      {"VideoInputHook", 0x800, &E::OptHookSwitch, "VideoInputHook"},
      {"VideoOutputHook", 0x800, &E::OptHookSwitch, "VideoOutputHook"},
      {"FrameInputHook", 0x800, &E::OptHookSwitch, "FrameInputHook"},
      {"FrameOutputHook", 0x800, &E::OptHookSwitch, "FrameOutputHook"},
  };
  // Adding or removing a row without changing kOptionCount stops the build here. The constant is
  // also used by OptionTable for the length it reports, and FOptionDefs must have room for one
  // element more than this, for the closing row.
  static_assert(std::size(kRows) == kOptionCount);

  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    TOptionDef& def = FOptionDefs[i];
    // The name and the help texts are string literals, which live as long as the program, so the
    // definitions can point at them without copying or freeing anything.
    def.name = row.name;
    def.flags = row.flags;
    def.help = row.help;
    def.argname = row.argname;
    // The visit picks the branch by the kind of target, and each branch yields the same
    // TOptionDefUnion. After this step the kinds are reduced to three: a field in the file's
    // options, a handler to call, or a field of this engine.
    def.u = std::visit(
        [this](const auto& target) -> TOptionDefUnion {
          using T = std::decay_t<decltype(target)>;
          // decay_t removes the const reference that the parameter adds; without it none of the
          // comparisons below would match. The tests are if constexpr because the body is compiled
          // once per alternative, and a branch such as target() has no meaning for a plain member
          // pointer.
          if constexpr (std::is_same_v<T, FileFieldMaker>) {
            // No engine is captured here. The definition describes a member of TOptionsContext,
            // and the object it is applied to differs from one file to the next, so it cannot be
            // fixed while the table is built.
            return target();
          } else if constexpr (std::is_same_v<T, HandlerFn>) {
            // The member pointer is captured by value, so the handler does not depend on the row.
            // The option name is passed on because one method may stand in several rows:
            // OptBitrate is listed for both -ab and -b and needs the name to tell audio from
            // video.
            return Handler([this, target](void* o, const char* opt, const char* arg) {
              return (this->*target)(o, opt, arg);
            });
          } else if constexpr (std::is_same_v<T, FreeHandlerFn>) {
            // A free function, here ApplyLogLevelOption, already has the signature of a handler
            // and needs no engine, so it is stored without a wrapper.
            return Handler(target);
          } else if constexpr (std::is_same_v<T, RerouteTo>) {
            // The name the user typed is dropped and the stored one takes its place: -vf
            // scale=640:360 arrives as Reroute(o, "filter:v", "scale=640:360"). Only the pointer
            // to the name is captured, which is enough because it points to a literal. The context
            // o is handed on unchanged, so the value still lands in the options of the file being
            // parsed.
            return Handler([this, to = target.name](void* o, const char*, const char* arg) {
              return Reroute(o, to, arg);
            });
          } else {
            // What remains are the int, float and string members of the engine. Their address in
            // this object is stored, so such an option, -y for example, holds one value for the
            // whole engine and not one per file. An alternative newly added to Target would also
            // end up here unless it gets its own branch above.
            return EngineField(&(this->*target));
          }
        },
        row.target);
  }
  // An empty definition after the last option, at index kOptionCount, ends the table for code that
  // walks it without knowing its length. It is written last in the array and must stay behind the
  // real rows.
  FOptionDefs[std::size(kRows)] = TOptionDef{};  // the closing row
  // Set only after the rows are complete. If building throws before this point, the pointer is
  // still null, so OptionTable goes on reporting an empty table and the next call starts again
  // from the first row.
  FOptionDef = FOptionDefs.data();
}

// The span is a view into this engine's own array and is valid only as long as the engine. Its
// length includes the closing row, so a loop over it meets an empty definition at the end and has
// to stop at it or skip it.
std::span<const TOptionDef> TCustomFFmpegOpt::OptionTable() const {
  // Before BuildOptionTable has run, the caller gets an empty span instead of one over a null
  // pointer.
  if (FOptionDef == nullptr) return {};
  return {FOptionDef, static_cast<size_t>(kOptionCount) + 1};
}

void TCustomFFmpegOpt::InitOptionsContext(TOptionsContext& o) {
  // Assigning a fresh context clears what an earlier file left behind, such as its stream lists
  // and time limits, so options do not carry over from one file to the next.
  o = TOptionsContext{};
  FOptions.init_parse_context();
  // g is borrowed from the parse context, so it is taken after that context has been initialised,
  // and after the assignment above, which would wipe it. Creating output streams relies on it: the
  // codec, scaler and resampler options are read through o.g.
  o.g = &FOptions.OptionParseContext()->file_opts;
}

// The counterpart of InitOptionsContext. Output streams must have taken what they need from o
// before this call; they hold copies of the scaler and resampler options for that reason.
void TCustomFFmpegOpt::FreeOptionsContext(TOptionsContext& o) {
  // Cleared first, so that o no longer points into the parse context when that is torn down in the
  // next step.
  o = TOptionsContext{};
  FOptions.uninit_parse_context();
}

}  // namespace steadify
