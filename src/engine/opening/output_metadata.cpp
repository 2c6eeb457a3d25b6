// Metadata, chapters and programs of an output file: -map_metadata,
// -map_chapters, the defaults taken from the inputs, -program and -metadata.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/opening/output_file_builder.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Fills the container's tags, chapters and programs in five steps that Build runs in order: mapped
// tags, chapters, default tags, programs, explicit tags. They write into oc_ and share the manual
// flags in o_: a -map_metadata entry sets them, and the chapter and default steps then leave out
// the tags they cover. Mapped and default copies keep keys that already exist while -metadata
// replaces them, so it has to come last. The wide integer serves the chapter arithmetic, which
// could overflow 64 bits.
__extension__ typedef __int128 Int128;

// A result beyond either end of the 64-bit range is pinned to that end instead of wrapping around.
std::int64_t Clamp64(Int128 value) {
  return static_cast<std::int64_t>(std::clamp<Int128>(value, INT64_MIN, INT64_MAX));
}

// A token of `text` at `cursor` up to one of `terms` (quotes and escapes
// resolved); "" when the library gives none.
std::string NextToken(const char*& cursor, const char* terms) {
  // The library allocates the token and moves the cursor to the terminator it stopped at, so the
  // caller can tell a separator from the end of the text. AVMallocPtr frees the token once it is
  // copied.
  AVMallocPtr<char> token(ff::av_get_token(&cursor, terms));
  return token ? std::string(token.get()) : std::string();
}

}  // namespace

// Splits a specifier into a kind and its detail: "s:a:0" gives type s with stream_spec "a:0",
// "c:2" gives chapter index 2, and an empty text means the file's global tags. The index is not
// checked here; callers compare it with the number of chapters or programs.
OutputFileBuilder::MetaType OutputFileBuilder::ParseMetaType(const std::string& specifier) {
  MetaType meta;
  if (specifier.empty()) return meta;
  meta.type = specifier[0];
  switch (meta.type) {
    case 's':
      if (specifier.size() > 1 && specifier[1] != ':') {
        FailLogged(llFatal, FormatText("Invalid metadata specifier %s.", specifier.c_str()));
      }
      // A bare "s" leaves stream_spec empty, which the library matches with every stream.
      if (specifier.size() > 1) meta.stream_spec = specifier.substr(2);
      break;
    case 'c':
    case 'g':
    case 'p':
      // Base 0 also accepts hexadecimal and octal: "p:0x10" is index 16.
      if (specifier.size() > 1 && specifier[1] == ':') meta.index = static_cast<int>(std::strtol(specifier.c_str() + 2, nullptr, 0));
      break;
    default:
      FailLogged(llFatal, FormatText("Invalid metadata type %s.", specifier.c_str()));
  }
  return meta;
}

void OutputFileBuilder::MapMetadata() {
  for (const TSpecifierValue& map : o_.metadata_map) {
    const char* value = map.u.str.c_str();
    char* rest = nullptr;
    // "1:s:0" gives file 1, and once the separator is skipped the input specifier is "s:0". A
    // plain "1" leaves that specifier empty, meaning global tags. A negative number becomes a null
    // context below, which CopyMetadata takes as a request to switch defaults off.
    const long in_file = std::strtol(value, &rest, 0);
    if (in_file >= e_.Fnb_input_files()) {
      Fail(FormatText("Invalid input file index %d while processing metadata maps", static_cast<int>(in_file)));
    }
    const std::string inspec = *rest != '\0' ? rest + 1 : rest;
    AVFormatContext* ic = in_file >= 0 ? e_.FRec.Finput_files[static_cast<size_t>(in_file)]->ctx.get() : nullptr;
    CopyMetadata(map.specifier, inspec, ic);
  }
}

