/*
 * Sorts the words of one option string into occurrences of table rows and dictionaries of library
 * options. parse_options tries the table first, then hands the name and the next word to
 * opt_default, which asks FindLibraryOption which class knows it and stores the pair in a working
 * dictionary. At the end those dictionaries move into the file group of Foctx and init_opts
 * prepares new ones. Call init_parse_context before each string, because groups filled by an
 * earlier parse are not cleared here.
 */
#include "options/ffoptions.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "options/diag.h"
#include "options/option_parser.h"
#include "runtime/av_holders.h"
#include "runtime/ffapi.h"
#include "runtime/logger.h"

namespace steadify {
namespace {

const char* Str(const char* s) { return s != nullptr ? s : ""; }

// av_opt_find on a class (fake-object search); an option without flags
// counts as absent.
const AVOption* FindClassOption(const AVClass* cls, const char* name, int search_flags) {
  // The search wants an object whose first member is an AVClass pointer; with the fake-object flag
  // the address of cls serves as one, so no context has to be allocated.
  const AVOption* o = ff::av_opt_find(&cls, name, nullptr, 0, search_flags);
  return (o != nullptr && o->flags != 0) ? o : nullptr;
}

// "+flag"/"-flag" values add to or remove from what is already collected.
int DictFlagsFor(const AVOption* o, const char* arg) {
  // With "+a" stored and "+b" arriving, appending gives "+a+b"; without the flag the second value
  // would replace the first.
  return (o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '+' || arg[0] == '-')) ? AV_DICT_APPEND : 0;
}

bool IsScalerGeometry(const char* opt) {
  for (const char* name : {"srcw", "srch", "dstw", "dsth", "src_format", "dst_format"}) {
    if (std::strcmp(opt, name) == 0) return true;
  }
  return false;
}

constexpr int kSearchChildrenFake = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;

// Whether a fresh scaler or resampler takes the value: av_opt_set's code,
// AVERROR(ENOMEM) when the context could not be made. The context is freed.
template <class ContextPtr>
int TrySetOption(ContextPtr context, const char* opt, const char* arg) {
  return context ? ff::av_opt_set(context.get(), opt, arg, 0) : AVERROR(ENOMEM);
}

}  // namespace

