// Option handlers of an output file that look at the opened inputs: stream
// and channel maps, attachments, stream ids and the target presets.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "engine/core/ffmpeg_opt.h"
#include "options/diag.h"
#include "options/option_parser.h"
#include "options/stream_options.h"
#include "options/value_text.h"

namespace steadify {
namespace {

constexpr const char kIgnoreHint[] = "\r\nTo ignore this, add a trailing \"?\" to the map.";

// strtol on the text, as an int; texts without digits give 0.
long LeadingNumber(const char* text, const char** end) {
  char* stop = nullptr;
  // Base 0 lets the text choose its own notation: "0x10" gives 16 and "010" gives 8. Without
  // digits the end pointer stays at the start of the text, so a map of "v" is read as file 0 with
  // "v" left over as the specifier.
  const long value = std::strtol(text, &stop, 0);
  *end = stop;
  return value;
}


// The target presets: what each target sets, in order. A step either
// applies an option of the table to the file or routes a library option;
// its value is the PAL one, the other norms' when given, or the norm's
// frame rate.
enum Norm { PAL, NTSC, FILM, UNKNOWN };
// Indexed by Norm, so the order must follow the enum. UNKNOWN has no entry here, which is why
// OptTarget has to settle the norm before it runs the steps.
constexpr const char* kNormFrameRates[] = {"25", "30000/1001", "24000/1001"};
// A marker recognised by its address, not by its text. A step must name this array itself; a
// literal with the same characters would be passed on as the frame rate.
constexpr char kNormFrameRate[] = "<norm frame rate>";

// With library set, the step goes to FOptions; otherwise it runs through Reroute as if it had been
// written for the file. A null other_value means that pal_value serves every norm.
struct TargetStep {
  bool library;
  const char* name;
  const char* pal_value;
  const char* other_value = nullptr;
};

// "15", "18" on the "g" step reads as 15 for PAL and 18 for both NTSC and FILM.
constexpr TargetStep kVcd[] = {
    {false, "vcodec", "mpeg1video"}, {false, "acodec", "mp2"},     {false, "f", "vcd"},
    {false, "s", "352x288", "352x240"}, {false, "r", kNormFrameRate}, {true, "g", "15", "18"},
    {true, "b:v", "1150000"},        {true, "maxrate:v", "1150000"}, {true, "minrate:v", "1150000"},
    {true, "bufsize:v", "327680"},   {true, "b:a", "224000"},       {false, "ar", "44100"},
    {false, "ac", "2"},              {true, "packetsize", "2324"},  {true, "muxrate", "1411200"},
};
constexpr TargetStep kSvcd[] = {
    {false, "vcodec", "mpeg2video"}, {false, "acodec", "mp2"},       {false, "f", "svcd"},
    {false, "s", "480x576", "480x480"}, {false, "r", kNormFrameRate}, {false, "pix_fmt", "yuv420p"},
    {true, "g", "15", "18"},         {true, "b:v", "2040000"},      {true, "maxrate:v", "2516000"},
    {true, "minrate:v", "0"},        {true, "bufsize:v", "1835008"}, {true, "scan_offset", "1"},
    {true, "b:a", "224000"},         {false, "ar", "44100"},        {true, "packetsize", "2324"},
};
constexpr TargetStep kDvd[] = {
    {false, "vcodec", "mpeg2video"}, {false, "acodec", "ac3"},       {false, "f", "dvd"},
    {false, "s", "720x576", "720x480"}, {false, "r", kNormFrameRate}, {false, "pix_fmt", "yuv420p"},
    {true, "g", "15", "18"},         {true, "b:v", "6000000"},      {true, "maxrate:v", "9000000"},
    {true, "minrate:v", "0"},        {true, "bufsize:v", "1835008"}, {true, "packetsize", "2048"},
    {true, "muxrate", "10080000"},   {true, "b:a", "448000"},       {false, "ar", "48000"},
};
// The pixel format depends on the norm here, yuv420p for PAL and yuv411p otherwise, while kDv50
// uses yuv422p for all of them.
constexpr TargetStep kDv[] = {
    {false, "f", "dv"}, {false, "s", "720x576", "720x480"}, {false, "pix_fmt", "yuv420p", "yuv411p"},
    {false, "r", kNormFrameRate}, {false, "ar", "48000"}, {false, "ac", "2"},
};
constexpr TargetStep kDv50[] = {
    {false, "f", "dv"}, {false, "s", "720x576", "720x480"}, {false, "pix_fmt", "yuv422p"},
    {false, "r", kNormFrameRate}, {false, "ar", "48000"}, {false, "ac", "2"},
};

// The name is what remains after the norm prefix is cut off, so "pal-dvd" finds "dvd". The span
// only views one of the arrays above, which live as long as the program.
struct TargetPreset {
  const char* name;
  std::span<const TargetStep> steps;
  float mux_preload;  // seconds; 0 leaves the file's value
};

constexpr TargetPreset kTargets[] = {
    {"vcd", kVcd, 0.44f}, {"svcd", kSvcd, 0}, {"dvd", kDvd, 0}, {"dv", kDv, 0}, {"dv50", kDv50, 0},
};

}  // namespace

// Takes the map apart from the outside in: leading minus, sync part after the comma, link label,
// trailing "?", file index, stream specifier. For "0:a:1?,0:0" the sync text is "0:0", the mark
// allows no match, the file is 0 and the specifier is "a:1".
int TCustomFFmpegOpt::OptMap(void* o, const char* /*opt*/, const char* arg) {
  TOptionsContext& ctx = FileContext(o);
  const bool negative = arg[0] == '-';
  const char* shown = negative ? arg + 1 : arg;  // the map as messages show it
  std::string map = shown;
  const TMapSync sync = TakeMapSyncStream(map, arg);

  if (!map.empty() && map[0] == '[') {
    const char* cursor = map.c_str() + 1;
    // The token is newly allocated and handed to owned, which frees it when the block is left; the
    // map entry takes the label text from it. "[out]" yields "out", and "[]" yields an empty
    // token, which is refused.
    char* label = ff::av_get_token(&cursor, "]");
    AVMallocPtr<char> owned(label);
    if (label == nullptr || *label == '\0') EngineErrorFmt("Invalid output link label: %s.", map.c_str());
    TStreamMap m;
    m.linklabel = label;
    ctx.stream_maps.push_back(std::move(m));
    return 0;
  }

  bool allow_unused = false;
  if (const size_t mark = map.find('?'); mark != std::string::npos) {
    allow_unused = true;
    // Must come before the number is read: rest and specifier point into this string's buffer, so
    // the map may not change after that.
    map.resize(mark);
  }
  const char* rest = nullptr;
  const long file_idx = LeadingNumber(map.c_str(), &rest);
  // The range is checked while the index is still a long, so a huge number cannot shrink into a
  // valid int. The code below uses the index directly and relies on the error call not coming
  // back.
  if (file_idx < 0 || file_idx >= Fnb_input_files()) {
    EngineErrorFmt("Invalid input file index: %d.", static_cast<int>(file_idx));
  }
  // A bare "0" leaves an empty specifier, which selects every stream of the file.
  const char* specifier = *rest == ':' ? rest + 1 : rest;

  // Set by AddStreamMaps when a stream matched but its input was discarded by the user. It only
  // picks between the two error texts below; the "?" mark is tested first and covers both cases.
  bool disabled = false;
  const bool mapped = negative ? DisableStreamMaps(ctx, static_cast<int>(file_idx), specifier)
                               : AddStreamMaps(ctx, static_cast<int>(file_idx), specifier, sync, disabled);
  if (!mapped) {
    if (allow_unused) {
      Note(llVerbose, FormatText("Stream map \"%s\" matches no streams; ignoring.", shown));
    } else if (disabled) {
      EngineError(FormatText("Stream map \"%s\" matches disabled streams.", shown) + kIgnoreHint);
    } else {
      EngineError(FormatText("Stream map \"%s\" matches no streams.", shown) + kIgnoreHint);
    }
  }
  return 0;
}

// Cuts the part from the comma on out of the map and resolves it to one stream. Without a comma
// the map is untouched and the default result is returned; AddStreamMaps tells the two apart by
// whether file_index is negative.
TCustomFFmpegOpt::TMapSync TCustomFFmpegOpt::TakeMapSyncStream(std::string& map, const char* arg) {
  TMapSync sync;
  const size_t comma = map.find(',');
  if (comma == std::string::npos) return sync;
  const std::string text = map.substr(comma + 1);
  map.resize(comma);
  const char* rest = nullptr;
  const long file_idx = LeadingNumber(text.c_str(), &rest);
  if (file_idx < 0 || file_idx >= Fnb_input_files()) {
    EngineErrorFmt("Invalid sync file index: %d.", static_cast<int>(file_idx));
  }
  // One separator follows the index; a text that ends there has an empty
  // specifier (matching every stream) rather than one past its end.
  const char* specifier = *rest != '\0' ? rest + 1 : rest;
  const TInputFile& f = *FRec.Finput_files[file_idx];
  bool found = false;
  for (int i = 0; i < f.nb_streams; ++i) {
    if (check_stream_specifier(f.ctx.get(), f.ctx->streams[i], specifier) == 1) {
      sync.file_index = static_cast<int>(file_idx);
      sync.stream_index = i;
      found = true;
      // The first match wins, so a sync specifier that fits several streams means the one with the
      // lowest index.
      break;
    }
  }
  if (!found) EngineErrorFmt("Sync stream specification in map %s does not match any streams.", arg);
  // Finput_streams is one flat list over all inputs. The file's ist_index is where its own streams
  // begin, so with ist_index 2 its stream 1 is entry 3.
  if (FRec.Finput_streams[f.ist_index + sync.stream_index]->user_set_discard == AVDISCARD_ALL) {
    EngineErrorFmt("Sync stream specification in map %s matches a disabled input stream.", arg);
  }
  return sync;
}

// Works on the maps collected so far, so the order on the command line matters: "0" followed by
// "-0:1" drops stream 1, while a later "0:1" adds it again as a new entry. Entries are marked, not
// erased.
bool TCustomFFmpegOpt::DisableStreamMaps(TOptionsContext& ctx, int file_idx, const char* specifier) {
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(file_idx)];
  for (TStreamMap& m : ctx.stream_maps) {
    // The label test has to come before the stream lookup: a map made from a link label was given
    // no input stream index.
    if (m.file_index == file_idx && m.linklabel.empty() &&
        check_stream_specifier(f.ctx.get(), f.ctx->streams[m.stream_index], specifier) > 0) {
      m.disabled = 1;
    }
  }
  return !ctx.stream_maps.empty();
}

