// Option handlers that do not store a value of their own: the options of
// the command-line tool this engine does not support, the hook switches,
// the aliases that re-route to another option, and the options that go to
// the libraries' option classes.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/core/ffmpeg_opt.h"
#include "options/diag.h"
#include "options/option_parser.h"
#include "options/value_text.h"

namespace steadify {

int TCustomFFmpegOpt::Reroute(void* o, const char* opt, const char* arg) {
  return ParseOption(*this, o, opt, arg, OptionTable());
}

int TCustomFFmpegOpt::OptIgnored(void*, const char* opt, const char*) {
  Note(llWarning, FormatText("options \"%s\" not supported, ignore", opt));
  return 0;
}

int TCustomFFmpegOpt::OptRefused(void*, const char* opt, const char*) {
  return Fail(llError, AVERROR(EINVAL), FormatText("options \"%s\" not supported", opt));
}

// The hooks are switched by the component's output record; the words only
// need to be accepted.
int TCustomFFmpegOpt::OptHookSwitch(void*, const char*, const char*) { return 0; }

// -vtag, -atag, -stag, -absf, -vbsf: "vtag" is "tag:v".
int TCustomFFmpegOpt::OptSwappedAlias(void* o, const char* opt, const char* arg) {
  const std::string name = std::string(opt + 1) + ":" + opt[0];
  return Reroute(o, name.c_str(), arg);
}

int TCustomFFmpegOpt::OptQscale(void* o, const char* opt, const char* arg) {
  const std::string written = opt;
  if (written == "qscale") {
    Note(llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
    return Reroute(o, "q:v", arg);
  }
  const std::string name = "q" + written.substr(6);
  return Reroute(o, name.c_str(), arg);
}

int TCustomFFmpegOpt::OptTimecode(void* o, const char*, const char* arg) {
  const std::string value = std::string("timecode=") + arg;
  int ret = Reroute(o, "metadata:g", value.c_str());
  if (ret >= 0) ret = ff::av_dict_set(FileContext(o).g->codec_opts.addr(), "gop_timecode", arg, 0);
  return ret;
}

int TCustomFFmpegOpt::OptTimestamp(void* o, const char* opt, const char* arg) {
  const std::int64_t us = ReadTimeOption("date", opt, arg);
  const std::time_t seconds = static_cast<std::time_t>(std::nearbyint(static_cast<double>(us) / 1000000.0));
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  // The zone as an offset of local time from UTC, so that the text names the
  // moment it means ("UTC+08:00" is eight hours ahead).
  const long offset_minutes = local.tm_gmtoff / 60;
  std::string zone = "UTC";
  if (offset_minutes != 0) {
    const long magnitude = std::labs(offset_minutes);
    zone += FormatText("%c%02ld:%02ld", offset_minutes > 0 ? '+' : '-', magnitude / 60, magnitude % 60);
  }
  const std::string value = std::string("creation_time=") + when + " " + zone;
  const int ret = Reroute(o, "metadata", value.c_str());
  Note(llWarning, FormatText("%s is deprecated, set the \"creation_time\" metadata tag instead.", opt));
  return ret;
}

int TCustomFFmpegOpt::RerouteSeconds(void* o, const char* arg, const char* target) {
  const std::optional<double> seconds = TextToDouble(arg);
  if (!seconds) {
    return Fail(llError, AVERROR(EINVAL), FormatText("\"%s\" is not a valid floating point value", arg));
  }
  const std::string micro = std::to_string(std::llrint(*seconds * 1000000.0));
  return Reroute(o, target, micro.c_str());
}

int TCustomFFmpegOpt::OptTimeStart(void* o, const char*, const char* arg) {
  return RerouteSeconds(o, arg, "ss_microsecond");
}

int TCustomFFmpegOpt::OptTimeLength(void* o, const char*, const char* arg) {
  return RerouteSeconds(o, arg, "t_microsecond");
}

int TCustomFFmpegOpt::OptBitrate(void* o, const char* opt, const char* arg) {
  const std::string written = opt;
  AVDictionary** codec_opts = FileContext(o).g->codec_opts.addr();
  if (written == "ab") return ff::av_dict_set(codec_opts, "b:a", arg, 0);
  if (written == "b") {
    Note(llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    return ff::av_dict_set(codec_opts, "b:v", arg, 0);
  }
  return ff::av_dict_set(codec_opts, opt, arg, 0);
}

int TCustomFFmpegOpt::OptProfile(void* o, const char* opt, const char* arg) {
  AVDictionary** codec_opts = FileContext(o).g->codec_opts.addr();
  if (std::string(opt) == "profile") {
    Note(llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    return ff::av_dict_set(codec_opts, "profile:v", arg, 0);
  }
  return ff::av_dict_set(codec_opts, opt, arg, 0);
}

// The codec option behind -channel_layout is "ch_layout" (the layout API of
// the libraries); the specifier of the written name is kept.
int TCustomFFmpegOpt::OptChannelLayout(void* o, const char* opt, const char* arg) {
  AVChannelLayout layout{};
  if (ff::av_channel_layout_from_string(&layout, arg) < 0 || layout.nb_channels <= 0) {
    UninitChannelLayout(layout);
    return Fail(llError, AVERROR(EINVAL), FormatText("Unknown channel layout: %s", arg));
  }
  // The description's length is known only after a first try.
  std::string description(64, '\0');
  int described = ff::av_channel_layout_describe(&layout, description.data(), description.size());
  if (described > static_cast<int>(description.size())) {
    description.assign(static_cast<size_t>(described), '\0');
    described = ff::av_channel_layout_describe(&layout, description.data(), description.size());
  }
  const int channels = layout.nb_channels;
  UninitChannelLayout(layout);
  if (described < 0) return described;
  description.resize(std::strlen(description.c_str()));

  const char* colon = std::strchr(opt, ':');
  const std::string suffix = colon != nullptr ? colon : "";
  const std::string layout_opt = "ch_layout" + suffix;
  const int ret = OptDefaultForFile(o, layout_opt.c_str(), description.c_str());
  if (ret < 0) return ret;
  const std::string channels_opt = "ac" + suffix;
  const std::string count = std::to_string(channels);
  return Reroute(o, channels_opt.c_str(), count.c_str());
}

int TCustomFFmpegOpt::OptVideoChannel(void*, const char*, const char* arg) {
  Note(llWarning, "This option is deprecated, use -channel.");
  return FOptions.opt_default("channel", arg);
}

int TCustomFFmpegOpt::OptVideoStandard(void*, const char*, const char* arg) {
  Note(llWarning, "This option is deprecated, use -standard.");
  return FOptions.opt_default("standard", arg);
}

}  // namespace steadify