const AVOption* FindLibraryOption(TLibraryClass cls, const char* opt) {
  switch (cls) {
    case TLibraryClass::Codec: {
      // The specifier is cut for the lookup alone: "b:v" is searched as "b", while opt_default
      // stores the name as written. At most 127 characters are compared.
      const std::string stripped(opt, std::min<std::size_t>(std::strcspn(opt, ":"), 127));
      const AVOption* o = FindClassOption(ff::avcodec_get_class(), stripped.c_str(), kSearchChildrenFake);
      // The second search leaves out the child classes, so a private codec option is not found
      // behind a media-type letter.
      if (o == nullptr && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
        o = FindClassOption(ff::avcodec_get_class(), opt + 1, AV_OPT_SEARCH_FAKE_OBJ);
      return o;
    }
    case TLibraryClass::Format: return FindClassOption(ff::avformat_get_class(), opt, kSearchChildrenFake);
    case TLibraryClass::Scaler: return FindClassOption(ff::sws_get_class(), opt, kSearchChildrenFake);
    case TLibraryClass::Resampler: return FindClassOption(ff::swr_get_class(), opt, kSearchChildrenFake);
  }
  return nullptr;
}

bool IsLibraryOption(const char* opt) {
  // The libraries' functions are pointers that stay null until bound, so this test must precede
  // the lookups.
  if (ff::av_opt_find == nullptr) return false;
  for (const TLibraryClass cls :
       {TLibraryClass::Codec, TLibraryClass::Format, TLibraryClass::Scaler, TLibraryClass::Resampler}) {
    if (FindLibraryOption(cls, opt) != nullptr) return true;
  }
  return false;
}

// Clearing first keeps entries of the previous string out of the next one. While av_dict_set is
// unbound the scaler dictionary simply stays empty.
void TFFOptions::init_opts() {
  uninit_opts();
  // Without the entry (out of memory) the scaler's own default applies,
  // which is bicubic too.
  if (ff::av_dict_set != nullptr) (void)ff::av_dict_set(Fsws_dict.addr(), "flags", "bicubic", 0);
}

// Touches the working dictionaries, not those already moved into Foctx; uninit_parse_context drops
// both.
void TFFOptions::uninit_opts() {
  Fswr_opts.reset();
  Fsws_dict.reset();
  Fformat_opts.reset();
  Fcodec_opts.reset();
  Fresample_opts.reset();
}

void TFFOptions::init_parse_context() {
  uninit_parse_context();
  init_opts();
}

void TFFOptions::uninit_parse_context() {
  // The context keeps its address, but pointers to occurrences taken from it earlier are invalid
  // after this.
  Foctx = TOptionParseContext{};
  uninit_opts();
}

int TFFOptions::parse_options(void*, std::span<const std::string> argv, std::span<const TOptionDef> options,
                              const std::string&, bool AReturnOnInvalidOption) {
  auto add_option = [this](const TOptionDef* po, const std::string& key, const std::string& val) {
    TOptionGroup& g = IsPerFileOption(po->flags) ? Foctx.file_opts : Foctx.global_opts;
    g.opts.push_back(TOption{po, key, val});
  };

  LibLog(AV_LOG_DEBUG, "Parsing the options.");
  std::size_t i = 0;
  while (i < argv.size()) {
    const std::string& w = argv[i];
    LibLog(AV_LOG_DEBUG, "Reading option \"%s\" ... ", w.c_str());
    // From here i stands on the word after the name, which is the argument if the option takes
    // one.
    ++i;
    // A lone "-" counts as invalid too, since no name would be left after the dash.
    if (w.empty() || w[0] != '-' || w == "-") {
      if (AReturnOnInvalidOption) {
        return LibOptionError(
            w.empty() ? std::string("Failed to parse options") : "Failed to parse options on \"" + w + "\"",
            AVERROR(EINVAL));
      }
      if (w.empty()) LibLog(AV_LOG_ERROR, "Invalid option found while parsing options, ignore");
      else LibLog(AV_LOG_ERROR, "Invalid option \"%s\" found while parsing options, ignore", w.c_str());
      continue;
    }
    const std::string name = w.substr(1);
    if (const TOptionDef* po = FindOption(options, name)) {
      std::string val = "1";
      if (po->flags & ofHasArg) {
        // A missing argument ends the parse even when AReturnOnInvalidOption is false.
        if (i >= argv.size()) {
          LibLog(AV_LOG_ERROR, "Missing argument for option \"%s\".", name.c_str());
          return AVERROR(EINVAL);
        }
        // The next word is taken whatever it looks like, so "-x -5" gives x the value "-5".
        val = argv[i++];
      }
      add_option(po, name, val);
      LibLog(AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument \"%s\".", po->name, Str(po->help),
             val.c_str());
      continue;
    }
    // i moves on only when the option is taken; otherwise the same word is read again as a
    // possible option name.
    if (i < argv.size()) {
      const int r = opt_default(name.c_str(), argv[i].c_str());
      if (r >= 0) {
        LibLog(AV_LOG_DEBUG, "matched as AVOption \"%s\" with argument \"%s\".", name.c_str(), argv[i].c_str());
        ++i;
        continue;
      }
      if (r != AVERROR_OPTION_NOT_FOUND) {
        LibLog(AV_LOG_ERROR, "Error parsing option \"%s\" with argument \"%s\".", name.c_str(), argv[i].c_str());
        return r;
      }
    }
    // Tried last, so a table row or library option whose own name begins with "no" wins. For a
    // boolean row foo, "-nofoo" records key "nofoo" and value "0".
    if (name.starts_with("no")) {
      const TOptionDef* po = FindOption(options, std::string_view(name).substr(2));
      if (po != nullptr && (po->flags & ofBool)) {
        add_option(po, name, "0");
        LibLog(AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument 0.", po->name, Str(po->help));
        continue;
      }
    }
    LibLog(AV_LOG_ERROR, "Unrecognized option \"%s\".", name.c_str());
    // In lenient mode just the name is skipped: for an unknown "-zzz 5" the next round reports "5"
    // as invalid as well.
    if (AReturnOnInvalidOption) return AVERROR_OPTION_NOT_FOUND;
  }

  // The library options of the string belong to the file.
  TOptionGroup& file = Foctx.file_opts;
  // Holds if init_parse_context ran before this string. A second parse without it would find the
  // dictionaries of the first still in the group.
  assert(file.codec_opts.get() == nullptr && file.format_opts.get() == nullptr &&
         file.resample_opts.get() == nullptr && file.sws_dict.get() == nullptr && file.swr_opts.get() == nullptr);
  file.codec_opts = std::move(Fcodec_opts);
  file.format_opts = std::move(Fformat_opts);
  file.resample_opts = std::move(Fresample_opts);
  file.sws_dict = std::move(Fsws_dict);
  file.swr_opts = std::move(Fswr_opts);
  // The moves took the working dictionaries away; this restores the bicubic default for the next
  // string.
  init_opts();
  LibLog(AV_LOG_DEBUG, "Finished parsing the options.");
  return 0;
}

int TFFOptions::opt_default(const char* opt, const char* arg) {
  if (ff::av_opt_find == nullptr) return AVERROR_OPTION_NOT_FOUND;
  // Takes effect at once, before the lookup, and stays in force even if no class knows the name.
  if (std::strcmp(opt, "debug") == 0 || std::strcmp(opt, "fdebug") == 0) FFLogger().SetLogLevel(llDebug);

  bool consumed = false;

  const AVOption* o = FindLibraryOption(TLibraryClass::Codec, opt);
  if (o != nullptr) {
    const int r = ff::av_dict_set(Fcodec_opts.addr(), opt, arg, DictFlagsFor(o, arg));
    if (r < 0) return r;
    consumed = true;
  }

  // Asked even when the codec class took the option, because both may know the name; the scaler
  // and resampler are asked only if neither did.
  if ((o = FindLibraryOption(TLibraryClass::Format, opt)) != nullptr) {
    const int r = ff::av_dict_set(Fformat_opts.addr(), opt, arg, DictFlagsFor(o, arg));
    if (r < 0) return r;
    if (consumed) LibLog(AV_LOG_VERBOSE, "Routing option \"%s\" to both codec and muxer layer", opt);
    consumed = true;
  }

  if (!consumed && (o = FindLibraryOption(TLibraryClass::Scaler, opt)) != nullptr) {
    // Trying the value on a throwaway context reports a bad one here, next to its option, instead
    // of when the dictionary is applied.
    const int r = TrySetOption(SwsContextPtr(ff::sws_alloc_context()), opt, arg);
    // Tested before r, so these names give AVERROR(EINVAL) whether or not the trial accepted the
    // value.
    if (IsScalerGeometry(opt)) {
      return LibOptionError(
          "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options",
          AVERROR(EINVAL));
    }
    if (r < 0) return LibOptionError(FormatText("Error setting option \"%s\"", opt), r);
    const int stored = ff::av_dict_set(Fsws_dict.addr(), opt, arg, DictFlagsFor(o, arg));
    if (stored < 0) return stored;
    consumed = true;
  }

  if (!consumed && (o = FindLibraryOption(TLibraryClass::Resampler, opt)) != nullptr) {
    const int r = TrySetOption(SwrContextPtr(ff::swr_alloc()), opt, arg);
    if (r < 0) return LibOptionError(FormatText("Error setting option \"%s\"", opt), r);
    const int stored = ff::av_dict_set(Fswr_opts.addr(), opt, arg, DictFlagsFor(o, arg));
    if (stored < 0) return stored;
    consumed = true;
  }

  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

int TFFOptions::FetchSwsFlags() {
  const char* value = Fsws_dict.Value("sws_flags");
  // No entry counts as success and leaves Fsws_flags as it was, 4 at the start.
  if (value == nullptr) return 0;
  const AVClass* cls = ff::sws_get_class();
  const AVOption* o = ff::av_opt_find(&cls, "sws_flags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  int flags = 0;
  // The result goes to a local first, so a failed evaluation does not disturb Fsws_flags.
  const int r = o != nullptr ? ff::av_opt_eval_flags(&cls, o, value, &flags) : AVERROR_OPTION_NOT_FOUND;
  if (r < 0) {
    LibLog(AV_LOG_ERROR, "av_opt_eval_flags() failed");
    return r;
  }
  Fsws_flags = static_cast<std::uint32_t>(flags);
  return 0;
}

}  // namespace steadify
