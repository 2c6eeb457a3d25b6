// The files the engine writes, held against the files it reads: outputs,
// two-pass logs, the progress, statistics and SDP targets, attachment dumps.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/ffmpeg_opt.h"
#include "engine/files/fifo_io.h"
#include "engine/files/local_files.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Demuxers that open the files of an image sequence themselves, by name or
// number pattern, rather than reading the URL's own stream.
bool ReadsImageFiles(const AVInputFormat* format) {
  return format != nullptr && std::strcmp(format->name, "image2") == 0;
}

// The names a "tee" output writes: its '|'-separated slaves, each without
// its leading "[options]".
std::vector<std::string> TeeSlaves(std::string_view url) {
  std::vector<std::string> slaves;
  for (;;) {
    const size_t bar = url.find('|');
    std::string_view slave = url.substr(0, bar);
    if (slave.starts_with('[')) {
      const size_t close = slave.find(']');
      slave = close == std::string_view::npos ? std::string_view() : slave.substr(close + 1);
    }
    if (!slave.empty()) slaves.emplace_back(slave);
    if (bar == std::string_view::npos) break;
    url.remove_prefix(bar + 1);
  }
  return slaves;
}

}  // namespace

int TCustomFFmpegOpt::FindInputFile(const char* url, bool numbered) const {
  if (url == nullptr) return -1;
  const std::vector<std::filesystem::path> targets = LocalFilePaths(url);
  // Standard output redirected to a file is that file, as is standard
  // input read from one.
  const std::optional<TFileIdentity> target_fd = PipeFileIdentity(url, true);
  if (targets.empty() && !target_fd) return -1;
  const auto reaches = [&](const std::optional<TFileIdentity>& file) {
    if (!file) return false;
    if (file == target_fd) return true;
    return std::any_of(targets.begin(), targets.end(),
                       [&](const std::filesystem::path& target) { return FileIdentity(target) == file; });
  };
  for (int i = 0; i < Fnb_input_files(); ++i) {
    const AVFormatContext* ic = FRec.Finput_files[static_cast<size_t>(i)]->ctx.get();
    if (ic == nullptr || ic->url == nullptr || ic->iformat == nullptr) continue;
    const bool image_files = ReadsImageFiles(ic->iformat);
    // Other readers without a stream of their own (devices, lavfi) name no file.
    if ((ic->iformat->flags & AVFMT_NOFILE) != 0 && !image_files) continue;
    if (reaches(PipeFileIdentity(ic->url, false))) return i;
    for (const std::filesystem::path& source : LocalFilePaths(ic->url)) {
      if (target_fd && FileIdentity(source) == target_fd) return i;
      for (const std::filesystem::path& target : targets) {
        if (source == target || ReachSameFile(source, image_files, target, numbered)) return i;
      }
    }
  }
  return -1;
}

int TCustomFFmpegOpt::FindInputOfOutput(const AVFormatContext* oc) const {
  if (oc == nullptr || oc->url == nullptr || oc->oformat == nullptr) return -1;
  const std::string_view muxer = oc->oformat->name;
  if (muxer == "null") return -1;
  if (muxer == "tee") {
    for (const std::string& slave : TeeSlaves(oc->url)) {
      if (const int input = FindInputFile(slave.c_str(), true); input >= 0) return input;
    }
    return -1;
  }
  return FindInputFile(oc->url, (oc->oformat->flags & AVFMT_NOFILE) != 0);
}

std::string TCustomFFmpegOpt::InputClash(const char* what, const std::string& url, bool numbered) const {
  const int input = FindInputFile(url.c_str(), numbered);
  return input < 0 ? std::string() : FormatText("%s %s same as Input #%d - refused.", what, url.c_str(), input);
}

