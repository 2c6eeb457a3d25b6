// The loader's informational listings of what the loaded libraries provide.
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/ffapi.h"
#include "runtime/loader.h"

namespace steadify {
namespace {

std::string WithoutTrailingSpaces(std::string text) {
  // For "ab  " the last other character is at 1, so erasing starts at 2. Empty or all-space text
  // gives npos, and npos + 1 wraps to 0, which clears the string.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// One line of a listing; padded columns leave no spaces at its end.
__attribute__((format(printf, 1, 2))) std::string Line(const char* fmt, ...) {
  // vsnprintf writes at most 1023 characters and the terminator, so a longer line is cut at its
  // end.
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return WithoutTrailingSpaces(text);
}

// Header lines are copied into strings and appended; the listings add to what the caller's list
// already holds and do not clear it.
void AddLines(std::vector<std::string>& list, std::initializer_list<const char*> lines) {
  list.insert(list.end(), lines.begin(), lines.end());
}

char MediaTypeChar(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return 'V';
    case AVMEDIA_TYPE_AUDIO: return 'A';
    case AVMEDIA_TYPE_SUBTITLE: return 'S';
    case AVMEDIA_TYPE_DATA: return 'D';
    case AVMEDIA_TYPE_ATTACHMENT: return 'T';
    // Unknown types still fill one character, so the columns after it keep their place.
    default: return '?';
  }
}

// Descriptions can be null, and a null pointer for %s is undefined behavior in printf.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// "V", "AA", "N" (dynamic) or "|" (none) for one side of a filter.
std::string FilterPads(const AVFilter* filter, bool output) {
  const AVFilterPad* pads = output ? filter->outputs : filter->inputs;
  const unsigned count = ff::avfilter_filter_pad_count(filter, output ? 1 : 0);
  const int dynamic = output ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    text += MediaTypeChar(ff::avfilter_pad_get_type(pads, static_cast<int>(i)));
  }
  // With no static pads the flag decides: a source with one video output reads "|->V" in
  // GetFilters. A filter that has static pads shows them even when the flag is set.
  if (text.empty()) text = (filter->flags & dynamic) ? "N" : "|";
  return text;
}

bool IsDevice(const AVClass* cls, bool output) {
  // Formats without a private class have no category to test, so they count as no device.
  if (cls == nullptr) return false;
  return output ? AV_IS_OUTPUT_DEVICE(cls->category) : AV_IS_INPUT_DEVICE(cls->category);
}

struct FormatEntry {
  bool supported[2] = {false, false};  // demuxing, muxing
  // Points at the library's own text, so entries must not outlive the loaded library.
  const char* long_name = "";
};

// Format is deduced from the iterator, AVInputFormat for demuxers and AVOutputFormat for muxers,
// so one body serves both.
template <typename Format>
void CollectFormats(const Format* (*iterate)(void**), bool muxing, bool devices_only,
                    std::map<std::string, FormatEntry>& entries) {
  // The library keeps its position in opaque, which has to start as null for a walk from the
  // beginning.
  void* opaque = nullptr;
  while (const Format* format = iterate(&opaque)) {
    if (devices_only && !IsDevice(format->priv_class, muxing)) continue;
    // The whole name is the key. The demuxer "mov,mp4,m4a,3gp,3g2,mj2" and the muxer "mov"
    // therefore get separate lines, while "wav" gets one with both flags.
    FormatEntry& entry = entries[format->name];
    // false indexes demuxing and true muxing, so a second pass over the same map adds its flag
    // without clearing the first.
    entry.supported[muxing] = true;
    entry.long_name = OrEmpty(format->long_name);
  }
}

}  // namespace

// Lists codec ids, including those with neither decoder nor encoder in this build, and returns
// their number without the header lines. The check stands first because the ff:: pointers are null
// until bound.
int TFFLoader::GetCodecs(std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  AddLines(list, {"Codecs:", " D..... = Decoding supported", " .E.... = Encoding supported",
                  " ..V... = Video codec", " ..A... = Audio codec", " ..S... = Subtitle codec",
                  " ..D... = Data codec", " ..T... = Attachment codec",
                  " ...I.. = Intra frame-only codec", " ....L. = Lossy compression",
                  " .....S = Lossless compression", " -------"});
  int count = 0;
  for (const AVCodecDescriptor* desc = ff::avcodec_descriptor_next(nullptr); desc;
       desc = ff::avcodec_descriptor_next(desc)) {
    // A codec with a decoder, an encoder and both compression properties, as h264 can have, starts
    // with "DEV.LS".
    list.push_back(Line(" %c%c%c%c%c%c %-20s %s", ff::avcodec_find_decoder(desc->id) ? 'D' : '.',
                        ff::avcodec_find_encoder(desc->id) ? 'E' : '.', MediaTypeChar(desc->type),
                        (desc->props & AV_CODEC_PROP_INTRA_ONLY) ? 'I' : '.',
                        (desc->props & AV_CODEC_PROP_LOSSY) ? 'L' : '.',
                        (desc->props & AV_CODEC_PROP_LOSSLESS) ? 'S' : '.', desc->name,
                        OrEmpty(desc->long_name)));
    ++count;
  }
  return count;
}

