/*
 * Walks the codec options once and drops keys already reported, keys a stream took and keys that
 * are not purely codec options; what remains is returned with its option row.
 */
#include "engine/unused_codec_options.h"

#include <algorithm>

#include "runtime/ffapi.h"

namespace steadify {

std::vector<UnusedCodecOption> UnusedCodecOptions(const AVDictionary* codec_opts,
                                                  std::span<const AVDictionary* const> taken) {
  std::vector<UnusedCodecOption> unused;
  const AVClass* codec_class = ff::avcodec_get_class();
  const AVClass* format_class = ff::avformat_get_class();
  // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find work from a pointer to a class pointer, with no real
  // context behind it; AV_OPT_SEARCH_CHILDREN extends the search to child classes.
  constexpr int kSearch = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(codec_opts, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    std::string key = e->key;
    // "b:v" becomes "b"; without a colon, find gives npos and the whole key stays.
    key = key.substr(0, key.find(':'));
    const auto same_key = [&](const UnusedCodecOption& u) { return u.key == key; };
    if (std::any_of(unused.begin(), unused.end(), same_key)) continue;
    const auto taken_by = [&](const AVDictionary* d) { return ff::av_dict_get(d, key.c_str(), nullptr, 0) != nullptr; };
    if (std::any_of(taken.begin(), taken.end(), taken_by)) continue;
    const AVOption* option = ff::av_opt_find(&codec_class, key.c_str(), nullptr, 0, kSearch);
    const AVOption* format_option = ff::av_opt_find(&format_class, key.c_str(), nullptr, 0, kSearch);
    if (option == nullptr || format_option != nullptr) continue;
    unused.push_back({std::move(key), option});
  }
  return unused;
}

}  // namespace steadify