// Adds one map per matching stream, in stream order: "0:a" on a file with video, audio, audio
// gives maps for streams 1 and 2. Discarded streams are skipped and reported through disabled,
// which matters to the caller only if nothing was mapped.
bool TCustomFFmpegOpt::AddStreamMaps(TOptionsContext& ctx, int file_idx, const char* specifier, TMapSync sync,
                                     bool& disabled) {
  const TInputFile& f = *FRec.Finput_files[static_cast<size_t>(file_idx)];
  bool mapped = false;
  for (int i = 0; i < f.nb_streams; ++i) {
    if (check_stream_specifier(f.ctx.get(), f.ctx->streams[i], specifier) <= 0) continue;
    if (FRec.Finput_streams[f.ist_index + i]->user_set_discard == AVDISCARD_ALL) {
      disabled = true;
      continue;
    }
    TStreamMap m;
    m.file_index = file_idx;
    m.stream_index = i;
    // Without a sync stream each mapped stream is its own reference; with one, all streams of this
    // map share it.
    m.sync_file_index = sync.file_index >= 0 ? sync.file_index : file_idx;
    m.sync_stream_index = sync.file_index >= 0 ? sync.stream_index : i;
    ctx.stream_maps.push_back(std::move(m));
    mapped = true;
  }
  return mapped;
}

