// The bound-function table: one process-wide pointer per library function the
// program calls, named like the function and typed from the installed headers,
// so a signature change in the libraries is a compile error here.
//
// The pointers are null until the loader binds their library (FFLoader.Load)
// and go back to null when it unbinds it. They are written only on the thread
// that loads and unloads (the main thread, while no conversion runs) and read
// by every engine thread afterwards.
//
// Nothing outside this table may call a library function directly: the core
// does not link the libraries, so a direct call fails at link time. Beware of
// header inlines that call exported functions (av_make_error_string, av_err2str,
// av_ts2str): use the helpers of the options layer instead.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Each list is X(name) per mandatory export. The C runtime list also uses
// XT(name, type) for the functions C++ overloads (strchr and friends), whose
// address needs an explicit type.

#define STEADIFY_FF_AVUTIL(X) \
  X(avutil_configuration) X(avutil_license) X(avutil_version) X(av_version_info) \
  X(av_asprintf) X(av_bprint_finalize) X(av_bprint_init) X(av_bprintf) \
  X(av_buffer_create) X(av_buffer_default_free) X(av_buffer_ref) X(av_buffer_unref) \
  X(av_compare_ts) X(av_default_item_name) \
  X(av_dict_copy) X(av_dict_count) X(av_dict_free) X(av_dict_get) X(av_dict_get_string) \
  X(av_dict_parse_string) X(av_dict_set) X(av_dict_set_int) \
  X(av_display_rotation_get) X(av_display_rotation_set) \
  X(av_expr_eval) X(av_expr_free) X(av_expr_parse) X(av_fast_malloc) \
  X(av_fifo_alloc2) X(av_fifo_freep2) X(av_fifo_read) X(av_fifo_write) X(av_fifo_peek) \
  X(av_fifo_can_read) X(av_fifo_can_write) X(av_fifo_grow2) X(av_fifo_reset2) \
  X(av_find_best_pix_fmt_of_2) X(av_find_nearest_q_idx) X(av_force_cpu_flags) \
  X(av_frame_alloc) X(av_frame_clone) X(av_frame_copy) X(av_frame_copy_props) X(av_frame_free) \
  X(av_frame_get_buffer) X(av_frame_get_side_data) X(av_frame_new_side_data) \
  X(av_frame_make_writable) X(av_frame_move_ref) X(av_frame_ref) \
  X(av_frame_remove_side_data) X(av_frame_unref) \
  X(av_free) X(av_freep) X(av_gcd) X(av_get_bits_per_pixel) X(av_get_bytes_per_sample) \
  X(av_channel_layout_check) X(av_channel_layout_compare) X(av_channel_layout_copy) \
  X(av_channel_layout_default) X(av_channel_layout_describe) X(av_channel_layout_from_mask) \
  X(av_channel_layout_from_string) X(av_channel_layout_standard) X(av_channel_layout_uninit) \
  X(av_channel_layout_channel_from_index) X(av_channel_layout_index_from_channel) \
  X(av_channel_layout_index_from_string) X(av_channel_layout_channel_from_string) \
  X(av_channel_layout_subset) X(av_channel_name) X(av_channel_description) \
  X(av_channel_from_string) \
  X(av_get_cpu_flags) X(av_get_media_type_string) X(av_get_packed_sample_fmt) \
  X(av_get_picture_type_char) X(av_get_pix_fmt) X(av_get_pix_fmt_name) \
  X(av_get_sample_fmt) X(av_get_sample_fmt_name) X(av_get_sample_fmt_string) \
  X(av_get_time_base_q) X(av_get_token) X(av_gettime) X(av_gettime_relative) \
  X(av_hwdevice_ctx_create) X(av_hwdevice_ctx_create_derived) \
  X(av_hwdevice_find_type_by_name) X(av_hwdevice_get_type_name) X(av_hwdevice_iterate_types) \
  X(av_hwframe_ctx_alloc) X(av_hwframe_ctx_init) X(av_hwframe_get_buffer) \
  X(av_hwframe_transfer_data) \
  X(av_image_alloc) X(av_image_check_size) X(av_image_copy) X(av_image_copy_to_buffer) \
  X(av_image_fill_arrays) X(av_image_fill_linesizes) X(av_image_get_buffer_size) \
  X(av_int_list_length_for_size) \
  X(av_log) X(av_log_default_callback) X(av_log_get_flags) X(av_log_get_level) \
  X(av_log_set_callback) X(av_log_set_flags) X(av_log_set_level) \
  X(av_malloc) X(av_malloc_array) X(av_mallocz) X(av_calloc) X(av_max_alloc) \
  X(av_opt_eval_flags) X(av_opt_eval_int) X(av_opt_find) X(av_opt_free) X(av_opt_get) \
  X(av_opt_get_double) X(av_opt_get_int) X(av_opt_next) X(av_opt_ptr) X(av_opt_set) \
  X(av_opt_set_bin) X(av_opt_set_dict) X(av_opt_set_dict2) X(av_opt_set_int) \
  X(av_opt_set_from_string) X(av_opt_child_class_iterate) \
  X(av_parse_color) X(av_parse_cpu_caps) X(av_parse_ratio) X(av_parse_time) \
  X(av_parse_video_rate) X(av_parse_video_size) \
  X(av_pix_fmt_count_planes) X(av_pix_fmt_desc_get) X(av_pix_fmt_desc_get_id) \
  X(av_pix_fmt_desc_next) \
  X(av_realloc) X(av_realloc_array) X(av_realloc_f) X(av_reallocp_array) \
  X(av_reduce) X(av_d2q) X(av_mul_q) X(av_rescale) X(av_rescale_delta) X(av_rescale_q) \
  X(av_rescale_q_rnd) X(av_rescale_rnd) \
  X(av_samples_get_buffer_size) X(av_samples_alloc) X(av_samples_copy) X(av_sample_fmt_is_planar) \
  X(av_samples_set_silence) \
  X(av_strcasecmp) X(av_strncasecmp) X(av_strdup) X(av_strerror) X(av_strlcat) \
  X(av_strlcatf) X(av_strlcpy) X(av_strndup) X(av_strstart) X(av_strtod) X(av_strtok) \
  X(av_usleep) X(av_utf8_decode)

