/*
 * Checks a file's options around its opening and turns misuse into texts, warnings or errors.
 * Before opening, ResolveStopTime folds a stop time into a recording time. CheckLeftoverOptions
 * handles what remains in a dictionary after use. Once the streams have their own option
 * dictionaries, ReportUnusedCodecOptions has UnusedCodecOptions compare them with what the user
 * gave, then warns about each unused option or returns a refusal text. That comparison is
 * meaningful only after the streams' dictionaries are filled.
 */
#include "engine/opening/opening_checks.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/core/ffmpeg_opt.h"
#include "options/diag.h"
#include "runtime/ffapi.h"
#include "runtime/logger.h"

namespace steadify {

std::vector<UnusedCodecOption> UnusedCodecOptions(const AVDictionary* codec_opts,
                                                  std::span<const AVDictionary* const> taken) {
  std::vector<UnusedCodecOption> unused;
  const AVClass* codec_class = ff::avcodec_get_class();
  const AVClass* format_class = ff::avformat_get_class();
  constexpr int kSearch = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(codec_opts, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    std::string key = e->key;
    // The stream specifier is cut off, so "b:v" and "b:a" both become "b" and are reported at most
    // once.
    key = key.substr(0, key.find(':'));
    const auto same_key = [&](const UnusedCodecOption& u) { return u.key == key; };
    if (std::any_of(unused.begin(), unused.end(), same_key)) continue;
    const auto taken_by = [&](const AVDictionary* d) { return ff::av_dict_get(d, key.c_str(), nullptr, 0) != nullptr; };
    if (std::any_of(taken.begin(), taken.end(), taken_by)) continue;
    const AVOption* option = ff::av_opt_find(&codec_class, key.c_str(), nullptr, 0, kSearch);
    const AVOption* format_option = ff::av_opt_find(&format_class, key.c_str(), nullptr, 0, kSearch);
    // Keys the codec classes do not know are not judged here. Keys the format classes know as well
    // are skipped too, since the container may be what they were meant for.
    if (option == nullptr || format_option != nullptr) continue;
    unused.push_back({std::move(key), option});
  }
  return unused;
}

// INT64_MAX stands for "not given" in both times. When both are set, the recording time wins.
// Otherwise a stop at 30 s with a start at 10 s gives a recording time of 20 s. A stop at or
// before the start returns false and leaves the recording time unset.
bool ResolveStopTime(TOptionsContext& o, TCustomFFmpegOpt& engine) {
  if (o.stop_time != INT64_MAX && o.recording_time != INT64_MAX) {
    o.stop_time = INT64_MAX;
    engine.Note(llWarning, "-t and -to cannot be used together; using -t.");
  }
  if (o.stop_time != INT64_MAX && o.recording_time == INT64_MAX) {
    const std::int64_t start = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
    if (o.stop_time <= start) return false;
    o.recording_time = o.stop_time - start;
  }
  return true;
}

std::string ReportUnusedCodecOptions(TCustomFFmpegOpt& engine, TFileDirection direction, int file_index,
                                     const std::string& file_name, const AVDictionary* codec_opts,
                                     std::span<const AVDictionary* const> taken) {
  const bool input = direction == TFileDirection::Input;
  const char* file_kind = input ? "input" : "output";
  const char* coder = input ? "decoder" : "encoder";
  for (const UnusedCodecOption& unused : UnusedCodecOptions(codec_opts, taken)) {
    if (!input && unused.key == "gop_timecode") continue;
    const char* key = unused.key.c_str();
    const char* help = unused.option->help != nullptr ? unused.option->help : "";
    // An option for the wrong direction, such as an encoding-only one on an input, ends the loop
    // with a refusal text. Warnings logged for earlier options stay; an empty result means no
    // refusal.
    if (!(unused.option->flags & (input ? AV_OPT_FLAG_DECODING_PARAM : AV_OPT_FLAG_ENCODING_PARAM))) {
      return FormatText("Codec AVOption %s (%s) specified for %s file #%d (%s) is not %s option.", key, help,
                        file_kind, file_index, file_name.c_str(), input ? "a decoding" : "an encoding");
    }
    engine.NoteFmt(llWarning,
                   "Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any stream. "
                   "The most likely reason is either wrong type (e.g. a video option with no video streams) or "
                   "that it is a private option of some %s which was not actually used for any stream.",
                   key, help, file_kind, file_index, file_name.c_str(), coder);
  }
  return "";
}

void TCustomFFmpegOpt::CheckLeftoverOptions(const AVDictionary* opts) {
  // Fetches just the first remaining entry, so one option is named even when several are left.
  const AVDictionaryEntry* left = ff::av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (left == nullptr) return;
  const std::string text = FormatText("Option %s not found.", left->key);
  if (FHaltOnInvalidOption) EngineError(text);
  RecordFailure(text);
}

}  // namespace steadify