std::string TCustomFFmpegOpt::WriteTargetClash() const {
  for (const auto& of : FRec.Foutput_files) {
    const AVFormatContext* oc = of->ctx.get();
    if (const int input = FindInputOfOutput(oc); input >= 0) {
      return FormatText("Output %s same as Input #%d - refused.", oc->url, input);
    }
  }
  for (const auto& ost : FRec.Foutput_streams) {
    if (ost->enc_ctx == nullptr || (ost->enc_ctx->flags & AV_CODEC_FLAG_PASS1) == 0) continue;
    if (std::string clash = InputClash("Two-pass log file", TwoPassLogName(*ost)); !clash.empty()) return clash;
  }
  const struct {
    const char* what;
    const std::string& url;
  } kNamed[] = {
      {"Progress target", FOpts.Fprogress_url},
      {"Video statistics file", FOpts.Fvstats_filename},
      {"SDP file", FOpts.Fsdp_filename},
  };
  for (const auto& named : kNamed) {
    if (std::string clash = InputClash(named.what, named.url); !clash.empty()) return clash;
  }
  for (const TAttachmentDump& dump : FOpts.Fattachment_dumps) {
    if (std::string clash = InputClash("Attachment dump", dump.file_name); !clash.empty()) return clash;
  }
  return {};
}

bool TCustomFFmpegOpt::CheckOutputOverwrite(const char* FileName) {
  if (FOpts.Ffile_overwrite && FOpts.Fno_file_overwrite) EngineError("Error, both -y and -n supplied.");
  const char* protocol = ff::avio_find_protocol_name(FileName);
  const bool is_file = protocol != nullptr && std::strcmp(protocol, "file") == 0;
  // A refusal is a warning: the caller skips the file and carries on, so
  // only the text and the answer matter, not a code.
  if (!FOpts.Ffile_overwrite && is_file && ff::avio_check(FileName, 0) == 0) {
    (void)FailFmt(llWarning, AVERROR(EEXIST), "File \"%s\" already exists. Ignored.", FileName);
    return false;
  }
  if (const int input = FindInputFile(FileName); input >= 0) {
    (void)FailFmt(llWarning, AVERROR(EEXIST), "Output %s same as Input #%d - ignored.", FileName, input);
    return false;
  }
  return true;
}

int TCustomFFmpegOpt::OpenProgressTarget() {
  if (FOpts.Fprogress_avio || FOpts.Fprogress_url.empty()) return 0;
  if (std::string clash = InputClash("Progress target", FOpts.Fprogress_url); !clash.empty()) {
    return Fail(llError, AVERROR(EINVAL), clash);
  }
  AVIOContext* avio = nullptr;
  if (const int ret = OpenAvio(&avio, FOpts.Fprogress_url.c_str(), true); ret < 0) {
    return FailFmt(llError, ret, "Failed to open progress URL \"%s\": %s", FOpts.Fprogress_url.c_str(),
                   AVErrorText("", ret).c_str());
  }
  FOpts.Fprogress_avio.reset(avio);
  return 0;
}

std::FILE* TCustomFFmpegOpt::OpenTwoPassLog(TOutputStream& ost) {
  if (ost.logfile) return ost.logfile.get();
  const AVCodecContext* enc_ctx = ost.enc_ctx.get();
  if (enc_ctx == nullptr || (enc_ctx->flags & AV_CODEC_FLAG_PASS1) == 0 || ost.enc == nullptr ||
      std::strcmp(ost.enc->name, "libx264") == 0) {
    return nullptr;
  }
  const std::string name = TwoPassLogName(ost);
  if (std::string clash = InputClash("Two-pass log file", name); !clash.empty()) EngineError(clash);
  // Pass 2 reads the statistics back, and stdio cannot wait for a FIFO's
  // reader within the watchdog's reach.
  if (IsLocalFifo(name.c_str())) EngineErrorFmt("Cannot write log file \"%s\" for pass-1 encoding: it is a FIFO", name.c_str());
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) EngineErrorFmt("Cannot write log file \"%s\" for pass-1 encoding", name.c_str());
  ost.logfile.reset(f);
  return f;
}

}  // namespace steadify