// Tries the muted form first, then the full form. "0.0.1" reads one number in the first scan, but
// it is 0 and not -1, so the second scan decides and overwrites what the first one stored.
int TCustomFFmpegOpt::OptMapChannel(void* o, const char* /*opt*/, const char* arg) {
  TOptionsContext& ctx = FileContext(o);
  TAudioChannelMap m;

  // "-1[:ofile.ostream]": a muted channel.
  int n = std::sscanf(arg, "%d:%d.%d", &m.channel_idx, &m.ofile_idx, &m.ostream_idx);
  if ((n == 1 || n == 3) && m.channel_idx == -1) {
    m.file_idx = m.stream_idx = -1;
    if (n == 1) m.ofile_idx = m.ostream_idx = -1;
    ctx.audio_channel_maps.push_back(m);
    return 0;
  }

  n = std::sscanf(arg, "%d.%d.%d:%d.%d", &m.file_idx, &m.stream_idx, &m.channel_idx, &m.ofile_idx,
                  &m.ostream_idx);
  // Three numbers name the input channel, five add the output stream. Four, as in "0.0.1:0", is
  // half an output position and is refused. A trailing "?" simply ends the scan and does not
  // change the count.
  if (n != 3 && n != 5) {
    EngineError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
  }
  // -1 in both fields stands for no output stream given.
  if (n != 5) m.ofile_idx = m.ostream_idx = -1;

  if (m.file_idx < 0 || m.file_idx >= Fnb_input_files()) {
    EngineErrorFmt("mapchan: invalid input file index: %d", m.file_idx);
  }
  // The checks run in this order because each one makes the next lookup valid: file, then stream,
  // then audio type, then channel.
  const TInputFile& f = *FRec.Finput_files[m.file_idx];
  if (m.stream_idx < 0 || m.stream_idx >= f.nb_streams) {
    EngineErrorFmt("mapchan: invalid input file stream index #%d.%d", m.file_idx, m.stream_idx);
  }
  const AVStream* st = f.ctx->streams[m.stream_idx];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    EngineErrorFmt("mapchan: stream #%d.%d is not an audio stream.", m.file_idx, m.stream_idx);
  }
  const size_t length = std::strlen(arg);
  // The mark excuses only a missing channel or a discarded stream. A wrong file or stream index,
  // or a stream that is not audio, has already been reported as an error above.
  const bool allow_unused = length > 0 && arg[length - 1] == '?';
  if (m.channel_idx < 0 || m.channel_idx >= st->codecpar->ch_layout.nb_channels ||
      FRec.Finput_streams[f.ist_index + m.stream_idx]->user_set_discard == AVDISCARD_ALL) {
    const std::string text =
        FormatText("mapchan: invalid audio channel #%d.%d.%d", m.file_idx, m.stream_idx, m.channel_idx);
    if (!allow_unused) EngineError(text);
    Note(llVerbose, text);  // the unusable map is dropped
    return 0;
  }
  ctx.audio_channel_maps.push_back(m);
  return 0;
}