// Rows of the library table take the addresses of the pointers named prefix_version,
// prefix_license and prefix_configuration, so swscale_version, swscale_license and
// swscale_configuration must stay in this list or the table stops compiling. The other names can
// stand in any order. GetPixFmts depends on sws_isSupportedInput and sws_isSupportedOutput, so the
// pixel format listing needs swscale bound as well as avutil.
#define STEADIFY_FF_SWSCALE(X) \
  X(swscale_configuration) X(swscale_license) X(swscale_version) X(sws_alloc_context) \
  X(sws_freeContext) X(sws_get_class) X(sws_getCachedContext) X(sws_getContext) \
  X(sws_isSupportedInput) X(sws_isSupportedOutput) X(sws_scale)

// Each name has to pass two tests: the installed header must declare it, or the pointer
// declaration does not compile, and the opened library must export it, or binding throws.
// swr_alloc_set_opts2 shows the effect, since it takes AVChannelLayout pointers: headers or a
// library that only know the older swr_alloc_set_opts with channel masks fail at the one stage or
// the other.
#define STEADIFY_FF_SWRESAMPLE(X) \
  X(swresample_configuration) X(swresample_license) X(swresample_version) X(swr_alloc) \
  X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_get_class) X(swr_init) \
  X(swr_set_compensation)

// The av_bsf_ names come from libavcodec/bsf.h and the three av_rdft_ names from
// libavcodec/avfft.h, so those includes must stay as long as the names do. The codec listings draw
// on this list in two ways: avcodec_descriptor_next walks codec ids, while av_codec_iterate walks
// the decoders and encoders themselves.
#define STEADIFY_FF_AVCODEC(X) \
  X(avcodec_configuration) X(avcodec_license) X(avcodec_version) \
  X(av_bsf_alloc) X(av_bsf_free) X(av_bsf_flush) X(av_bsf_get_by_name) X(av_bsf_get_null_filter) \
  X(av_bsf_init) X(av_bsf_list_parse_str) X(av_bsf_receive_packet) X(av_bsf_send_packet) \
  X(av_codec_is_decoder) X(av_codec_is_encoder) X(av_codec_iterate) \
  X(av_get_audio_frame_duration) X(av_get_audio_frame_duration2) X(av_get_bits_per_sample) \
  X(av_get_exact_bits_per_sample) X(av_get_profile_name) \
  X(av_packet_alloc) X(av_packet_clone) X(av_packet_copy_props) X(av_packet_free) \
  X(av_packet_get_side_data) X(av_packet_make_refcounted) X(av_packet_move_ref) \
  X(av_packet_new_side_data) X(av_packet_ref) X(av_packet_rescale_ts) X(av_packet_unref) \
  X(av_new_packet) X(av_parser_close) X(av_parser_init) X(av_parser_iterate) \
  X(avcodec_alloc_context3) X(avcodec_close) X(avcodec_decode_subtitle2) \
  X(avcodec_default_get_buffer2) X(avcodec_descriptor_get) X(avcodec_descriptor_get_by_name) \
  X(avcodec_descriptor_next) X(avcodec_encode_subtitle) X(avcodec_find_best_pix_fmt_of_list) \
  X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) X(avcodec_flush_buffers) X(avcodec_free_context) \
  X(avcodec_get_class) X(avcodec_get_hw_config) X(avcodec_get_name) X(avcodec_get_type) \
  X(avcodec_get_subtitle_rect_class) X(avcodec_open2) X(avcodec_parameters_alloc) \
  X(avcodec_parameters_copy) X(avcodec_parameters_free) X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_receive_packet) \
  X(avcodec_send_frame) X(avcodec_send_packet) X(avcodec_string) X(avsubtitle_free) \
  X(av_rdft_init) X(av_rdft_calc) X(av_rdft_end)