// On the input side a stream specifier picks the first stream that matches, on the output side it
// covers all that match. The kinds named on both sides are marked manual before anything is
// copied, and the later steps rely on these marks.
void OutputFileBuilder::CopyMetadata(const std::string& outspec, const std::string& inspec, AVFormatContext* ic) {
  if (ic == nullptr) {
    // "-1": the output's own metadata of that kind is not filled from the inputs.
    const char kind = outspec.empty() ? '\0' : outspec[0];
    // Only the first letter counts: "s:a" switches off the stream defaults, and an empty specifier
    // switches off all three kinds.
    if (kind == '\0' || kind == 'g') o_.metadata_global_manual = 1;
    if (kind == '\0' || kind == 's') o_.metadata_streams_manual = 1;
    if (kind == '\0' || kind == 'c') o_.metadata_chapters_manual = 1;
    return;
  }
  const MetaType out = ParseMetaType(outspec);
  const MetaType in = ParseMetaType(inspec);
  // Mapping global tags to a stream marks both kinds, so neither the file's nor the streams' tags
  // are filled by SetDefaultMetadata afterwards.
  for (const char kind : {in.type, out.type}) {
    if (kind == 'g') o_.metadata_global_manual = 1;
    if (kind == 's') o_.metadata_streams_manual = 1;
    if (kind == 'c') o_.metadata_chapters_manual = 1;
  }

  // The dictionary a type and index name in a context; nullptr for a
  // stream specifier (handled by the caller).
  const auto indexed = [&](AVFormatContext* s, const MetaType& meta) -> AVDictionary** {
    switch (meta.type) {
      case 'g': return &s->metadata;
      case 'c':
        // The limit comes from the context passed in, so the same check serves the input and the
        // output side.
        if (meta.index < 0 || meta.index >= static_cast<int>(s->nb_chapters)) {
          Fail(FormatText("Invalid %s index %d while processing metadata maps.", "chapter", meta.index));
        }
        return &s->chapters[meta.index]->metadata;
      case 'p':
        if (meta.index < 0 || meta.index >= static_cast<int>(s->nb_programs)) {
          Fail(FormatText("Invalid %s index %d while processing metadata maps.", "program", meta.index));
        }
        return &s->programs[meta.index]->metadata;
      case 's': return nullptr;
      default: Fail("never occur");
    }
  };

  AVDictionary* source = nullptr;
  if (AVDictionary** d = indexed(ic, in)) {
    source = *d;
  } else {
    bool found = false;
    for (unsigned i = 0; i < ic->nb_streams && !found; ++i) {
      const int ret = ff::avformat_match_stream_specifier(ic, ic->streams[i], in.stream_spec.c_str());
      if (ret < 0) Fail(AVErrorText(in.stream_spec, ret));
      if (ret > 0) {
        source = ic->streams[i]->metadata;
        found = true;
      }
    }
    if (!found) Fail(FormatText("Stream specifier %s does not match  any streams.", in.stream_spec.c_str()));
  }

  if (AVDictionary** target = indexed(oc_, out)) {
    // Keys that exist are kept, so when two maps supply a title, the first one wins.
    e_.DictCopy(target, source, AV_DICT_DONT_OVERWRITE);
    return;
  }
  for (unsigned i = 0; i < oc_->nb_streams; ++i) {
    const int ret = ff::avformat_match_stream_specifier(oc_, oc_->streams[i], out.stream_spec.c_str());
    if (ret < 0) Fail(AVErrorText(out.stream_spec, ret));
    if (ret > 0) e_.DictCopy(&oc_->streams[i]->metadata, source, AV_DICT_DONT_OVERWRITE);
  }
}

void OutputFileBuilder::CopyChaptersFromInput() {
  int input = o_.chapters_input_file;
  if (input >= e_.Fnb_input_files()) {
    // INT_MAX means that no chapter source was given. It exceeds the file count and so lands in
    // this branch, where it must be told apart from a real index that is too high. A negative
    // index given by the caller skips the branch and copies no chapters.
    if (input != INT_MAX) Fail(FormatText("Invalid input file index %d in chapter mapping.", input));
    // Not given: the first input that has chapters.
    input = -1;
    for (int i = 0; i < e_.Fnb_input_files(); ++i) {
      if (e_.FRec.Finput_files[static_cast<size_t>(i)]->ctx->nb_chapters != 0) {
        input = i;
        break;
      }
    }
  }
  // Chapter tags go along unless a metadata map has claimed them, which is why MapMetadata has to
  // run first.
  if (input >= 0) CopyChapters(*e_.FRec.Finput_files[static_cast<size_t>(input)], !o_.metadata_chapters_manual);
}

