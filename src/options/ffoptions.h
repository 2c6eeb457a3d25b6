// The option parser object of one engine: the dictionaries that collect
// library options while one option string is sorted, and the parse context
// (global and per-file groups) the string is sorted into.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "options/option_def.h"

struct AVOption;

namespace steadify {

// The library classes that take the options the table does not know, in
// the order opt_default routes to them.
enum class TLibraryClass { Codec, Format, Scaler, Resampler };

// opt's row in one library class (child classes searched, an option
// without flags counts as absent); nullptr when the class has none. A codec
// option is looked up without its stream specifier, and also behind a
// media-type letter ("vb" for "b"); the others as written. Needs the
// libraries bound.
const AVOption* FindLibraryOption(TLibraryClass cls, const char* opt);
// Whether any of the library classes knows opt: such an option always
// takes a value. False while the libraries are not bound.
bool IsLibraryOption(const char* opt);

// One per engine (OptionHost::FOptions), living as long as the engine.
// Used by the thread that parses or opens files of that engine; not
// thread-safe. The dictionaries are freed only while av_dict_free is bound.
class TFFOptions {
 public:
  TFFOptions() = default;  // sws_flags 4 (bicubic), dictionaries empty
  ~TFFOptions() { uninit_opts(); }
  TFFOptions(const TFFOptions&) = delete;
  TFFOptions& operator=(const TFFOptions&) = delete;

  std::uint32_t sws_flags() const { return Fsws_flags; }
  // The working dictionaries of the string being sorted (owned here).
  OwnedDict& sws_dict() { return Fsws_dict; }
  OwnedDict& swr_opts() { return Fswr_opts; }
  OwnedDict& format_opts() { return Fformat_opts; }
  OwnedDict& codec_opts() { return Fcodec_opts; }
  OwnedDict& resample_opts() { return Fresample_opts; }
  TOptionParseContext* OptionParseContext() { return &Foctx; }

  // Empties the working dictionaries, then sws_dict "flags" = "bicubic".
  void init_opts();
  // Frees the five working dictionaries.
  void uninit_opts();
  // Empties the parse context (both groups and their dictionaries), then init_opts.
  void init_parse_context();
  void uninit_parse_context();

  // Sorts the words into the parse context: occurrences of table options into
  // the global or the per-file group, other names routed to the library
  // classes (opt_default) and moved into the file group's dictionaries at the
  // end. Returns 0, -22 (syntax), AVERROR_OPTION_NOT_FOUND (unknown name with
  // AReturnOnInvalidOption) or the routing's error code. optctx and inout are
  // not used. The table must outlive the parse context's occurrences.
  int parse_options(void* optctx, std::span<const std::string> argv, std::span<const TOptionDef> options,
                    const std::string& inout, bool AReturnOnInvalidOption);

  // Routes one library option into the working dictionaries: codec, format,
  // scaler, resampler class, in that order. 0 when taken, else
  // AVERROR_OPTION_NOT_FOUND, -22 or the library's code (LastOptionError set
  // for the scaler/resampler failures). Needs the libraries bound.
  int opt_default(const char* opt, const char* arg);
  int opt_default(const std::string& opt, const std::string& arg) { return opt_default(opt.c_str(), arg.c_str()); }

  // Evaluates sws_dict's "sws_flags" into sws_flags(); 0 or the library's code.
  int FetchSwsFlags();

 private:
  std::uint32_t Fsws_flags = 4;
  OwnedDict Fsws_dict;
  OwnedDict Fswr_opts;
  OwnedDict Fformat_opts;
  OwnedDict Fcodec_opts;
  OwnedDict Fresample_opts;
  TOptionParseContext Foctx;
};

}  // namespace steadify
