// Writing attachments of an input to files (-dump_attachment) and the
// overwrite check in front of such writes.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/ffmpeg_opt.h"
#include "options/diag.h"

namespace steadify {
namespace {

bool IsFileProtocol(const char* url) {
  const char* protocol = ff::avio_find_protocol_name(url);
  return protocol != nullptr && std::strcmp(protocol, "file") == 0;
}

// The path a file-protocol URL names.
const char* FilePath(const char* url) {
  return std::strncmp(url, "file:", 5) == 0 ? url + 5 : url;
}

bool SameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(FilePath(a), &sa) != 0 || ::stat(FilePath(b), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A name from a file's own metadata may not choose the folder: only its
// last component is kept, and the "./" makes the library treat it as a
// plain file in the current folder rather than another protocol's URL
// ("pipe:1"). Empty when no usable name is left.
std::string LocalFileName(std::string_view tag) {
  const std::string base = std::filesystem::path(tag).filename().string();
  if (base.empty() || base == "." || base == "..") return {};
  return "./" + base;
}

}  // namespace

int TCustomFFmpegOpt::FindInputFile(const char* url) const {
  if (!IsFileProtocol(url)) return -1;
  for (int i = 0; i < Fnb_input_files(); ++i) {
    const AVFormatContext* ic = Finput_files[i]->ctx.get();
    if (ic == nullptr || ic->url == nullptr || (ic->iformat->flags & AVFMT_NOFILE) != 0) continue;
    // The same name, or another name (a link, a relative path) of the same file.
    if (std::strcmp(ic->url, url) == 0 || (IsFileProtocol(ic->url) && SameFile(ic->url, url))) return i;
  }
  return -1;
}

bool TCustomFFmpegOpt::CheckOutputOverwrite(const char* FileName) {
  if (Ffile_overwrite && Fno_file_overwrite) EngineError("Error, both -y and -n supplied.");
  const bool is_file = IsFileProtocol(FileName);
  // A refusal is a warning: the caller skips the file and carries on, so
  // only the text and the answer matter, not a code.
  if (!Ffile_overwrite && is_file && ff::avio_check(FileName, 0) == 0) {
    (void)FailFmt(llWarning, AVERROR(EEXIST), "File \"%s\" already exists. Ignored.", FileName);
    return false;
  }
  if (const int input = FindInputFile(FileName); input >= 0) {
    (void)FailFmt(llWarning, AVERROR(EEXIST), "Output %s same as Input #%d - ignored.", FileName, input);
    return false;
  }
  return true;
}

void TCustomFFmpegOpt::DumpAttachment(AVStream* st, const char* FileName) {
  const int file_index = Fnb_input_files() - 1;
  const AVCodecParameters* par = st->codecpar;
  if (par->extradata == nullptr || par->extradata_size <= 0) {
    Note(llWarning, FormatText("No extradata to dump in stream #%d:%d.", file_index, st->index));
    return;
  }

  std::string name = FileName != nullptr ? FileName : "";
  if (name.empty()) {
    const AVDictionaryEntry* tag = ff::av_dict_get(st->metadata, "filename", nullptr, AV_DICT_MATCH_CASE);
    if (tag == nullptr || *tag->value == '\0') {
      Note(llError,
           FormatText("No filename specified and no \"filename\" tag in stream #%d:%d.", file_index, st->index));
      return;
    }
    name = LocalFileName(tag->value);
    if (name.empty()) {
      Note(llError, FormatText("The \"filename\" tag \"%s\" of stream #%d:%d names no file; nothing written.",
                               tag->value, file_index, st->index));
      return;
    }
  }

  if (!CheckOutputOverwrite(name.c_str())) return;

  FLastWrite = ff::av_gettime_relative();
  AVIOContext* out = nullptr;
  if (ff::avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
    Note(llError, FormatText("Could not open file %s for writing.", name.c_str()));
    return;
  }
  AVIOContextPtr file(out);
  FLastWrite = ff::av_gettime_relative();
  ff::avio_write(out, par->extradata, par->extradata_size);
  ff::avio_flush(out);
}

}  // namespace steadify