// Bounds are computed wide: the recording limit of an output without -t is
// INT64_MAX, to which the offset is added.
void OutputFileBuilder::CopyChapters(const TInputFile& ifile, bool copy_metadata) {
  const TOutputFile& of = File();
  const AVFormatContext* is = ifile.ctx.get();
  const std::int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
  for (unsigned i = 0; i < is->nb_chapters; ++i) {
    const AVChapter* in_ch = is->chapters[i];
    // The amount taken off chapter times, in the chapter's own time base. With a start of 10 s, no
    // input offset and a base of 1/1000 it is 10000, and a recording time of 20 s gives a limit of
    // 20000. A chapter from 5000 to 15000 then becomes 0 to 5000.
    const Int128 offset = ff::av_rescale_q(start - ifile.ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
    // No limit stays INT64_MAX; rescaling it would turn it into an ordinary bound or overflow.
    const Int128 limit = of.recording_time == INT64_MAX
                             ? Int128{INT64_MAX}
                             : Int128{ff::av_rescale_q(of.recording_time, AV_TIME_BASE_Q, in_ch->time_base)};
    if (in_ch->end < offset) continue;
    // Ends the loop instead of skipping one chapter, so it relies on chapters being in order of
    // start time. One that starts exactly on the limit is still taken.
    if (in_ch->start > limit + offset) break;

    auto* out_ch = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    if (out_ch == nullptr) return;
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    out_ch->start = Clamp64(std::max<Int128>(0, in_ch->start - offset));
    out_ch->end = Clamp64(std::min<Int128>(limit, in_ch->end - offset));

    // If the array cannot grow, the old one is intact and still belongs to the context, so just
    // the new chapter is freed. The context's pointer is replaced after the check for the same
    // reason.
    void* grown = ff::av_realloc_array(oc_->chapters, oc_->nb_chapters + 1, sizeof(*oc_->chapters));
    if (grown == nullptr) {
      ff::av_free(out_ch);
      return;
    }
    oc_->chapters = static_cast<AVChapter**>(grown);
    oc_->chapters[oc_->nb_chapters++] = out_ch;  // the muxer context owns it from here
    if (copy_metadata) e_.DictCopy(&out_ch->metadata, in_ch->metadata, 0);
  }
}

void OutputFileBuilder::SetDefaultMetadata() {
  if (!o_.metadata_global_manual && e_.Fnb_input_files() > 0) {
    // Global defaults come from the first input alone, and keys the output already has are kept.
    e_.DictCopy(&oc_->metadata, e_.FRec.Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    // Deleting from a dictionary fails only when it is empty: nothing is lost.
    if (o_.recording_time != INT64_MAX) (void)ff::av_dict_set(&oc_->metadata, "duration", nullptr, 0);
    // Copied along, these would describe the source as if it were the new file.
    for (const char* key : {"creation_time", "company_name", "product_name", "product_version"}) {
      (void)ff::av_dict_set(&oc_->metadata, key, nullptr, 0);
    }
  }
  if (o_.metadata_streams_manual) return;
  for (TOutputStream* ost : NewStreams()) {
    const TInputStream* ist = e_.GetSourceStream(*ost);
    if (ist == nullptr) continue;
    e_.DictCopy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
    // The tag names what encoded the source, which still holds for a copied stream but not for one
    // encoded anew.
    if (!ost->stream_copy) (void)ff::av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);  // as above
  }
}

void OutputFileBuilder::AddPrograms() {
  for (size_t n = 0; n < o_.program.size(); ++n) {
    const std::string& text = o_.program[n].u.str;
    // Without program_num the programs count from 1: the second -program gets number 2.
    int number = static_cast<int>(n) + 1;

    // "key=value" items separated by ":"; the first pass only reads the number.
    const auto for_each_item = [&](auto&& apply) {
      const char* p = text.c_str();
      while (*p != '\0') {
        const std::string item = NextToken(p, ":");
        // Steps over the separator but not over the terminating zero, so the loop cannot run past
        // the text.
        if (*p != '\0') ++p;
        const char* q = item.c_str();
        // Leaves q at the "=", or at the end of the item when there is none; both callbacks test
        // for that.
        const std::string key = NextToken(q, "=");
        apply(item, key, q);
      }
    };
    // The number is needed to create the program, yet it may stand last, as in
    // "title=News:st=0:program_num=7". Hence the separate first pass.
    for_each_item([&](const std::string&, const std::string& key, const char* q) {
      if (*q == '=' && key == "program_num") number = static_cast<int>(std::strtol(q + 1, nullptr, 0));
    });

    AVProgram* program = ff::av_new_program(oc_, number);
    if (program == nullptr) Fail(AVErrorText(file_name_, AVERROR(ENOMEM)));
    for_each_item([&](const std::string& item, const std::string& key, const char* q) {
      if (key.empty()) Fail(FormatText("No \"=\" character in program string %s.", item.c_str()));
      if (*q != '=') Fail("program string is empty.");
      const char* value = q + 1;
      if (key == "title") {
        e_.DictSet(&program->metadata, "title", value, 0);
      } else if (key == "st") {
        // The program is found by its number, so this must be the one given to av_new_program.
        // Repeating st adds several streams.
        ff::av_program_add_stream_index(oc_, number, static_cast<unsigned>(std::strtol(value, nullptr, 0)));
      } else if (key != "program_num") {
        Fail(FormatText("Unknown program key %s.", key.c_str()));
      }
    });
  }
}

void OutputFileBuilder::SetMetadata() {
  for (const TSpecifierValue& entry : o_.metadata) {
    const std::string& text = entry.u.str;
    // The first "=" splits, so "comment=a=b" stores "a=b" under comment.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) Fail(FormatText("No \"=\" character in metadata string %s.", text.c_str()));
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    const char* stored = value.empty() ? nullptr : value.c_str();  // an empty value deletes the key

    const MetaType meta = ParseMetaType(entry.specifier);
    switch (meta.type) {
      case 's': {
        const std::vector<TOutputStream*> streams = NewStreams();
        for (TOutputStream* ost : streams) {
          const int ret = ff::avformat_match_stream_specifier(oc_, ost->st, meta.stream_spec.c_str());
          if (ret < 0) Fail(AVErrorText(meta.stream_spec, ret));
          if (ret == 0) continue;
          if (key == "rotate") {
            // Never stored: a number overrides the display rotation.
            char* end = nullptr;
            const double angle = std::strtod(value.c_str(), &end);
            // The whole value must be a number: "90" is taken, while "90deg" or an empty value
            // leaves the rotation as it was.
            if (!value.empty() && *end == '\0') {
              ost->rotate_overridden = true;
              ost->rotate_override_value = angle;
            }
          } else {
            e_.DictSet(&ost->st->metadata, key.c_str(), stored, 0);
          }
        }
        break;
      }
      case 'g': e_.DictSet(&oc_->metadata, key.c_str(), stored, 0); break;
      case 'c':
        // Counts the chapters of the output: if the copy left out input chapter 0, index 0 is the
        // former chapter 1.
        if (meta.index < 0 || meta.index >= static_cast<int>(oc_->nb_chapters)) {
          Fail(FormatText("Invalid chapter index %d in metadata specifier.", meta.index));
        }
        e_.DictSet(&oc_->chapters[meta.index]->metadata, key.c_str(), stored, 0);
        break;
      case 'p':
        // The index is the position in the program list, not the number given by program_num.
        if (meta.index < 0 || meta.index >= static_cast<int>(oc_->nb_programs)) {
          Fail(FormatText("Invalid program index %d in metadata specifier.", meta.index));
        }
        e_.DictSet(&oc_->programs[meta.index]->metadata, key.c_str(), stored, 0);
        break;
      default: Fail(FormatText("Invalid metadata specifier %s.", entry.specifier.c_str()));
    }
  }
}

}  // namespace steadify