int TCustomFFmpegOpt::OptAttach(void* o, const char*, const char* arg) {
  FileContext(o).attachments.emplace_back(arg);
  return 0;
}

// Parses "index:value" and stores the value at that index of a list. Both numbers and the colon
// must be present before the ranges are checked, and nothing is stored when a check fails.
int TCustomFFmpegOpt::OptStreamid(void* o, const char* opt, const char* arg) {
  const std::string text = arg;
  const size_t colon = text.find(':');
  const std::string index_text = text.substr(0, colon);
  const std::string value_text = colon == std::string::npos ? "" : text.substr(colon + 1);
  const std::optional<int> index = TextToInt(index_text);
  const std::optional<int> value = TextToInt(value_text);
  if (colon == std::string::npos || !index || !value) {
    return Fail(llError, AVERROR(EINVAL),
                FormatText("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt));
  }
  if (*index < 0 || *index > 1023) {
    return Fail(llError, AVERROR(EINVAL),
                FormatText("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid",
                           index_text.c_str(), 0, 1023));
  }
  if (*value < 0) {
    return Fail(llError, AVERROR(EINVAL),
                FormatText("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid",
                           value_text.c_str(), 0, INT_MAX));
  }
  std::vector<int>& ids = FileContext(o).streamid_map;
  // The list grows just far enough: index 5 on an empty list makes six entries, with 0 in the five
  // before it. It never shrinks, and giving the same index again replaces the value. The limit of
  // 1023 keeps it to 1024 entries.
  if (ids.size() < static_cast<size_t>(*index) + 1) ids.resize(static_cast<size_t>(*index) + 1, 0);
  ids[static_cast<size_t>(*index)] = *value;
  return 0;
}

// Settles the norm from the prefix or from the inputs, looks up the preset, applies its steps in
// table order and finally merges the library options into the file's groups. A failing step ends
// the run at once; the steps before it stay applied and the merge is skipped.
int TCustomFFmpegOpt::OptTarget(void* o, const char*, const char* arg) {
  std::string target = arg;
  Norm norm = UNKNOWN;
  if (target.starts_with("pal-")) {
    norm = PAL;
    target.erase(0, 4);
  } else if (target.starts_with("ntsc-")) {
    norm = NTSC;
    target.erase(0, 5);
  } else if (target.starts_with("film-")) {
    norm = FILM;
    target.erase(0, 5);
  } else {
    // The first video input with a recognised frame rate decides: the
    // probed rate, else the one the stream's time base implies. A stream
    // with neither (a zero term) is passed over.
    for (const auto& file : FRec.Finput_files) {
      for (int i = 0; i < file->nb_streams && norm == UNKNOWN; ++i) {
        AVStream* st = file->ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        AVRational rate = ff::av_guess_frame_rate(file->ctx.get(), st, nullptr);
        // The time base is the length of a tick, so its inverse is a rate: 1/25 becomes 25/1.
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{st->time_base.den, st->time_base.num};
        if (rate.num <= 0 || rate.den <= 0) continue;
        // Rounding to thousandths makes the fractional rates comparable as integers: 30000/1001
        // gives 29970 and 24000/1001 gives 23976. Both count as NTSC here, so FILM is reached only
        // through its prefix.
        const long fr = std::lrint(1000.0 * rate.num / rate.den);
        if (fr == 25000) norm = PAL;
        else if (fr == 29970 || fr == 23976) norm = NTSC;
      }
      // The inner loop stops by its own condition; this stops the outer one, so later files cannot
      // override the norm.
      if (norm != UNKNOWN) break;
    }
    if (norm != UNKNOWN) Note(llInfo, FormatText("Assuming %s for target.", norm == PAL ? "PAL" : "NTSC"));
  }
  if (norm == UNKNOWN) {
    EngineError(
        "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
        "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
        "or set a framerate with \"-r xxx\".");
  }

  const auto known = std::find_if(std::begin(kTargets), std::end(kTargets),
                                  [&](const TargetPreset& t) { return target == t.name; });
  if (known == std::end(kTargets)) {
    return Fail(llError, AVERROR(EINVAL), FormatText("Unknown target: %s", target.c_str()));
  }
  TOptionsContext& ctx = FileContext(o);
  for (const TargetStep& step : known->steps) {
    // The marker is tested first, since it sits in pal_value and would otherwise be used as text.
    // For "film-dvd" this gives "24000/1001" for "r", and the second value, "720x480", for "s".
    const char* value = step.pal_value == kNormFrameRate ? kNormFrameRates[norm]
                        : norm == PAL || step.other_value == nullptr ? step.pal_value
                                                                      : step.other_value;
    const int ret = step.library ? FOptions.opt_default(step.name, value) : Reroute(o, step.name, value);
    if (ret < 0) return ret;
  }
  if (known->mux_preload > 0) ctx.mux_preload = known->mux_preload;

  // The library steps went to FOptions and not to the file, so they are copied over here. Entries
  // the file's groups already hold keep their values.
  int ret = ff::av_dict_copy(ctx.g->codec_opts.addr(), FOptions.codec_opts().get(), AV_DICT_DONT_OVERWRITE);
  if (ret >= 0) ret = ff::av_dict_copy(ctx.g->format_opts.addr(), FOptions.format_opts().get(), AV_DICT_DONT_OVERWRITE);
  return ret < 0 ? ret : 0;
}

}  // namespace steadify
