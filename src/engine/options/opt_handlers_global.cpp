// Option handlers of the engine-wide settings: allocation and CPU limits,
// the statistics period, video sync, the progress and statistics targets,
// complex filter graphs, hardware devices and the hook bitmap layout.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "engine/core/ffmpeg_opt.h"
#include "engine/files/fifo_io.h"
#include "engine/files/local_files.h"
#include "engine/hooks/format_converter.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/option_parser.h"
#include "options/value_text.h"

namespace steadify {

// Takes a plain decimal byte count and demands that the whole text is used up: "1048576" limits a
// single block to 1 MiB, while "64k" stops the parser at the k and is refused. The limit belongs
// to the library, so it holds for the whole process and not just for this engine.
int TCustomFFmpegOpt::OptMaxAlloc(void*, const char*, const char* arg) {
  char* tail = nullptr;
  const long max = std::strtol(arg, &tail, 10);
  // No digits at all is no number either: a limit of 0 would break every
  // later allocation of the process.
  if (*tail != '\0' || tail == arg) {
    return Fail(llFatal, AVERROR(EINVAL), FormatText("Invalid max_alloc \"%s\".", arg));
  }
  ff::av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int TCustomFFmpegOpt::OptCpuflags(void*, const char*, const char* arg) {
  // The parser updates the flags it is handed, so it starts from the current set: a relative value
  // such as "-sse2" then takes away from that set instead of starting from nothing.
  unsigned flags = static_cast<unsigned>(ff::av_get_cpu_flags());
  const int ret = ff::av_parse_cpu_caps(&flags, arg);
  if (ret < 0) {
    return Fail(llFatal, ret, AVErrorText(FormatText("Failed to parse cpu flags \"%s\"", arg), ret));
  }
  ff::av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int TCustomFFmpegOpt::OptStatsPeriod(void*, const char* opt, const char* arg) {
  const std::int64_t period = ReadTimeOption("duration", opt, arg);
  // Zero is refused like a negative period. The interval set before stays in force after a
  // refusal.
  if (period <= 0) {
    return Fail(llError, AVERROR(EINVAL), FormatText("stats_period %s must be positive.", arg));
  }
  FTiming.FReportInterval = period;
  Note(llInfo, FormatText("ffmpeg stats and -progress period set to %s.", arg));
  return 0;
}

int TCustomFFmpegOpt::OptVsync(void*, const char*, const char* arg) {
  static const struct {
    const char* name;
    TVideoSync method;
  } kMethods[] = {{"cfr", TVideoSync::Cfr},
                  {"vfr", TVideoSync::Vfr},
                  {"passthrough", TVideoSync::Passthrough},
                  {"drop", TVideoSync::Drop}};
  // Names are compared without regard to case. The names differ from each other, so running on
  // after a match changes nothing.
  for (const auto& m : kMethods) {
    if (EqualsIgnoreCase(arg, m.name)) FOpts.Fvideo_sync_method = m.method;
  }
  if (FOpts.Fvideo_sync_method == TVideoSync::Auto) {
    // The numbers of the methods a user may choose (VsCfr is not one).
    const int n = TextToInt(arg).value_or(INT_MIN);
    // Text that is no number arrives as INT_MIN and fails here. Drop is tested on its own beside
    // the run from -1 to 2; any other number would be cast to a method the user may not choose.
    if ((n < -1 || n > 2) && n != static_cast<int>(TVideoSync::Drop)) {
      return Fail(llError, AVERROR(EINVAL),
                  FormatText("The value for \"%s\" was \"%s\" which is invalid", "vsync", arg));
    }
    FOpts.Fvideo_sync_method = static_cast<TVideoSync>(n);
  }
  return 0;
}

// The target is only named here: it is opened when the run starts, once
// every input is known (an input opened later may be the same file), so
// that naming it truncates nothing. What would make opening fail can be
// seen now and is reported now.
int TCustomFFmpegOpt::OptProgress(void*, const char*, const char* arg) {
  // The pipe protocol without a number means standard output when it is opened for writing.
  const std::string url = std::string(arg) == "-" ? "pipe:" : arg;
  int ret = 0;
  // The protocol comes first, since a file test makes no sense for a URL nothing can open. A
  // target that is no local file, such as "pipe:", cannot be tried without opening it and passes
  // with ret still 0.
  if (ff::avio_find_protocol_name(url.c_str()) == nullptr) {
    ret = AVERROR_PROTOCOL_NOT_FOUND;
  } else if (const std::vector<std::filesystem::path> files = LocalFilePaths(url); !files.empty()) {
    ret = CheckWritableLocalFile(files.front());
  } else if (url.empty()) {
    ret = AVERROR(ENOENT);
  }
  if (ret < 0) {
    return Fail(llError, ret, FormatText("Failed to open progress URL \"%s\": %s", arg, AVErrorText("", ret).c_str()));
  }
  if (std::string clash = InputClash("Progress target", url); !clash.empty()) {
    return Fail(llError, AVERROR(EINVAL), clash);
  }
  FOpts.Fprogress_avio.reset();  // a target opened for an earlier run is closed
  // Reached only after the tests above have passed, so a refused value leaves the earlier target
  // and its URL as they were.
  FOpts.Fprogress_url = url;
  return 0;
}

// An empty name is a name given, one that no run could open: refused now
// with the text the run would give, rather than taken as "no statistics".
int TCustomFFmpegOpt::OptVstatsFile(void*, const char*, const char* arg) {
  if (*arg == '\0') return Fail(llError, AVERROR(ENOENT), "fopen() failed: ");
  if (std::string clash = InputClash("Video statistics file", arg); !clash.empty()) {
    return Fail(llError, AVERROR(EINVAL), clash);
  }
  FOpts.Fvstats_filename = arg;
  return 0;
}

// Builds a name from the local time and hands it to OptVstatsFile, so it gets the same clash test
// as a name the user typed. At 14:05:09 it is "vstats_140509.log", 17 characters plus the
// terminator, well within the buffer. The name holds no date: the same second on another day gives
// it again.
int TCustomFFmpegOpt::OptVstats(void* o, const char* opt, const char*) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills a buffer of this call, where localtime would share one between
  // threads.
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "vstats_%H%M%S.log", &local);
  return OptVstatsFile(o, opt, name);
}

// Only the name is kept; the file is not opened here, so a path that cannot be written does not
// show up at this point.
int TCustomFFmpegOpt::OptSdpFile(void*, const char*, const char* arg) {
  if (*arg == '\0') return Fail(llError, AVERROR(ENOENT), "Failed to open sdp file \"\"");
  if (std::string clash = InputClash("SDP file", arg); !clash.empty()) {
    return Fail(llError, AVERROR(EINVAL), clash);
  }
  FOpts.Fsdp_filename = arg;
  return 0;
}

// Common end of both filter graph options. The description is stored unparsed, so a syntax error
// in it does not surface here and the result is 0 whatever the text.
int TCustomFFmpegOpt::AddComplexFilterGraph(std::string desc) {
  auto graph = std::make_unique<TFilterGraph>();
  // Taken before the push, while the new graph is not yet in the list.
  graph->index = Fnb_filtergraphs();
  graph->graph_desc = std::move(desc);
  FRec.Ffiltergraphs.push_back(std::move(graph));
  FOpts.Finput_stream_potentially_available = 1;
  return 0;
}

int TCustomFFmpegOpt::OptFilterComplex(void*, const char*, const char* arg) { return AddComplexFilterGraph(arg); }

int TCustomFFmpegOpt::OptFilterComplexScript(void*, const char*, const char* arg) {
  std::optional<std::string> desc = ReadFileText(arg);
  // ReadFileText has already noted the failure. An empty file is not one: it yields an empty
  // string and goes on as a graph with an empty description.
  if (!desc) return AVERROR(EINVAL);
  return AddComplexFilterGraph(std::move(*desc));
}

std::optional<std::string> TCustomFFmpegOpt::ReadFileText(const std::string& FileName) {
  AVIOContext* raw = nullptr;
  if (OpenAvio(&raw, FileName.c_str(), false) < 0) {
    Note(llError, FormatText("Error opening file %s.", FileName.c_str()));
    return std::nullopt;
  }
  // The holder owns the context from here on, so it is released even if growing the text throws.
  AVIOContextPtr pb(raw);
  std::string text;
  unsigned char block[1024];
  for (;;) {
    // Stamped again before each block, so the time kept is that of the latest read and not of the
    // opening.
    FControl.FLastRead = ff::av_gettime_relative();
    const int got = ff::avio_read(pb.get(), block, sizeof block);
    if (got <= 0) break;
    // Exactly got bytes are added, because the last block is usually short: 1500 bytes arrive as
    // 1024 and then 476. Nothing here relies on a terminating zero.
    text.append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
  }
  return text;
}

int TCustomFFmpegOpt::OptInitHwDevice(void*, const char*, const char* arg) {
  if (std::string(arg) == "list") {
    Note(llInfo, "Supported hardware device types:");
    for (AVHWDeviceType type = ff::av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = ff::av_hwdevice_iterate_types(type)) {
      Note(llInfo, ff::av_hwdevice_get_type_name(type));
    }
    // A negative result although nothing failed: no device was set up. It does not go through
    // Fail, so no error text goes with it.
    return -1;
  }
  return InitHwDevice(arg);
}

// "type[=name][:device]": the device is opened at once; without a name it is
// called after its type and position ("vaapi0").
int TCustomFFmpegOpt::InitHwDevice(const std::string& specifier) {
  const size_t name_at = specifier.find('=');
  const size_t device_at = specifier.find(':');
  // A separator that is absent is npos, the largest size_t, so the smaller position is the first
  // one present, or the end of the text. For "cuda=gpu:1" the positions are 4 and 8, which gives
  // type "cuda", name "gpu" (8 - 4 - 1 = 3 characters) and device "1".
  const std::string type_name = specifier.substr(0, std::min(name_at, device_at));
  const AVHWDeviceType type = ff::av_hwdevice_find_type_by_name(type_name.c_str());
  if (type == AV_HWDEVICE_TYPE_NONE) {
    return Fail(llError, AVERROR(EINVAL),
                FormatText("Invalid device specification \"%s\": unknown device type", specifier.c_str()));
  }
  std::string name;
  // An equals sign behind the colon belongs to the device part and does not start a name.
  if (name_at != std::string::npos && name_at < device_at) {
    name = specifier.substr(name_at + 1, device_at == std::string::npos ? std::string::npos : device_at - name_at - 1);
  } else {
    // The number counts the devices of all types: "vaapi" after one cuda device becomes "vaapi1".
    name = type_name + std::to_string(FOpts.Fhw_devices.size());
  }
  // OptFilterHwDevice looks devices up by name, so names must be unique. Testing this before the
  // creation avoids opening a device just to drop it.
  for (const auto& existing : FOpts.Fhw_devices) {
    if (existing->name == name) {
      return Fail(llError, AVERROR(EINVAL), FormatText("Device %s already exists", name.c_str()));
    }
  }
  const std::string device = device_at == std::string::npos ? "" : specifier.substr(device_at + 1);
  AVBufferRef* ref = nullptr;
  // No device text, or an empty one after the colon, is passed as nullptr and leaves the choice to
  // the library.
  const int ret = ff::av_hwdevice_ctx_create(&ref, type, device.empty() ? nullptr : device.c_str(), nullptr, 0);
  if (ret < 0) {
    return Fail(llError, ret, AVErrorText(FormatText("Device creation failed for \"%s\"", specifier.c_str()), ret));
  }
  auto hw = std::make_unique<THWDevice>();
  hw->name = std::move(name);
  hw->type_ = type;
  // The reference made by the creation call passes to the holder here.
  hw->device_ref.reset(ref);
  FOpts.Fhw_devices.push_back(std::move(hw));
  return 0;
}

int TCustomFFmpegOpt::OptFilterHwDevice(void*, const char*, const char* arg) {
  if (FOpts.Ffilter_hw_device != nullptr) {
    Note(llError, "Only one filter device can be used.");
    return AVERROR(EINVAL);
  }
  for (const auto& device : FOpts.Fhw_devices) {
    if (device->name == arg) {
      // A borrowed pointer. The list holds its devices through unique_ptr, so later additions do
      // not move this one, but the entry must outlive the pointer. The device has to be set up by
      // an earlier option, as the search covers just what is in the list now.
      FOpts.Ffilter_hw_device = device.get();
      return 0;
    }
  }
  Note(llError, FormatText("Invalid filter device %s.", arg));
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::OptSameq(void*, const char* opt, const char*) {
  // Logged as a warning, yet the result is an error, so the option is refused and not skipped.
  return Fail(llWarning, AVERROR(EINVAL),
              FormatText("Option \"%s\" was removed. If you are looking for an option to preserve the quality "
                         "(which is not what -%s was for), use -qscale 0 or an equivalent quality factor "
                         "option.",
                         opt, opt));
}

int TCustomFFmpegOpt::OptVideoHookBitsPixel(void*, const char*, const char* arg) {
  const std::optional<int> bits = TextToInt(arg);
  if (!bits) return Fail(llError, AVERROR(EINVAL), FormatText("\"%s\" is not a valid integer value", arg));
  // Two separate refusals: text that is no integer, then an integer the converter does not
  // support. SetHookBitsPixel thus receives a supported depth.
  if (!TFormatConverter::ValidBitsPixel(*bits)) {
    return Fail(llError, AVERROR(EINVAL), FormatText("Invalid BitsPixel %d", *bits));
  }
  SetHookBitsPixel(*bits);
  return 0;
}

}  // namespace steadify
