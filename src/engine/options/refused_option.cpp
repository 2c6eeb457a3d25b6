/*
 * Finds the option behind a failed open by setting the entries again, one by one, on a scratch
 * context until one is refused. The codec and format variants build that context, leave the walk
 * to RefusedOption and free the context on return; WithCause then puts the text found before the
 * caller's own message.
 */
#include "engine/options/refused_option.h"

#include "options/diag.h"
#include "options/error_text.h"
#include "runtime/av_holders.h"
#include "runtime/mute_library_lines.h"

namespace steadify {

std::string RefusedOption(void* obj, const AVDictionary* opts) {
  // Also covers a scratch context that could not be allocated: no cause is named then.
  if (obj == nullptr) return {};
  const MuteLibraryLines quiet;
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    // Searching the children reaches the private options.
    const int ret = ff::av_opt_set(obj, e->key, e->value, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0 && ret != AVERROR_OPTION_NOT_FOUND) {
      return AVErrorText(FormatText("Error setting option \"%s\" to value \"%s\"", e->key, e->value), ret);
    }
  }
  return {};
}

std::string RefusedCodecOption(const AVCodec* codec, const AVDictionary* opts) {
  const AVCodecContextPtr scratch(ff::avcodec_alloc_context3(codec));
  return RefusedOption(scratch.get(), opts);
}

std::string RefusedFormatOption(const AVOutputFormat* oformat, const AVDictionary* opts) {
  AVFormatContext* s = nullptr;
  if (oformat == nullptr) {
    s = ff::avformat_alloc_context();
  } else {
    (void)ff::avformat_alloc_output_context2(&s, oformat, nullptr, nullptr);  // s stays nullptr on failure
  }
  // Without a muxer the holder only frees the context.
  const AVOutputFormatContextPtr scratch(s);
  return RefusedOption(scratch.get(), opts);
}

std::string WithCause(const std::string& cause, const std::string& message) {
  return cause.empty() ? message : cause + ". " + message;
}

}  // namespace steadify
