// Pixel, sample-format, rate and layout choices for graph outputs.
#include "engine/filters/filter_formats.h"

#include <cinttypes>

#include "options/diag.h"

namespace steadify {
namespace {

// The pixel formats an encoder takes. At loose strictness the JPEG encoders
// also take the full-range-less YUV formats, so their lists widen.
const AVPixelFormat* EncoderPixelFormats(const AVCodec* enc, int strict_std_compliance) {
  // Both lists are static because a pointer to them is returned, and both end in AV_PIX_FMT_NONE,
  // the value at which the callers' loops stop.
  static constexpr AVPixelFormat kMjpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                             AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                             AV_PIX_FMT_NONE};
  static constexpr AVPixelFormat kLjpeg[] = {AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR0,
                                             AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P,
                                             AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV422P,
                                             AV_PIX_FMT_NONE};
  if (enc == nullptr) return nullptr;
  // Lower values are looser: unofficial is -1 and experimental -2, so both take the wider lists,
  // while the default of 0 falls through to the encoder's own.
  if (strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL) {
    if (enc->id == AV_CODEC_ID_MJPEG) return kMjpeg;
    if (enc->id == AV_CODEC_ID_LJPEG) return kLjpeg;
  }
  // May be null when the encoder names no formats. Callers treat that, like a missing encoder, as
  // no restriction at all.
  return enc->pix_fmts;
}

// The values of `list` up to its terminator, named and joined by "|";
// nullopt when there are none.
template <typename T, typename IsEnd, typename Name>
std::optional<std::string> JoinUntil(const std::vector<T>& list, IsEnd is_end, Name name) {
  // {44100, 48000, 0} gives "44100|48000". The end of the vector stops the loop too, so a
  // terminator is not required; an empty vector or a leading terminator gives nullopt.
  std::string text;
  for (const T& value : list) {
    if (is_end(value)) break;
    if (!text.empty()) text += '|';
    text += name(value);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::string SampleFormatName(int format) {
  const char* name = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  // A std::string cannot be built from a null pointer, so a format unknown to the library gets a
  // fixed word.
  return name != nullptr ? name : "none";
}

}  // namespace

std::string ChannelLayoutText(const AVChannelLayout& layout) {
  // Stereo, with its front left and front right bits set, becomes "0x3". Only the native order is
  // sure to keep a mask in the union, so other orders go through the library's description.
  if (layout.order == AV_CHANNEL_ORDER_NATIVE) return FormatText("0x%" PRIx64, layout.u.mask);
  char text[256] = {};
  if (ff::av_channel_layout_describe(&layout, text, sizeof text) < 0) return {};
  return text;
}

AVPixelFormat ChoosePixelFormat(const AVCodec* enc, int strict_std_compliance, AVPixelFormat target) {
  const AVPixelFormat* p = EncoderPixelFormats(enc, strict_std_compliance);
  if (p == nullptr) return target;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(target);
  // An even number of components means the format carries alpha.
  const int has_alpha = desc != nullptr ? desc->nb_components % 2 == 0 : 0;
  // Starting from NONE makes the first listed format the first winner; each later one is then
  // compared with the best so far, judged by what converting from `target` would lose.
  AVPixelFormat best = AV_PIX_FMT_NONE;
  for (; *p != AV_PIX_FMT_NONE; ++p) {
    best = ff::av_find_best_pix_fmt_of_2(best, *p, target, has_alpha, nullptr);
    // An exact match returns at once, so the warning below is only for a real substitution.
    if (*p == target) return target;
  }
  // With no target there was no request to override, so nothing is logged. `enc` cannot be null
  // here, because a null encoder yields a null list and returns above.
  if (target != AV_PIX_FMT_NONE) {
    const char* target_name = ff::av_get_pix_fmt_name(target);
    const char* best_name = ff::av_get_pix_fmt_name(best);
    LibLog(AV_LOG_WARNING, "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"",
           target_name != nullptr ? target_name : "none", enc->name, best_name != nullptr ? best_name : "none");
  }
  return best;
}

std::optional<std::string> ChoosePixelFormats(TOutputFilter* ofilter, AVFilterGraph* graph) {
  TOutputStream* ost = ofilter->ost;
  AVCodecContext* enc_ctx = ost->enc_ctx.get();
  if (enc_ctx == nullptr) return std::nullopt;
  // Has to run before strict_std_compliance is read below: "strict" set to -1 on an MJPEG encoder
  // is what widens the list of accepted formats.
  if (const char* strict = ost->encoder_opts.Value("strict")) {
    // A value the context refuses is refused again, and reported, when the
    // encoder opens with the same options; until then the default applies.
    (void)ff::av_opt_set(enc_ctx, "strict", strict, 0);
  }

  if (ost->keep_pix_fmt) {
    // Without automatic conversion, links whose formats disagree make the graph's configuration
    // fail instead of getting a scaler inserted between them.
    ff::avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
    if (enc_ctx->pix_fmt == AV_PIX_FMT_NONE) return std::nullopt;
    return ff::av_get_pix_fmt_name(enc_ctx->pix_fmt);
  }
  if (enc_ctx->pix_fmt != AV_PIX_FMT_NONE) {
    const char* name =
        ff::av_get_pix_fmt_name(ChoosePixelFormat(ost->enc, enc_ctx->strict_std_compliance, enc_ctx->pix_fmt));
    // No name means no format could be settled on, and the caller then adds no format filter.
    if (name == nullptr) return std::nullopt;
    return name;
  }
  const AVPixelFormat* p = EncoderPixelFormats(ost->enc, enc_ctx->strict_std_compliance);
  if (p == nullptr) return std::nullopt;
  std::string text;
  for (; *p != AV_PIX_FMT_NONE; ++p) {
    if (!text.empty()) text += '|';
    text += ff::av_get_pix_fmt_name(*p);
  }
  return text;
}

std::optional<std::string> ChooseSampleFormats(const TOutputFilter* ofilter) {
  // A new output filter starts with format -1, which equals AV_SAMPLE_FMT_NONE, so the list of
  // allowed formats decides until a fixed one is set.
  if (ofilter->format != AV_SAMPLE_FMT_NONE) return SampleFormatName(ofilter->format);
  return JoinUntil(ofilter->formats, [](int format) { return format == AV_SAMPLE_FMT_NONE; }, SampleFormatName);
}

std::optional<std::string> ChooseSampleRates(const TOutputFilter* ofilter) {
  // Zero serves twice: as "no fixed rate" here and as the terminator of the list below.
  if (ofilter->sample_rate != 0) return FormatText("%d", ofilter->sample_rate);
  return JoinUntil(ofilter->sample_rates, [](int rate) { return rate == 0; },
                   [](int rate) { return FormatText("%d", rate); });
}

std::optional<std::string> ChooseChannelLayouts(const TOutputFilter* ofilter) {
  // A layout without channels likewise means "not set" here and ends the list in the next
  // statement.
  if (ofilter->ch_layout.nb_channels != 0) return ChannelLayoutText(ofilter->ch_layout);
  return JoinUntil(ofilter->ch_layouts, [](const AVChannelLayout& layout) { return layout.nb_channels == 0; },
                   ChannelLayoutText);
}

}  // namespace steadify
