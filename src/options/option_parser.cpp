/*
 * Finds option names in a table, converts their argument text and stores it through the row's
 * target. ParseOption resolves a name and hands the row to WriteOption; ParseOptionGroup has its
 * rows already and calls WriteOption directly. An alias row leads from WriteOption back to
 * ParseOption, so the two can recurse. Bad numbers leave as std::runtime_error, while refused
 * options and failing handlers leave as negative codes explained in LastOptionError. The log level
 * also has a path of its own: ParseLogLevelEarly searches the raw words for it and applies it at
 * once.
 */
#include "options/option_parser.h"

#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "options/diag.h"
#include "options/error_text.h"
#include "options/grow_array.h"
#include "options/option_host.h"
#include "options/value_text.h"
#include "runtime/ffapi.h"
#include "runtime/logger.h"

namespace steadify {
namespace {

// Formatting a null pointer with %s is undefined, so a missing text is read and printed as an
// empty one.
const char* Str(const char* s) { return s != nullptr ? s : ""; }

// The first row without a name closes the table even when the span goes on; rows behind it are not
// seen.
bool IsTableEnd(std::span<const TOptionDef> options, std::size_t i) {
  return i >= options.size() || options[i].name == nullptr;
}

}  // namespace

const TOptionDef* FindOption(std::span<const TOptionDef> options, std::string_view name) {
  for (std::size_t i = 0; !IsTableEnd(options, i); ++i) {
    const std::string_view row(options[i].name);
    // The size test comes first, so the character after the row's name is read only if there is
    // one. With a row "c", "c:v" matches at ':' and "codec" fails at 'o'.
    if (name.starts_with(row) && (name.size() == row.size() || name[row.size()] == ':')) return &options[i];
  }
  return nullptr;
}

void ValidateOptionTable(std::span<const TOptionDef> options) {
  for (std::size_t i = 0; !IsTableEnd(options, i); ++i) {
    if (const char* problem = OptionRowProblem(options[i])) {
      std::fprintf(stderr, "option table: row \"%s\": %s\n", options[i].name, problem);
      std::abort();
    }
  }
}

int ReadIntOption(const char* opt, const char* arg) {
  if (auto v = TextToInt(Str(arg))) return *v;
  throw std::runtime_error(FormatText("Expected integer for \"%s\" but found \"%s\"", Str(opt), Str(arg)));
}

std::int64_t ReadInt64Option(const char* opt, const char* arg) {
  if (auto v = TextToInt64(Str(arg))) return *v;
  throw std::runtime_error(FormatText("Expected int64 for \"%s\" but found \"%s\"", Str(opt), Str(arg)));
}

std::int64_t ReadTimeOption(const char* kind, const char* opt, const char* arg) {
  // Unlike the number readers, this one needs the library, whose function pointer is null while
  // nothing is bound.
  if (ff::av_parse_time == nullptr) throw std::runtime_error("FFmpeg libraries not loaded.");
  std::int64_t us = 0;
  // The last argument selects a duration (1) or a date (0). As a duration, "1:30" gives 90000000
  // microseconds.
  if (ff::av_parse_time(&us, Str(arg), std::strcmp(kind, "duration") == 0 ? 1 : 0) < 0)
    throw std::runtime_error(FormatText("Invalid %s specification for \"%s\": \"%s\"", kind, Str(opt), Str(arg)));
  return us;
}

float ReadFloatOption(const char* opt, const char* arg) {
  if (auto v = TextToFloat(Str(arg))) return *v;
  throw std::runtime_error(FormatText("Expected float for \"%s\" but found \"%s\"", Str(opt), Str(arg)));
}

double ReadDoubleOption(const char* opt, const char* arg) {
  if (auto v = TextToDouble(Str(arg))) return *v;
  throw std::runtime_error(FormatText("Expected double for \"%s\" but found \"%s\"", Str(opt), Str(arg)));
}

int WriteOption(OptionHost& host, void* optctx, const TOptionDef& po, const char* opt, const char* arg) {
  void* dst = nullptr;
  // The target is an address in the per-file record or in the host. A handler or alias row with
  // neither flag keeps dst null and is dispatched at the end of the chain below.
  if (po.flags & (ofOffset | ofSpec)) {
    assert(optctx != nullptr && po.u.off != nullptr);
    dst = po.u.off(optctx);
  } else if (po.u.kind == TTargetKind::HostField) {
    dst = po.u.dst_ptr(host);
  }
  TSpecifierValue* sv = nullptr;
  if (po.flags & ofSpec) {
    auto& list = *static_cast<TSpecifierList*>(dst);
    // Every occurrence appends an element, so the list keeps the order in which options were
    // applied, and MatchPerStream can let the last match win. sv points into the list, which must
    // not grow again before the value is stored.
    GrowArray(list, list.size() + 1);
    sv = &list.back();
    // The specifier is everything after the first colon: "b:v:0" gives "v:0", and "b" gives an
    // empty one.
    const char* colon = std::strchr(opt, ':');
    sv->specifier = colon != nullptr ? colon + 1 : "";
  }
  // The first type bit found in this order decides the conversion. Booleans are stored as int, so
  // the "1" or "0" set by ParseOption passes through ReadIntOption like any number.
  const int f = po.flags;
  if (f & ofString) {
    (sv != nullptr ? sv->u.str : *static_cast<std::string*>(dst)) = Str(arg);
  } else if (f & (ofBool | ofInt)) {
    (sv != nullptr ? sv->u.i : *static_cast<int*>(dst)) = ReadIntOption(opt, arg);
  } else if (f & ofInt64) {
    (sv != nullptr ? sv->u.i64 : *static_cast<std::int64_t*>(dst)) = ReadInt64Option(opt, arg);
  } else if (f & ofTime) {
    (sv != nullptr ? sv->u.i64 : *static_cast<std::int64_t*>(dst)) = ReadTimeOption("duration", opt, arg);
  } else if (f & ofFloat) {
    (sv != nullptr ? sv->u.f : *static_cast<float*>(dst)) = ReadFloatOption(opt, arg);
  } else if (f & ofDouble) {
    (sv != nullptr ? sv->u.dbl : *static_cast<double*>(dst)) = ReadDoubleOption(opt, arg);
  } else if (po.u.kind == TTargetKind::Handler || po.u.kind == TTargetKind::Alias) {
    LastOptionError.clear();
    // An alias is looked up in the host's own table, not in the one this row came from.
    // ParseOption's 0 and 1 both count as success here.
    const int r = po.u.kind == TTargetKind::Handler
                      ? po.u.func_arg(host, optctx, opt, arg)
                      : ParseOption(host, optctx, po.u.alias, arg, host.OptionTable());
    if (r < 0) {
      const std::string msg = FormatText("Failed to set value \"%s\" for option \"%s\": %s", Str(arg), Str(opt),
                                         AVErrorText("", r).c_str());
      LibLog(AV_LOG_ERROR, "%s", msg.c_str());
      // When handlers or aliases nest, each level adds its line behind the inner one, so the cause
      // stands first.
      LastOptionError = JoinCrLf(LastOptionError, msg);
      return r;
    }
    // A handler that succeeds may leave a warning there; it explains no
    // later failure.
    LastOptionError.clear();
  }
  return 0;
}

int ParseOption(OptionHost& host, void* optctx, const char* opt, const char* arg,
                std::span<const TOptionDef> options) {
  const TOptionDef* po = FindOption(options, opt);
  // The full name is tried first, so a row whose own name starts with "no" is found as itself.
  // Only then is "nostats" looked up as "stats" and, for a boolean row, given "0". A boolean row
  // replaces any argument the caller passed.
  if (po == nullptr && std::strncmp(opt, "no", 2) == 0) {
    po = FindOption(options, opt + 2);
    if (po != nullptr && (po->flags & ofBool)) arg = "0";
  } else if (po != nullptr && (po->flags & ofBool)) {
    arg = "1";
  }
  // A row named "default" takes the names nothing else matched; WriteOption still receives the
  // original name, so its handler can see which option was meant.
  if (po == nullptr) po = FindOption(options, "default");
  if (po == nullptr) return LibOptionError(FormatText("Unrecognized option \"%s\"", opt), AVERROR(EINVAL));
  if ((po->flags & ofHasArg) && arg == nullptr)
    return LibOptionError(FormatText("Missing argument for option \"%s\"", opt), AVERROR(EINVAL));
  const int r = WriteOption(host, optctx, *po, opt, arg);
  if (r < 0) return r;
  return (po->flags & ofHasArg) ? 1 : 0;
}

int ParseOptionGroup(OptionHost& host, void* optctx, const TOptionGroup& g, const std::string& GroupName,
                     const std::string& FileName, int Flags) {
  LibLog(AV_LOG_DEBUG, "Parsing a group of options: %s.", GroupName.c_str());
  for (const TOption& o : g.opts) {
    // One shared bit is enough: a row with both ofInput and ofOutput passes for either kind of
    // file.
    if (Flags != 0 && (o.opt->flags & Flags) == 0) {
      LibLog(AV_LOG_ERROR,
             "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input option to an output "
             "file or vice versa. Move this option before the file it belongs to.",
             o.key.c_str(), Str(o.opt->help), GroupName.c_str(), FileName.c_str());
      return AVERROR(EINVAL);
    }
    LibLog(AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.", o.key.c_str(), Str(o.opt->help),
           o.val.c_str());
    // The key is passed instead of the row's name because WriteOption reads the stream specifier
    // from it.
    const int r = WriteOption(host, optctx, *o.opt, o.key.c_str(), o.val.c_str());
    if (r < 0) return r;
  }
  LibLog(AV_LOG_DEBUG, "Successfully parsed a group of options.");
  return 0;
}

int LocateOption(std::span<const std::string> argv, std::span<const TOptionDef> options, std::string_view optname) {
  std::size_t i = 0;
  while (i < argv.size()) {
    const std::string& w = argv[i];
    if (w.empty() || w[0] != '-') {
      ++i;
      continue;
    }
    const std::string_view x = std::string_view(w).substr(1);
    const TOptionDef* po = FindOption(options, x);
    if (po == nullptr && x.starts_with("no")) po = FindOption(options, x.substr(2));
    // Comparing with the row's name also finds a word carrying a specifier or a "no" prefix. An
    // option missing from the table is found only by its exact text.
    if ((po == nullptr && x == optname) || (po != nullptr && optname == po->name)) return static_cast<int>(i);
    // The argument is stepped over so that a value looking like an option is not taken for one: if
    // x takes an argument, "-x -v" holds no option v. Unknown options are assumed to take an
    // argument.
    i += (po == nullptr || (po->flags & ofHasArg)) ? 2 : 1;
  }
  return -1;
}

void ParseLogLevelEarly(std::span<const std::string> argv, std::span<const TOptionDef> options) {
  int idx = LocateOption(argv, options, "loglevel");
  ValidateOptionTable(options);
  if (idx < 0) idx = LocateOption(argv, options, "v");
  // As the last word the option has no argument and is passed over here. The result is dropped, so
  // a bad level does not stop the parse at this point.
  if (idx >= 0 && static_cast<std::size_t>(idx) + 1 < argv.size())
    ApplyLogLevelOption(nullptr, "loglevel", argv[static_cast<std::size_t>(idx) + 1].c_str());
}

int ApplyLogLevelOption(void*, const char*, const char* arg) {
  assert(arg != nullptr);
  // Starting from the current settings lets a text that names only flags keep the level, and one
  // that names only a level keep the flags.
  int flags = ff::av_log_get_flags != nullptr ? ff::av_log_get_flags() : 0;
  int level = ff::av_log_get_level != nullptr ? ff::av_log_get_level() : AV_LOG_INFO;
  std::string_view rest(arg);
  // Takes one flag token per round. "repeat+level+debug" first resets the flags and allows
  // repeats, then switches the level prefix on, and stops with "+debug" left for the level part
  // below.
  for (bool first = true;; first = false) {
    const char cmd = (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) ? rest[0] : '\0';
    const std::string_view token = cmd != '\0' ? rest.substr(1) : rest;
    const bool repeat = token.starts_with("repeat");
    if (!repeat && !token.starts_with("level")) break;
    // A first token without '+' or '-' states the flags absolutely.
    if (cmd == '\0' && first) flags = 0;
    if (repeat) {
      // The library flag means skipping repeats, so the sign works the other way round from the
      // "level" token.
      if (cmd == '-') flags |= AV_LOG_SKIP_REPEATED;
      else flags &= ~AV_LOG_SKIP_REPEATED;
      rest = token.substr(6);
    } else {
      if (cmd == '-') flags &= ~AV_LOG_PRINT_LEVEL;
      else flags |= AV_LOG_PRINT_LEVEL;
      rest = token.substr(5);
    }
  }
  if (!rest.empty()) {
    // from_chars accepts a minus sign but no plus, so only the plus is removed; "-8" is still read
    // as a number.
    if (rest[0] == '+') rest.remove_prefix(1);
    bool known = false;
    for (int i = llQuiet; i <= llTrace; ++i) {
      if (rest == LogLevelWord(static_cast<TLogLevel>(i))) {
        level = LogLevelToAV(static_cast<TLogLevel>(i));
        known = true;
        break;
      }
    }
    if (!known) {
      int value = 0;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      // The number must use up the whole text: "32x" is refused although 32 was read. A lone "+"
      // arrives here empty.
      if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) {
        std::string msg = FormatText("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n", arg);
        for (int i = llQuiet; i <= llTrace; ++i)
          msg += FormatText("\"%s\"\r\n", LogLevelWord(static_cast<TLogLevel>(i)));
        return LibOptionError(msg, AVERROR(EINVAL));
      }
      level = value;
    }
  }
  // Both are set only after the whole text was accepted, so a bad level changes neither.
  FFLogger().SetLogFlags(flags);
  FFLogger().SetLogLevel(AVLevelToLogLevel(level));
  return 0;
}

}  // namespace steadify
