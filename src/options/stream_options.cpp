/*
 * Picks from one option dictionary the entries that suit a given stream, and reads a stream's
 * rotation. FilterCodecOptions walks the dictionary once: a key's specifier is tested against the
 * stream first, then the bare name against the codec classes, and what passes goes into a fresh
 * dictionary. StreamInfoOptions repeats that walk for each stream and stores the results by index,
 * so position i belongs to s->streams[i].
 */
#include "options/stream_options.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "options/diag.h"
#include "runtime/ffapi.h"

namespace steadify {
namespace {

// The fake-object search lets a pointer to a class pointer stand in for a real context, so options
// can be looked up before any codec is opened. An option is found only if it carries all the bits
// in flags.
bool HasOption(const AVClass* const* cls, const char* name, int flags) {
  return ff::av_opt_find(const_cast<const AVClass**>(cls), name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* specifier) {
  return ff::avformat_match_stream_specifier(s, st, specifier);
}

OwnedDict FilterCodecOptions(const AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s, AVStream* st,
                             const AVCodec* codec) {
  OwnedDict result;
  const bool output = s->oformat != nullptr;
  int flags = output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  // This can still leave codec null, which the key test below has to allow for.
  if (codec == nullptr) codec = output ? ff::avcodec_find_encoder(codec_id) : ff::avcodec_find_decoder(codec_id);
  char prefix = 0;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }
  const AVClass* cc = ff::avcodec_get_class();
  const AVDictionaryEntry* t = nullptr;
  // An empty key with the ignore-suffix flag matches every entry; passing t back in continues
  // after the previous one.
  while ((t = ff::av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    std::string key = t->key;
    const std::size_t colon = key.find(':');
    if (colon != std::string::npos) {
      // Only the first colon splits the key: "b:v:1" gives the specifier "v:1" and the name "b".
      const int r = check_stream_specifier(s, st, t->key + colon + 1);
      if (r < 0) throw std::runtime_error("invalid stream specification");
      if (r == 0) continue;
      key.resize(colon);
    }
    int stored = 0;
    // The null test must stay ahead of the priv_class reads. Without a codec there is nothing to
    // check against, so the key is kept.
    if (HasOption(&cc, key.c_str(), flags) || codec == nullptr ||
        (codec->priv_class != nullptr && HasOption(&codec->priv_class, key.c_str(), flags))) {
      stored = ff::av_dict_set(result.addr(), key.c_str(), t->value, 0);
    } else if (prefix != 0 && key[0] == prefix && HasOption(&cc, key.c_str() + 1, flags)) {
      stored = ff::av_dict_set(result.addr(), key.c_str() + 1, t->value, 0);
    }
    // A key that matched nothing leaves stored at 0 and is skipped without an error.
    if (stored < 0) throw std::runtime_error(FormatText("Cannot set option %s", key.c_str()));
  }
  return result;
}

DictArray StreamInfoOptions(AVFormatContext* s, const AVDictionary* codec_opts) {
  if (s->nb_streams == 0) return {};
  DictArray opts;
  try {
    opts = DictArray(s->nb_streams);
  } catch (const std::bad_alloc&) {
    LibLog(AV_LOG_ERROR, "Could not alloc memory for stream options.");
    return {};
  }
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVStream* st = s->streams[i];
    // release() gives up the dictionary, so the array slot becomes its owner.
    opts[i] = FilterCodecOptions(codec_opts, st->codecpar->codec_id, s, st, nullptr).release();
  }
  return opts;
}

double DisplayRotation(const AVStream* st) {
  const auto* matrix =
      reinterpret_cast<const int32_t*>(ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  // The library's angle is counterclockwise, so the sign is flipped. The wrap below then turns -90
  // into 270 and 359.5 into -0.5.
  double theta = matrix != nullptr ? -ff::av_display_rotation_get(matrix) : 0.0;
  // A degenerate matrix has no angle.
  if (std::isnan(theta)) theta = 0.0;
  // 0.9 / 360: angles just under a multiple of 360 wrap to it.
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  if (std::fabs(theta - 90.0 * std::nearbyint(theta / 90.0)) > 2.0)
    LibLog(AV_LOG_WARNING,
           "Odd rotation angle.\nIf you want to help, upload a sample of this file to "
           "https://streams.videolan.org/upload/ and contact the FFmpeg developers (ffmpeg-devel@ffmpeg.org).");
  return theta;
}

}  // namespace steadify
