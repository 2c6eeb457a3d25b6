// The per-file option record: what one input or output file's option string
// asked for, read by the file openers. One lives from InitOptionsContext to
// FreeOptionsContext around the opening of one file, on the thread that
// opens it.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "options/option_def.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace steadify {

// One -map result.
struct TStreamMap {
  int disabled = 0;  // set by a later negative map
  int file_index = 0;
  int stream_index = 0;
  int sync_file_index = 0;
  int sync_stream_index = 0;
  std::string linklabel;  // output label of a complex filter graph; empty otherwise
};

// One -map_channel result.
struct TAudioChannelMap {
  int file_idx = 0;
  int stream_idx = 0;
  int channel_idx = 0;  // -1: a muted channel
  int ofile_idx = 0;    // -1: any
  int ostream_idx = 0;  // -1: any
};

// Fields in the order the openers expect them; defaults are the values
// InitOptionsContext gives. Specifier lists keep every occurrence in order;
// the openers read them per stream with OptionHost::MatchPerStream (except
// metadata, metadata_map, program and dump_attachment, walked whole).
struct TOptionsContext {
  TOptionGroup* g = nullptr;  // the file group of the engine's parse context (dictionaries)

  // input/output
  std::int64_t start_time = AV_NOPTS_VALUE;  // µs
  std::int64_t start_time_eof = AV_NOPTS_VALUE;
  int seek_timestamp = 0;
  std::string format;
  TSpecifierList codec_names;
  TSpecifierList audio_channels;
  TSpecifierList audio_sample_rate;
  TSpecifierList frame_rates;
  TSpecifierList max_frame_rates;
  TSpecifierList frame_sizes;
  TSpecifierList frame_pix_fmts;

  // input
  std::int64_t input_ts_offset = 0;  // µs
  int loop = 0;
  int rate_emu = 0;
  int accurate_seek = 1;
  int thread_queue_size = -1;
  TSpecifierList ts_scale;
  TSpecifierList dump_attachment;
  TSpecifierList hwaccels;
  TSpecifierList hwaccel_devices;
  TSpecifierList hwaccel_output_formats;
  TSpecifierList autorotate;

  // output
  std::vector<TStreamMap> stream_maps;
  std::vector<TAudioChannelMap> audio_channel_maps;
  int metadata_global_manual = 0;
  int metadata_streams_manual = 0;
  int metadata_chapters_manual = 0;
  std::vector<std::string> attachments;
  int chapters_input_file = INT_MAX;
  std::int64_t recording_time = INT64_MAX;  // µs
  std::int64_t stop_time = INT64_MAX;       // µs
  std::int64_t limit_filesize = INT64_MAX;  // bytes
  float mux_preload = 0;                    // s
  float mux_max_delay = 0.7f;               // s
  int shortest = 0;
  int bitexact = 0;
  int video_disable = 0;
  int audio_disable = 0;
  int subtitle_disable = 0;
  int data_disable = 0;
  std::vector<int> streamid_map;  // -streamid: output stream index -> id

  TSpecifierList metadata;
  TSpecifierList max_frames;
  TSpecifierList bitstream_filters;
  TSpecifierList codec_tags;
  TSpecifierList sample_fmts;
  TSpecifierList qscale;
  TSpecifierList forced_key_frames;
  TSpecifierList force_fps;
  TSpecifierList frame_aspect_ratios;
  TSpecifierList rc_overrides;
  TSpecifierList intra_matrices;
  TSpecifierList inter_matrices;
  TSpecifierList chroma_intra_matrices;
  TSpecifierList top_field_first;
  TSpecifierList metadata_map;
  TSpecifierList copy_initial_nonkeyframes;
  TSpecifierList copy_prior_start;
  TSpecifierList filters;
  TSpecifierList filter_scripts;
  TSpecifierList reinit_filters;
  TSpecifierList fix_sub_duration;
  TSpecifierList canvas_sizes;
  TSpecifierList passes;
  TSpecifierList passlogfiles;
  TSpecifierList max_muxing_queue_size;
  TSpecifierList muxing_queue_data_threshold;
  TSpecifierList guess_layout_max;
  TSpecifierList apad;
  TSpecifierList discard;
  TSpecifierList disposition;
  TSpecifierList program;
  TSpecifierList time_bases;
  TSpecifierList enc_time_bases;
  TSpecifierList autoscale;
};

}  // namespace steadify
