// The option-holding side of an engine: parses a file's option and presets
// strings into its per-file record and owns what the parse needs.
//
// The engine class derives from OptionHost and supplies its table
// (OptionTable) and its log identity (OptionReporter). Everything here runs
// on the thread that opens the engine's files (the component's set-up calls);
// the engine error may also be raised on the conversion thread.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/ffoptions.h"
#include "options/option_def.h"
#include "runtime/log_sender.h"
#include "runtime/logger.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace steadify {

class OptionHost {
 public:
  OptionHost() = default;
  virtual ~OptionHost() = default;
  OptionHost(const OptionHost&) = delete;
  OptionHost& operator=(const OptionHost&) = delete;

  // The option table this host applies (static data; its rows are bound to
  // this host when applied).
  virtual std::span<const TOptionDef> OptionTable() const = 0;
  // The reporter of this engine's log lines (nullptr: none).
  virtual const LogSender* OptionReporter() const { return nullptr; }

  // Whether an invalid option ends the parse with its code (true) or is
  // logged and the parse reports success (false).
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool halt) { FHaltOnInvalidOption = halt; }

  // Parses one file's strings into optctx (the file's TOptionsContext, already
  // initialised): -loglevel first, then the global group, the presets string,
  // the file's own group. GroupName is "input file" or "output file";
  // FileName the library form of the name; Flags ofInput or ofOutput.
  // Returns 0, or (only with HaltOnInvalidOption) a negative code, with the
  // last error = the failing option's explanation + CRLF + the code's text
  // (or the text alone). A parse that returns 0 leaves the last error as it
  // was. Conversion errors and the engine error propagate as exceptions.
  [[nodiscard]] int ParseOptions(void* optctx, const std::string& Options, const std::string& Presets,
                                 const std::string& GroupName, const std::string& FileName, int Flags);

  // Applies a presets string (name=value lines; CR, LF, CR LF, LF CR and the
  // literal "<CRLF>" end lines). 0, or a negative code when a failure halts.
  [[nodiscard]] int ParsePresets(void* optctx, const std::string& Presets, const std::string& GroupName);

  // Handler of -apre/-vpre/-spre/-fpre: applies the preset file at path arg
  // (UTF-8 or UTF-16 with a byte-order mark, else UTF-8) to the record.
  [[nodiscard]] int ApplyPresetFile(void* o, const char* opt, const char* arg);

  // One preset setting: "acodec", "vcodec", "scodec", "dcodec" (any case) go
  // to the options of the same name in the table; anything else to
  // OptDefaultForFile.
  [[nodiscard]] int ApplyPresetSetting(void* o, const std::string& name, const std::string& value);

  // Library-option routing for a handler that runs after sorting: what
  // opt_default puts into the codec and format dictionaries is added to the
  // file group's dictionaries (replacing the same keys).
  [[nodiscard]] int OptDefaultForFile(void* o, const char* opt, const char* arg);

  // The one failure path of the engine. A failure that is returned: its
  // text becomes the last error, logged at `level` with this engine as
  // reporter, the result is `code` (written `return Fail(...)`). While
  // ParseOptions applies options, the text explains the failing option
  // instead, and becomes part of the last error only if the parse fails.
  // The logging may pass on an exception of the log handler.
  [[nodiscard]] int Fail(TLogLevel level, int code, const std::string& text);
  [[nodiscard]] int FailFmt(TLogLevel level, int code, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  // A failure that is raised, the engine error: its text becomes the last
  // error, logged at llFatal with this engine as reporter, FFmpegException(msg)
  // thrown.
  [[noreturn]] void EngineError(const std::string& msg);
  [[noreturn]] void EngineErrorFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // The log lines of this host (the engine's): text at level with
  // OptionReporter() as reporter. The logging may pass on an exception of
  // the log handler.
  void Note(TLogLevel level, const std::string& text);
  // printf-style formatting, then Note; a line the logger would drop is not
  // formatted.
  void NoteFmt(TLogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // A failure whose lines were logged where it arose (or that has none):
  // its text becomes the last error, nothing is logged. The caller returns
  // or throws what the failure calls for.
  void RecordFailure(const std::string& text);
  // Forgets the last error: the next step starts without one.
  void ClearLastError();

  // Text of the last failure of this engine: written by the thread running
  // the engine's set-up or its conversion (never both at once), read by the
  // caller afterwards.
  const std::string& LastError() const { return FLastErrMsg; }

  // Library dictionary updates of the set-up code (av_dict_set,
  // av_dict_set_int, av_dict_copy). They fail only when the library runs
  // out of memory, which raises the engine error "Cannot set option %s: ..."
  // (DictCopy: "Cannot copy options: ...").
  void DictSet(AVDictionary** dict, const char* key, const char* value, int flags);
  void DictSetInt(AVDictionary** dict, const char* key, std::int64_t value, int flags);
  void DictCopy(AVDictionary** dst, const AVDictionary* src, int flags);

  // check_stream_specifier, raising the engine error (text: AVErrorText with
  // the prefix "check_stream_specifier") when the specifier is invalid.
  // > 0 the stream matches, 0 it does not.
  [[nodiscard]] int MatchStreamSpecifier(AVFormatContext* s, AVStream* st, const char* specifier);

  // The last element of `list` whose specifier matches the stream, or
  // nullptr (the field keeps its default). May raise the engine error.
  const TSpecifierValue* MatchPerStream(const TSpecifierList& list, AVFormatContext* s, AVStream* st);

  // The parser object (dictionaries and parse context of the file being
  // opened): the set-up thread.
  TFFOptions FOptions;

 protected:
  bool FHaltOnInvalidOption = true;

 private:
  // Written only by RecordFailure and ClearLastError.
  std::string FLastErrMsg;
  // Depth of ParseOptions calls running (a handler may parse again).
  int FParseDepth = 0;

  // Applies trimmed name=value lines; the prefixes start the syntax and the
  // refusal messages (empty for a presets string).
  [[nodiscard]] int ApplyPresetLines(void* o, const std::vector<std::string_view>& lines,
                                     const std::string& syntax_prefix, const std::string& invalid_prefix);
};

// Target maker: a field of the host class, e.g.
// EngineField<&TCustomFFmpegOpt::Fcopy_ts>(). The row may be applied only by
// a host of that class.
template <auto Field>
constexpr TOptionDefUnion EngineField() {
  using M = detail::MemberOf<decltype(Field)>;
  using Host = typename M::Class;
  constexpr THostFieldLocator locate = [](OptionHost& host) -> void* {
    assert(dynamic_cast<Host*>(&host) != nullptr);
    return &(static_cast<Host&>(host).*Field);
  };
  return TOptionDefUnion{.dst_ptr = locate, .type = ValueTypeOf<typename M::Value>(), .kind = TTargetKind::HostField};
}

// Target maker: a handler, either a member function of the host class
// (int (Host::*)(void* o, const char* opt, const char* arg), called on the
// host applying the option) or a free function of that signature.
template <auto Fn>
constexpr TOptionDefUnion Handler() {
  constexpr Tfunc_arg call = [](OptionHost& host, void* o, const char* opt, const char* arg) {
    if constexpr (std::is_member_function_pointer_v<decltype(Fn)>) {
      using Host = typename detail::MemberOf<decltype(Fn)>::Class;
      assert(dynamic_cast<Host*>(&host) != nullptr);
      return (static_cast<Host&>(host).*Fn)(o, opt, arg);
    } else {
      (void)host;  // a free function needs no host
      return Fn(o, opt, arg);
    }
  };
  return TOptionDefUnion{.func_arg = call, .kind = TTargetKind::Handler};
}

}  // namespace steadify