// Binding this list has a follow-up: BindAvformat calls avformat_network_init through its new
// pointer, and UnbindAvformat calls avformat_network_deinit before the pointers are cleared. Both
// names must therefore stay here even if no engine code uses them. av_demuxer_iterate,
// av_muxer_iterate and avio_enum_protocols serve the format, device and protocol listings.
#define STEADIFY_FF_AVFORMAT(X) \
  X(avformat_configuration) X(avformat_license) X(avformat_version) \
  X(av_codec_get_id) X(av_codec_get_tag) X(av_codec_get_tag2) X(av_demuxer_iterate) \
  X(av_dump_format) X(av_filename_number_test) X(av_find_best_stream) X(av_find_input_format) \
  X(av_find_program_from_stream) X(av_format_inject_global_side_data) X(av_guess_codec) \
  X(av_guess_format) X(av_guess_frame_rate) X(av_guess_sample_aspect_ratio) \
  X(av_interleaved_write_frame) X(av_write_frame) X(av_match_ext) X(av_muxer_iterate) \
  X(av_new_program) X(av_pkt_dump_log2) X(av_program_add_stream_index) X(av_read_frame) \
  X(av_read_pause) X(av_read_play) X(av_sdp_create) X(av_seek_frame) \
  X(av_stream_add_side_data) X(av_stream_get_class) X(av_stream_get_codec_timebase) \
  X(av_stream_get_end_pts) X(av_stream_get_parser) X(av_stream_get_side_data) \
  X(av_stream_new_side_data) X(av_write_trailer) \
  X(avformat_alloc_context) X(avformat_alloc_output_context2) X(avformat_close_input) \
  X(avformat_find_stream_info) X(avformat_free_context) X(avformat_get_class) \
  X(avformat_match_stream_specifier) X(avformat_network_deinit) X(avformat_network_init) \
  X(avformat_new_stream) X(avformat_open_input) X(avformat_query_codec) \
  X(avformat_seek_file) X(avformat_transfer_internal_stream_timing_info) \
  X(avformat_write_header) \
  X(avio_alloc_context) X(avio_check) X(avio_close) X(avio_close_dyn_buf) X(avio_closep) \
  X(avio_context_free) X(avio_enum_protocols) X(avio_feof) X(avio_find_protocol_name) \
  X(avio_flush) X(avio_open) X(avio_open2) X(avio_open_dyn_buf) X(avio_printf) X(avio_read) \
  X(avio_seek) X(avio_size) X(avio_w8) X(avio_write)

