/*
 * Parses a file's option string and presets string into its per-file record and keeps the error
 * text that results. ParseOptions sorts the words through FOptions, then applies the global group,
 * the presets and the file's own group in that order, stopping at the first negative code.
 * LastOptionError collects the explanation of the failing option, FLastErrMsg keeps the final
 * text, and FParseDepth decides whether Fail writes the second one too. The dictionary and
 * stream-matching wrappers turn a negative library code into a thrown FFmpegException.
 */
#include "options/option_host.h"

#include <cstdarg>

#include "options/diag.h"
#include "options/error_text.h"
#include "options/ffmpeg_exception.h"
#include "options/option_parser.h"
#include "options/stream_options.h"
#include "runtime/ffapi.h"
#include "runtime/logger.h"

namespace steadify {

int OptionHost::ParseOptions(void* optctx, const std::string& Options, const std::string& Presets,
                             const std::string& GroupName, const std::string& FileName, int Flags) {
  // A text left by an earlier parse on this thread must not reach this file's message.
  LastOptionError.clear();
  // A failure inside explains the failing option; the parse as a whole
  // decides whether it becomes the last error.
  struct ParseScope {
    int& depth;
    explicit ParseScope(int& d) : depth(d) { ++depth; }
    // Lowers the depth also when a conversion error leaves the parse as an exception; otherwise a
    // later Fail outside a parse would not reach the last error.
    ~ParseScope() { --depth; }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;
  } scope(FParseDepth);
  int ret = 0;
  if (Options.empty()) {
    ret = ParsePresets(optctx, Presets, GroupName);
  } else {
    NoteFmt(llInfo, "ParseOptions for %s: %s", GroupName.c_str(), Options.c_str());
    const std::vector<std::string> words = SplitCommandLine(Options);
    const std::span<const TOptionDef> table = OptionTable();
    ParseLogLevelEarly(words, table);
    // The early pass drops the handler's result, so a bad level leaves its message here; it must
    // not precede the explanation of a failure in the sort.
    LastOptionError.clear();
    ret = FOptions.parse_options(optctx, words, table, GroupName, FHaltOnInvalidOption);
    TOptionParseContext& ctx = *FOptions.OptionParseContext();
    // The record is null here, so a global row must not be ofOffset or ofSpec. Flags 0 turns off
    // the input/output check.
    if (ret >= 0 && !ctx.global_opts.opts.empty()) ret = ParseOptionGroup(*this, nullptr, ctx.global_opts, "global", "", 0);
    if (ret >= 0) ret = ParsePresets(optctx, Presets, GroupName);
    if (ret >= 0 && !ctx.file_opts.opts.empty())
      ret = ParseOptionGroup(*this, optctx, ctx.file_opts, GroupName, FileName, Flags);
  }
  if (ret < 0) {
    const std::string text = AVErrorText("", ret);
    Note(llFatal, text);
    if (FHaltOnInvalidOption) RecordFailure(JoinCrLf(LastOptionError, text));
  }
  return FHaltOnInvalidOption ? ret : 0;
}

// Runs opt_default on emptied dictionaries, so what they hold afterwards came from this one
// option. That is copied to the file group and the earlier contents are put back.
int OptionHost::OptDefaultForFile(void*, const char* opt, const char* arg) {
  OwnedDict kept_codec = std::move(FOptions.codec_opts());
  OwnedDict kept_format = std::move(FOptions.format_opts());
  int r = FOptions.opt_default(opt, arg);
  TOptionGroup& file = FOptions.OptionParseContext()->file_opts;
  if (r >= 0 && FOptions.codec_opts().get() != nullptr)
    r = ff::av_dict_copy(file.codec_opts.addr(), FOptions.codec_opts().get(), 0);
  if (r >= 0 && FOptions.format_opts().get() != nullptr)
    r = ff::av_dict_copy(file.format_opts.addr(), FOptions.format_opts().get(), 0);
  // Reached whatever r is, so a refused option loses none of the kept entries; the assignments
  // also free the temporary dictionaries.
  FOptions.codec_opts() = std::move(kept_codec);
  FOptions.format_opts() = std::move(kept_format);
  return r;
}

void OptionHost::Note(TLogLevel level, const std::string& text) { FFLogger().Log(OptionReporter(), level, text); }

void OptionHost::NoteFmt(TLogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FFLogger().LogFmtV(OptionReporter(), level, fmt, ap);
  va_end(ap);
}

void OptionHost::RecordFailure(const std::string& text) { FLastErrMsg = text; }

void OptionHost::ClearLastError() { FLastErrMsg.clear(); }

int OptionHost::Fail(TLogLevel level, int code, const std::string& text) {
  // The parse's explanation of a failing option starts with this text.
  LastOptionError = text;
  if (FParseDepth == 0) RecordFailure(text);
  Note(level, text);
  return code;
}

int OptionHost::FailFmt(TLogLevel level, int code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatTextV(fmt, ap);
  va_end(ap);
  return Fail(level, code, text);
}

void OptionHost::EngineError(const std::string& msg) {
  // Recorded before logging: if the log handler throws from Note, the last error is already in
  // place.
  RecordFailure(msg);
  Note(llFatal, msg);
  throw FFmpegException(msg);
}

void OptionHost::EngineErrorFmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string msg = FormatTextV(fmt, ap);
  va_end(ap);
  EngineError(msg);
}

void OptionHost::DictSet(AVDictionary** dict, const char* key, const char* value, int flags) {
  const int ret = ff::av_dict_set(dict, key, value, flags);
  if (ret < 0) EngineError(AVErrorText(FormatText("Cannot set option %s", key), ret));
}

void OptionHost::DictSetInt(AVDictionary** dict, const char* key, std::int64_t value, int flags) {
  const int ret = ff::av_dict_set_int(dict, key, value, flags);
  if (ret < 0) EngineError(AVErrorText(FormatText("Cannot set option %s", key), ret));
}

void OptionHost::DictCopy(AVDictionary** dst, const AVDictionary* src, int flags) {
  const int ret = ff::av_dict_copy(dst, src, flags);
  if (ret < 0) EngineError(AVErrorText("Cannot copy options", ret));
}

int OptionHost::MatchStreamSpecifier(AVFormatContext* s, AVStream* st, const char* specifier) {
  const int r = check_stream_specifier(s, st, specifier);
  if (r < 0) EngineError(AVErrorText("check_stream_specifier", r));
  return r;
}

const TSpecifierValue* OptionHost::MatchPerStream(const TSpecifierList& list, AVFormatContext* s, AVStream* st) {
  const TSpecifierValue* match = nullptr;
  for (const TSpecifierValue& v : list) {
    // There is no early exit: if elements 0 and 2 match, element 2 is returned, and an invalid
    // specifier behind a match still raises the error. The result points into the list and lasts
    // only as long as that element.
    if (MatchStreamSpecifier(s, st, v.specifier.c_str()) > 0) match = &v;
  }
  return match;
}

}  // namespace steadify
