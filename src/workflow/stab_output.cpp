#include "workflow/stab_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "options/stream_options.h"
#include "runtime/ffapi.h"

namespace steadify {
namespace {

int Depth(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  if (desc == nullptr) return 0;
  int depth = 0;
  for (int i = 0; i < desc->nb_components; ++i) depth = std::max(depth, desc->comp[i].depth);
  return depth;
}

std::string Name(AVPixelFormat format) {
  const char* name = ff::av_get_pix_fmt_name(format);
  return name != nullptr ? name : "";
}

// Whether a conversion from `source` should keep an alpha channel: the
// libraries' own rule when they negotiate a filter link's format.
int HasAlpha(AVPixelFormat source) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(source);
  return desc != nullptr && desc->nb_components % 2 == 0 ? 1 : 0;
}

// The format a filter link offering `offered` (AV_PIX_FMT_NONE-terminated;
// nullptr: any) takes from `source`, as the filter graph negotiates it: the
// source itself when offered, else the least lossy one, ties to the first.
AVPixelFormat Negotiated(const AVPixelFormat* offered, AVPixelFormat source) {
  if (offered == nullptr) return source;
  AVPixelFormat best = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == source) return source;
    best = ff::av_find_best_pix_fmt_of_2(best, *p, source, HasAlpha(source), nullptr);
  }
  return best;
}

// The encoder the engine picks for the video of `output_name` when no codec
// is named: the container's default.
const AVCodec* DefaultVideoEncoder(const AVOutputFormat* format, const std::string& output_name) {
  const AVCodecID id = ff::av_guess_codec(format, nullptr, output_name.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  return id == AV_CODEC_ID_NONE ? nullptr : ff::avcodec_find_encoder(id);
}

// Whether `encoder` can count time in units of `time_base`.
bool TakesTimeBase(const AVCodec* encoder, AVRational time_base) {
  if (encoder == nullptr || time_base.num <= 0 || time_base.den <= 0) return false;
  switch (encoder->id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return false;  // a standard frame rate only
    case AV_CODEC_ID_MPEG4: return time_base.den <= 65535;  // a 16-bit time resolution
    default: return true;
  }
}

}  // namespace

TStabOutput ChooseStabOutput(const AVStream* input, const std::string& output_name, bool null_output, bool result) {
  TStabOutput out;
  TPictureChange& picture = out.picture;
  const AVCodecParameters* par = input->codecpar;
  const bool sideways = std::lround(DisplayRotation(input) / 90) % 2 != 0;
  picture.width = sideways ? par->height : par->width;
  picture.height = sideways ? par->width : par->height;
  picture.work_width = picture.width / 2 * 2;
  picture.work_height = picture.height / 2 * 2;

  const auto source = static_cast<AVPixelFormat>(par->format);
  AVPixelFormat work = AV_PIX_FMT_NONE;
  if (source != AV_PIX_FMT_NONE) {
    AVPixelFormat offered[16];
    size_t n = 0;
    for (const char* name : StabWorkFormats()) offered[n++] = ff::av_get_pix_fmt(name);
    offered[n] = AV_PIX_FMT_NONE;
    work = Negotiated(offered, source);
    picture.input_format = Name(source);
    picture.input_depth = Depth(source);
    picture.work_format = Name(work);
  }
  if (null_output) return out;

  const AVOutputFormat* container = ff::av_guess_format(nullptr, output_name.c_str(), nullptr);
  if (container == nullptr) return out;  // the output's set-up refuses the name itself
  const AVCodec* encoder = DefaultVideoEncoder(container, output_name);
  // avi has a constant rate: the engine's own choice there places each
  // picture once on the rate's grid and fills the gaps with "same picture"
  // entries, the nearest avi comes to variable timing.
  out.keep.own_times = std::strcmp(container->name, "avi") != 0 && (container->flags & AVFMT_NOTIMESTAMPS) == 0;
  // A time base coarser than a frame (a damaged or odd file) would make
  // pictures collide; the frame rate's own is then the finer one.
  const AVRational rate = input->r_frame_rate.num > 0 ? input->r_frame_rate : input->avg_frame_rate;
  const bool finer_than_a_frame = rate.num <= 0 || rate.den <= 0 || av_q2d(input->time_base) * av_q2d(rate) <= 1;
  out.keep.input_time_base = out.keep.own_times && finer_than_a_frame && TakesTimeBase(encoder, input->time_base);

  if (!result || encoder == nullptr || work == AV_PIX_FMT_NONE) return out;
  picture.encoder = encoder->name;
  AVPixelFormat written = Negotiated(encoder->pix_fmts, work);
  if (picture.input_depth > Depth(work)) {
    // The correction works in 8 bits; the result goes back to the input's
    // depth when the encoder has a format that deep.
    const AVPixelFormat deep = Negotiated(encoder->pix_fmts, source);
    if (Depth(deep) > Depth(written)) {
      written = deep;
      out.keep.pix_fmt = Name(deep);
    }
  }
  picture.output_format = Name(written);
  picture.output_depth = Depth(written);
  return out;
}

}  // namespace steadify
