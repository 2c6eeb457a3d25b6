// The video side of output streams: frame rate, aspect, size, pixel format,
// quantiser matrices, rate-control overrides and the two-pass statistics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/ffmpeg_opt.h"
#include "engine/files/local_files.h"
#include "engine/options/stream_values.h"
#include "options/diag.h"

namespace steadify {
namespace {

constexpr const char kDefaultPassLogPrefix[] = "ffencoder2pass";
// Longest two-pass log name, in characters.
constexpr size_t kMaxPassLogName = 1023;

// A table of 64 comma-separated coefficients; nullptr when it cannot be
// allocated. `bad_coeff` receives the index of the first coefficient not
// preceded by a comma (the text is then refused). The table is av_malloc'd:
// the encoder context that takes it frees it.
std::uint16_t* ParseMatrixCoeffs(const std::string& text, int& bad_coeff) {
  auto* matrix = static_cast<std::uint16_t*>(ff::av_mallocz(sizeof(std::uint16_t) * 64));
  if (matrix == nullptr) return nullptr;
  const char* p = text.c_str();
  for (int i = 0; i < 64; ++i) {
    // strtol reads "8,16" as 8 and stops at the comma; a field that holds no number counts as 0.
    matrix[i] = static_cast<std::uint16_t>(std::strtol(p, nullptr, 10));
    // The last coefficient needs no comma after it, and text following it is not looked at.
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (p == nullptr) {
      // "8,16" fails while looking for the comma after 16, at i = 1, and reports 2. The caller
      // starts with -1, and finding that unchanged is how it tells an allocation failure from a
      // syntax error.
      bad_coeff = i + 1;
      ff::av_free(matrix);
      return nullptr;
    }
    ++p;
  }
  return matrix;
}

std::string PassLogName(const std::string& prefix, int rc_override_count) {
  // With no prefix and no overrides this gives "ffencoder2pass-0.log". The number is the count of
  // rate-control overrides, not a stream index, so two streams with one prefix can arrive at the
  // same name; SetUpTwoPass looks for that.
  std::string name =
      FormatText("%s-%d.log", prefix.empty() ? kDefaultPassLogPrefix : prefix.c_str(), rc_override_count);
  if (name.size() > kMaxPassLogName) name.resize(kMaxPassLogName);
  return name;
}

bool IsLibx264(const AVCodec* enc) { return enc != nullptr && std::strcmp(enc->name, "libx264") == 0; }

}  // namespace

TOutputStream* TCustomFFmpegOpt::NewVideoStream(TOptionsContext& o, AVFormatContext* oc, int source_index) {
  TOutputStream& ost = *NewOutputStream(o, oc, AVMEDIA_TYPE_VIDEO, source_index);
  const StreamValues values(*this, oc, ost.st);

  const std::string* rate = values.Str(o.frame_rates);
  // Names are accepted as well as numbers: "ntsc" gives 30000/1001.
  if (rate != nullptr && ff::av_parse_video_rate(&ost.frame_rate, rate->c_str()) < 0) {
    EngineErrorFmt("Invalid framerate value: %s", rate->c_str());
  }
  const std::string* max_rate = values.Str(o.max_frame_rates);
  if (max_rate != nullptr && ff::av_parse_video_rate(&ost.max_frame_rate, max_rate->c_str()) < 0) {
    EngineErrorFmt("Invalid maximum framerate value: %s", max_rate->c_str());
  }
  // Both texts have been parsed by now, so a malformed one is reported before the conflict.
  if (rate != nullptr && max_rate != nullptr) EngineError("Only one of -fpsmax and -r can be set for a stream.");
  if ((rate != nullptr || max_rate != nullptr) && FOpts.Fvideo_sync_method == TVideoSync::Passthrough) {
    Note(llError, "Using -vsync 0 and -r/-fpsmax can produce invalid output files");
  }

  if (const std::string* aspect = values.Str(o.frame_aspect_ratios)) {
    AVRational q{};
    // The limit of 255 applies to the reduced ratio, so "1920:1080" is stored as 16/9.
    if (ff::av_parse_ratio(&q, aspect->c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0) {
      EngineErrorFmt("Invalid aspect ratio: %s", aspect->c_str());
    }
    ost.frame_aspect_ratio = q;
  }

  if (const std::string* script = values.Str(o.filter_scripts)) ost.filters_script = *script;
  if (const std::string* filters = values.Str(o.filters)) ost.filters = *filters;

  if (ost.stream_copy) {
    ost.copy_initial_nonkeyframes = values.Int(o.copy_initial_nonkeyframes, 0);
    CheckStreamcopyFilters(ost);
  } else {
    SetVideoEncoding(o, oc, ost);
  }
  return &ost;
}

// The order matters towards the end: the overrides and the log prefix are read before
// SetUpTwoPass, because the log name is built from the prefix and the number of overrides.
void TCustomFFmpegOpt::SetVideoEncoding(TOptionsContext& o, AVFormatContext* oc, TOutputStream& ost) {
  const StreamValues values(*this, oc, ost.st);
  AVCodecContext* enc_ctx = ost.enc_ctx.get();

  if (const std::string* size = values.Str(o.frame_sizes)) {
    if (ff::av_parse_video_size(&enc_ctx->width, &enc_ctx->height, size->c_str()) < 0) {
      EngineErrorFmt("Invalid frame size: %s.", size->c_str());
    }
  }
  enc_ctx->bits_per_raw_sample = FOpts.Fframe_bits_per_raw_sample;

  if (const std::string* format = values.Str(o.frame_pix_fmts)) {
    std::string name = *format;
    // "+yuv420p" sets keep_pix_fmt and the format; a lone "+" sets the flag and leaves the format
    // as it is.
    if (!name.empty() && name[0] == '+') {
      ost.keep_pix_fmt = true;
      name.erase(0, 1);
    }
    if (!name.empty()) {
      enc_ctx->pix_fmt = ff::av_get_pix_fmt(name.c_str());
      if (enc_ctx->pix_fmt == AV_PIX_FMT_NONE) EngineErrorFmt("Unknown pixel format requested: %s.", name.c_str());
    }
  }
  ost.st->sample_aspect_ratio = enc_ctx->sample_aspect_ratio;
  // A group size of 0 asks for intra frames only.
  if (FOpts.Fintra_only) enc_ctx->gop_size = 0;

  const auto matrix = [&](const TSpecifierList& list, std::uint16_t*& target, const char* alloc_failure) {
    const std::string* text = values.Str(list);
    if (text == nullptr) return;
    int bad_coeff = -1;
    std::uint16_t* coeffs = ParseMatrixCoeffs(*text, bad_coeff);
    // Tested before the null check, because a syntax error returns null too.
    if (bad_coeff >= 0) EngineErrorFmt("Syntax error in matrix \"%s\" at coeff %d", text->c_str(), bad_coeff);
    if (coeffs == nullptr) EngineError(alloc_failure);
    // The context owns its table, so an earlier one is released before the pointer is replaced;
    // av_free accepts null.
    ff::av_free(target);
    target = coeffs;
  };
  matrix(o.intra_matrices, enc_ctx->intra_matrix, "Could not allocate memory for intra matrix.");
  matrix(o.chroma_intra_matrices, enc_ctx->chroma_intra_matrix, "Could not allocate memory for intra matrix.");
  matrix(o.inter_matrices, enc_ctx->inter_matrix, "Could not allocate memory for inter matrix.");

  if (const std::string* text = values.Str(o.rc_overrides)) {
    const char* p = text->c_str();
    // "0,99,5/100,199,-50" gives two entries: frames 0 to 99 with qscale 5 and factor 1, then
    // frames 100 to 199 with qscale 0 and factor 0.5. After a trailing slash one more round runs
    // on the empty rest and is refused.
    for (int i = 0; p != nullptr; ++i) {
      int start = 0, end = 0, q = 0;
      if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) EngineError("error parsing rc_override");
      void* grown = ff::av_realloc_array(enc_ctx->rc_override, static_cast<size_t>(i) + 1, sizeof(RcOverride));
      if (grown == nullptr) EngineError("Could not (re)allocate memory for rc_override.");
      enc_ctx->rc_override = static_cast<RcOverride*>(grown);
      RcOverride& entry = enc_ctx->rc_override[i];
      entry.start_frame = start;
      entry.end_frame = end;
      if (q > 0) {
        entry.qscale = q;
        entry.quality_factor = 1.0f;
      } else {
        entry.qscale = 0;
        entry.quality_factor = -q / 100.0f;
      }
      // Raised only once the entry is filled in, so the count and the array agree.
      enc_ctx->rc_override_count = i + 1;
      p = std::strchr(p, '/');
      if (p != nullptr) ++p;
    }
  }

  if (FOpts.Fdo_psnr) enc_ctx->flags |= AV_CODEC_FLAG_PSNR;

  // The pass is a bit mask: 1 writes statistics, 2 reads them and 3 does both.
  const int pass = values.Int(o.passes, 0);
  if (pass & 1) {
    enc_ctx->flags |= AV_CODEC_FLAG_PASS1;
    // The dictionary is applied when the encoder is opened, after the bit above was set, so the
    // flag goes there as well. Appending keeps the user's own text: "+bitexact" becomes
    // "+bitexact+pass1".
    DictSet(ost.encoder_opts.addr(), "flags", "+pass1", AV_DICT_APPEND);
  }
  if (pass & 2) {
    enc_ctx->flags |= AV_CODEC_FLAG_PASS2;
    DictSet(ost.encoder_opts.addr(), "flags", "+pass2", AV_DICT_APPEND);
  }
  if (const std::string* prefix = values.Str(o.passlogfiles)) ost.logfile_prefix = *prefix;
  if (pass != 0) SetUpTwoPass(ost, pass);

  if (const std::string* forced = values.Str(o.forced_key_frames)) ost.forced_keyframes = *forced;
  ost.force_fps = values.Int(o.force_fps, 0);
  ost.top_field_first = values.Int(o.top_field_first, -1);

  std::optional<std::string> filters = get_ost_filters(o, oc, ost);
  if (!filters) EngineError("get_ost_filters() failed");
  ost.avfilter = std::move(*filters);
}

std::string TCustomFFmpegOpt::TwoPassLogName(const TOutputStream& ost) {
  const AVCodecContext* enc_ctx = ost.enc_ctx.get();
  // An empty name means that the stream keeps no two-pass log, so it matches no other stream in
  // SetUpTwoPass.
  if (enc_ctx == nullptr || (enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) == 0) return {};
  if (IsLibx264(ost.enc)) {
    const char* stats = ost.encoder_opts.Value("stats");
    return stats != nullptr ? stats : "";
  }
  return PassLogName(ost.logfile_prefix, enc_ctx->rc_override_count);
}

void TCustomFFmpegOpt::SetUpTwoPass(TOutputStream& ost, int pass) {
  AVCodecContext* enc_ctx = ost.enc_ctx.get();
  // libx264 keeps its own statistics file; a "stats" option already given wins.
  if (IsLibx264(ost.enc)) {
    // Stored before TwoPassLogName runs, since for libx264 that method reads the name back from
    // "stats".
    DictSet(ost.encoder_opts.addr(), "stats", PassLogName(ost.logfile_prefix, enc_ctx->rc_override_count).c_str(),
            AV_DICT_DONT_OVERWRITE);
  }
  const std::string name = TwoPassLogName(ost);

  // Two streams writing one statistics file would corrupt both passes.
  for (const auto& other : FRec.Foutput_streams) {
    // The new stream is compared with those already recorded, including streams of other output
    // files. Names are compared as text.
    if (other.get() == &ost || name.empty() || TwoPassLogName(*other) != name) continue;
    EngineErrorFmt(
        "Two-pass log file \"%s\" of output stream #%d:%d is already used by output stream #%d:%d; "
        "give each stream its own -passlogfile.",
        name.c_str(), ost.file_index, ost.index, other->file_index, other->index);
  }
  // Pass 1 writes the file, which may never be an input. It is created only
  // when the run starts (OpenTwoPassLog; libx264's encoder writes its own),
  // so an opening, a dry run above all, leaves an existing log as it was.
  if (pass & 1) {
    if (std::string clash = InputClash("Two-pass log file", name); !clash.empty()) EngineError(clash);
  }
  if (IsLibx264(ost.enc)) return;

  if (pass & 2) {
    const std::optional<std::string> stats = ReadFileText(name);
    if (!stats) EngineErrorFmt("Error reading log file \"%s\" for pass-2 encoding", name.c_str());
    // stats_in is read as a C string, so the copy is one byte longer than the file to hold the
    // terminator.
    auto* copy = static_cast<char*>(ff::av_malloc(stats->size() + 1));
    if (copy == nullptr) EngineErrorFmt("Error reading log file \"%s\" for pass-2 encoding", name.c_str());
    std::memcpy(copy, stats->data(), stats->size());
    copy[stats->size()] = '\0';
    enc_ctx->stats_in = copy;
  }
  // For pass 3 the old statistics have been read by this point, and this only tests that the file
  // can be written.
  if ((pass & 1) && CheckWritableLocalFile(name) < 0) {
    EngineErrorFmt("Cannot write log file \"%s\" for pass-1 encoding", name.c_str());
  }
}

}  // namespace steadify