// Lists implementations where GetCodecs lists ids, so one id can fill several lines, for example
// h264 with a software and a hardware encoder.
int TFFLoader::ListCodecsOf(bool encoders, std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  list.push_back(encoders ? "Encoders:" : "Decoders:");
  AddLines(list, {" V..... = Video", " A..... = Audio", " S..... = Subtitle",
                  " .F.... = Frame-level multithreading", " ..S... = Slice-level multithreading",
                  " ...X.. = Codec is experimental", " ....B. = Supports draw_horiz_band",
                  " .....D = Supports direct rendering method 1", " ------"});
  int count = 0;
  void* opaque = nullptr;
  while (const AVCodec* codec = ff::av_codec_iterate(&opaque)) {
    // The iterator returns decoders and encoders mixed; those of the other kind are neither listed
    // nor counted.
    if ((encoders ? ff::av_codec_is_encoder(codec) : ff::av_codec_is_decoder(codec)) == 0) continue;
    const int caps = codec->capabilities;
    list.push_back(Line(" %c%c%c%c%c%c %-20s %s", MediaTypeChar(codec->type),
                        (caps & AV_CODEC_CAP_FRAME_THREADS) ? 'F' : '.',
                        (caps & AV_CODEC_CAP_SLICE_THREADS) ? 'S' : '.',
                        (caps & AV_CODEC_CAP_EXPERIMENTAL) ? 'X' : '.',
                        (caps & AV_CODEC_CAP_DRAW_HORIZ_BAND) ? 'B' : '.',
                        (caps & AV_CODEC_CAP_DR1) ? 'D' : '.', codec->name,
                        OrEmpty(codec->long_name)));
    ++count;
  }
  return count;
}

int TFFLoader::GetDecoders(std::vector<std::string>& list) const {
  return ListCodecsOf(false, list);
}

int TFFLoader::GetEncoders(std::vector<std::string>& list) const {
  return ListCodecsOf(true, list);
}

// Collects before it prints, as demuxers and muxers come from separate walks and have to meet
// under one name.
int TFFLoader::ListFormatsOf(std::initializer_list<const char*> header, bool demuxers, bool muxers,
                             bool devices_only, std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  AddLines(list, header);
  // One line per name, sorted, a name both read and written showing "DE".
  std::map<std::string, FormatEntry> entries;
  if (demuxers) CollectFormats(ff::av_demuxer_iterate, false, devices_only, entries);
  // Runs second, so for a name found in both walks the muxer's description is the one shown.
  if (muxers) CollectFormats(ff::av_muxer_iterate, true, devices_only, entries);
  for (const auto& [name, entry] : entries) {
    list.push_back(Line(" %c%c %-15s %s", entry.supported[0] ? 'D' : ' ',
                        entry.supported[1] ? 'E' : ' ',
                        name.c_str(), entry.long_name));
  }
  // A name that is both read and written counts once.
  return static_cast<int>(entries.size());
}

// devices_only is false, which does not exclude devices: registered ones appear here as well as in
// GetDevices.
int TFFLoader::GetFormats(std::vector<std::string>& list) const {
  return ListFormatsOf(
      {"File formats:", " D. = Demuxing supported", " .E = Muxing supported", " --"}, true, true,
      false, list);
}

int TFFLoader::GetDevices(std::vector<std::string>& list) const {
  return ListFormatsOf({"Devices:", " D. = Demuxing supported", " .E = Muxing supported", " --"},
                       true, true, true, list);
}

int TFFLoader::GetDemuxers(std::vector<std::string>& list) const {
  return ListFormatsOf({"Demuxers:", " D. = Demuxing supported", " --"}, true, false, false, list);
}

int TFFLoader::GetMuxers(std::vector<std::string>& list) const {
  return ListFormatsOf({"Muxers:", " .E = Muxing supported", " --"}, false, true, false, list);
}