// Names that start with av_buffersink_ and av_buffersrc_ have headers of their own but are
// exported by avfilter itself, so they are bound from the same handle as the graph functions.
// GetFilters walks av_filter_iterate, and FilterPads asks avfilter_filter_pad_count for the number
// of static pads before it calls avfilter_pad_get_type on each index.
#define STEADIFY_FF_AVFILTER(X) \
  X(avfilter_configuration) X(avfilter_license) X(avfilter_version) \
  X(av_buffersink_get_ch_layout) X(av_buffersink_get_channels) X(av_buffersink_get_format) \
  X(av_buffersink_get_frame) X(av_buffersink_get_frame_flags) X(av_buffersink_get_frame_rate) \
  X(av_buffersink_get_h) X(av_buffersink_get_hw_frames_ctx) \
  X(av_buffersink_get_sample_aspect_ratio) X(av_buffersink_get_sample_rate) \
  X(av_buffersink_get_time_base) X(av_buffersink_get_type) X(av_buffersink_get_w) \
  X(av_buffersink_set_frame_size) \
  X(av_buffersrc_add_frame) X(av_buffersrc_add_frame_flags) X(av_buffersrc_close) \
  X(av_buffersrc_get_nb_failed_requests) X(av_buffersrc_parameters_alloc) \
  X(av_buffersrc_parameters_set) X(av_filter_iterate) \
  X(avfilter_filter_pad_count) X(avfilter_get_by_name) X(avfilter_get_class) \
  X(avfilter_graph_alloc) X(avfilter_graph_alloc_filter) X(avfilter_graph_config) \
  X(avfilter_graph_create_filter) X(avfilter_graph_dump) X(avfilter_graph_free) \
  X(avfilter_graph_get_filter) X(avfilter_graph_parse2) X(avfilter_graph_parse_ptr) \
  X(avfilter_graph_queue_command) X(avfilter_graph_request_oldest) \
  X(avfilter_graph_send_command) X(avfilter_graph_set_auto_convert) X(avfilter_init_str) \
  X(avfilter_inout_alloc) X(avfilter_inout_free) X(avfilter_link) \
  X(avfilter_pad_get_name) X(avfilter_pad_get_type)

// avdevice_register_all is called by BindAvdevice as soon as this list is bound. It adds the
// devices to what av_demuxer_iterate and av_muxer_iterate of avformat return, which is how
// GetDevices finds them; without the call that listing would have its header lines and no devices.
// The other three names serve the library row.
#define STEADIFY_FF_AVDEVICE(X) \
  X(avdevice_configuration) X(avdevice_license) X(avdevice_version) X(avdevice_register_all)

// The list takes two macros because C++ has two overloads each of strchr, strrchr and strstr, one
// for const text and one for writable text, so the address of the plain name has no single type.
// X(atoi) gets its type from the header, while XT(strchr, CharFinder) brings it along. A macro
// that needs no type, such as the one for resetting, still has to accept the second argument.
#define STEADIFY_FF_LIBC(X, XT) \
  X(atoi) X(fclose) X(ferror) X(fopen) X(fprintf) X(fread) X(fseek) X(ftell) X(fwrite) \
  X(snprintf) X(sscanf) X(strcmp) X(strcspn) X(strncmp) X(strtod) X(strtok) X(strtol) \
  X(vsprintf) X(vsnprintf) \
  XT(strchr, CharFinder) XT(strrchr, CharFinder) XT(strstr, StringFinder)

namespace steadify::ff {

// The C signatures of the functions C++ overloads.
using CharFinder = char* (*)(const char*, int);
using StringFinder = char* (*)(const char*, const char*);

// X(av_free) becomes inline decltype(&::av_free) av_free = nullptr, a pointer of type void
// (*)(void*). The leading :: picks the header's function, not the pointer of the same name in this
// namespace. decltype does not evaluate its operand, so no reference to the library symbol reaches
// the linker. inline gives the program one shared pointer however many source files include this
// header; without it each would define its own and the link would fail.
#define STEADIFY_FF_DECLARE(name) inline decltype(&::name) name = nullptr;
// The type is written by hand, and BindFunction casts the looked-up address to it without a check,
// so it must match the C signature exactly: strchr takes a const char* and an int and returns
// char* in C, which is CharFinder.
#define STEADIFY_FF_DECLARE_T(name, type) inline type name = nullptr;
// These expansions declare the pointers, and the library table expands the same lists again to
// bind and to reset them. Adding a name to one list is therefore enough to have it declared, bound
// and cleared. A name must stand in one list only, and once in it, since a second entry would
// define the same variable twice. The list macros stay defined for the table, while the two
// declaring macros are dropped below.
STEADIFY_FF_AVUTIL(STEADIFY_FF_DECLARE)
STEADIFY_FF_SWSCALE(STEADIFY_FF_DECLARE)
STEADIFY_FF_SWRESAMPLE(STEADIFY_FF_DECLARE)
STEADIFY_FF_AVCODEC(STEADIFY_FF_DECLARE)
STEADIFY_FF_AVFORMAT(STEADIFY_FF_DECLARE)
STEADIFY_FF_AVFILTER(STEADIFY_FF_DECLARE)
STEADIFY_FF_AVDEVICE(STEADIFY_FF_DECLARE)
STEADIFY_FF_LIBC(STEADIFY_FF_DECLARE, STEADIFY_FF_DECLARE_T)
#undef STEADIFY_FF_DECLARE
#undef STEADIFY_FF_DECLARE_T

}  // namespace steadify::ff
