// Writing attachments of an input to files (-dump_attachment): queued as
// the input is opened, written when the run starts.
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/ffmpeg_opt.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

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
  FOpts.Fattachment_dumps.push_back({file_index, st->index, std::move(name)});
}

void TCustomFFmpegOpt::DumpAttachments() {
  std::vector<TAttachmentDump> dumps = std::move(FOpts.Fattachment_dumps);
  FOpts.Fattachment_dumps.clear();
  for (const TAttachmentDump& dump : dumps) {
    if (dump.file_index >= Fnb_input_files()) continue;
    const AVFormatContext* ic = FRec.Finput_files[static_cast<size_t>(dump.file_index)]->ctx.get();
    if (ic == nullptr || dump.stream_index >= static_cast<int>(ic->nb_streams)) continue;
    const AVCodecParameters* par = ic->streams[dump.stream_index]->codecpar;
    // Inputs opened after the dump was queued count as well.
    if (!CheckOutputOverwrite(dump.file_name.c_str())) continue;

    AVIOContext* out = nullptr;
    const char* name = dump.file_name.c_str();
    if (OpenAvio(&out, name, true) < 0) {
      Note(llError, FormatText("Could not open file %s for writing.", name));
      continue;
    }
    FControl.FLastWrite = ff::av_gettime_relative();
    ff::avio_write(out, par->extradata, par->extradata_size);
    ff::avio_flush(out);
    const int written = out->error;
    const int closed = ff::avio_closep(&out);
    if (const int ret = written < 0 ? written : closed; ret < 0) {
      Note(llError, AVErrorText(FormatText("Could not write file %s", name), ret));
    }
  }
}

}  // namespace steadify