int TFFLoader::GetFilters(std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  AddLines(list, {"Filters:", " T.. = Timeline support", " .S. = Slice threading",
                  " ..C = Command support", " A = Audio input/output", " V = Video input/output",
                  " N = Dynamic number and/or type of input/output",
                  " | = Source or sink filter"});
  int count = 0;
  void* opaque = nullptr;
  while (const AVFilter* filter = ff::av_filter_iterate(&opaque)) {
    // Two static audio inputs and one audio output give "AA->A".
    const std::string io = FilterPads(filter, false) + "->" + FilterPads(filter, true);
    list.push_back(Line(" %c%c%c %-16s %-10s %s",
                        (filter->flags & AVFILTER_FLAG_SUPPORT_TIMELINE) ? 'T' : '.',
                        (filter->flags & AVFILTER_FLAG_SLICE_THREADS) ? 'S' : '.',
                        filter->process_command ? 'C' : '.', filter->name, io.c_str(),
                        OrEmpty(filter->description)));
    ++count;
  }
  return count;
}

int TFFLoader::GetProtocols(std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  list.push_back("Supported file protocols:");
  int count = 0;
  // Inputs and outputs are separate walks, each with a fresh cursor, and a protocol usable both
  // ways is listed and counted in both.
  for (int output = 0; output <= 1; ++output) {
    list.push_back(output ? "Output:" : "Input:");
    void* opaque = nullptr;
    while (const char* name = ff::avio_enum_protocols(&opaque, output)) {
      list.push_back(Line("  %s", name));
      ++count;
    }
  }
  return count;
}

int TFFLoader::GetLayouts(std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  AddLines(list, {"Individual channels:", "NAME           DESCRIPTION"});
  int count = 0;
  char name[128];
  char text[256];
  // The named channels sit below 64; others print as "USR<n>".
  for (int id = 0; id < 64; ++id) {
    const auto channel = static_cast<AVChannel>(id);
    // A negative result is an error code, so the name is not used.
    if (ff::av_channel_name(name, sizeof name, channel) < 0) continue;
    if (std::string_view(name).starts_with("USR")) continue;
    ff::av_channel_description(text, sizeof text, channel);
    list.push_back(Line("%-14s %s", name, text));
    ++count;
  }
  AddLines(list, {"", "Standard channel layouts:", "NAME           DECOMPOSITION"});
  void* opaque = nullptr;
  while (const AVChannelLayout* layout = ff::av_channel_layout_standard(&opaque)) {
    ff::av_channel_layout_describe(layout, name, sizeof name);
    std::string decomposition;
    // Channels are joined in the order of the layout: stereo gives "FL+FR". The separator goes
    // before each channel but the first.
    for (int i = 0; i < layout->nb_channels; ++i) {
      ff::av_channel_name(text, sizeof text, ff::av_channel_layout_channel_from_index(layout, i));
      if (i > 0) decomposition += '+';
      decomposition += text;
    }
    list.push_back(Line("%-14s %s", name, decomposition.c_str()));
    ++count;
  }
  // The sum of both parts, individual channels and layouts.
  return count;
}

int TFFLoader::GetPixFmts(std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  AddLines(list, {"Pixel formats:", "I.... = Supported Input  format for conversion",
                  ".O... = Supported Output format for conversion",
                  "..H.. = Hardware accelerated format", "...P. = Paletted format",
                  "....B = Bitstream format", "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL",
                  "-----"});
  int count = 0;
  for (const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_next(nullptr); desc;
       desc = ff::av_pix_fmt_desc_next(desc)) {
    const AVPixelFormat format = ff::av_pix_fmt_desc_get_id(desc);
    // yuv420p has 3 components and 12 bits per pixel, an average over its subsampled chroma: 8
    // luma bits plus 2 for each chroma plane. The first two flags come from swscale, the rest from
    // the descriptor.
    list.push_back(Line("%c%c%c%c%c %-16s       %d            %3d",
                        ff::sws_isSupportedInput(format) ? 'I' : '.',
                        ff::sws_isSupportedOutput(format) ? 'O' : '.',
                        (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ? 'H' : '.',
                        (desc->flags & AV_PIX_FMT_FLAG_PAL) ? 'P' : '.',
                        (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 'B' : '.', desc->name,
                        desc->nb_components, ff::av_get_bits_per_pixel(desc)));
    ++count;
  }
  return count;
}

int TFFLoader::GetSampleFmts(std::vector<std::string>& list) const {
  CheckLibAV(kFFmpegLibraries);
  list.push_back("Sample formats:");
  char text[128];
  // Format -1 gives the column header.
  for (int format = -1; format < AV_SAMPLE_FMT_NB; ++format) {
    ff::av_get_sample_fmt_string(text, sizeof text, static_cast<AVSampleFormat>(format));
    // Padding from the library's fixed columns is removed here, since this text does not pass
    // through Line.
    list.push_back(WithoutTrailingSpaces(text));
  }
  // The list grew by two lines more than this, the title and the column header.
  return AV_SAMPLE_FMT_NB;
}

}  // namespace steadify
