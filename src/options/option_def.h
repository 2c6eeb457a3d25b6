// The option vocabulary's data types: flag bits, table rows, occurrences,
// groups and specifier lists.
//
// Contract for option tables
// - A table is static data: a constant array of TOptionDef, passed as
//   std::span<const TOptionDef>. It may end with a closing row whose name is
//   nullptr; the parser stops at the first such row or at the end of the
//   span, whichever comes first. Rows name no object: a row's target is
//   bound to the host (the engine) and to the per-file record that apply
//   the option, at the moment it is applied (WriteOption). Listing a table
//   needs no host.
// - Every row's target is made with one of the makers (FileField and Alias
//   below, EngineField and Handler in options/option_host.h). The makers
//   record the C++ type of the target, so a row's kind bits can be checked
//   against the field it writes: OptionRowProblem at compile time
//   (static_assert over a table) and ValidateOptionTable before each parse.
//
// Where values land
// - Global options (no ofOffset/ofSpec): a field of the host, u.dst_ptr.
// - Per-file options (ofOffset/ofSpec): a member of the per-file record
//   (TOptionsContext, defined by the engine), located by u.off. Any class
//   layout works; nothing relies on offsetof.
// - Handlers (u.func_arg): called with the host, the per-file record
//   (nullptr for the global group), the option name as written and the
//   argument.
// - Aliases (u.alias): the argument is applied as the named option of the
//   host's table, as a handler that re-routes would.
//
// Value types by kind bit (first that applies, in this order):
//   ofString -> std::string        ofBool, ofInt -> int
//   ofInt64, ofTime -> std::int64_t (ofTime: microseconds)
//   ofFloat -> float               ofDouble -> double
//   ofSpec   -> TSpecifierList; the element's slot named by the kind bit
//              (str, i, i64, f, dbl) receives the value.
// Strings are std::string: each target owns its copy, released with the
// engine or the record that holds it. An empty string means "not given".
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "options/owned_dict.h"

namespace steadify {

// Flag bits of TOptionDef::flags (0x40 is not used).
inline constexpr int ofHasArg = 0x1;      // the next word is the argument
inline constexpr int ofBool = 0x2;        // int 0/1; "1" without ofHasArg, "0" with "no" prefix
inline constexpr int ofExpert = 0x4;
inline constexpr int ofString = 0x8;
inline constexpr int ofVideo = 0x10;
inline constexpr int ofAudio = 0x20;
inline constexpr int ofInt = 0x80;
inline constexpr int ofFloat = 0x100;
inline constexpr int ofSubtitle = 0x200;
inline constexpr int ofInt64 = 0x400;
inline constexpr int ofExit = 0x800;      // informational: only its handler runs
inline constexpr int ofData = 0x1000;
inline constexpr int ofPerFile = 0x2000;  // sorted into the per-file group
inline constexpr int ofOffset = 0x4000;   // value lives in the per-file record
inline constexpr int ofSpec = 0x8000;     // value appended to a specifier list
inline constexpr int ofTime = 0x10000;    // duration, microseconds
inline constexpr int ofDouble = 0x20000;
inline constexpr int ofInput = 0x40000;   // allowed in an input file's string
inline constexpr int ofOutput = 0x80000;  // allowed in an output file's string

// Whether an option with these flags belongs to a file's group (its option
// string and record) rather than to the whole engine.
constexpr bool IsPerFileOption(int flags) { return (flags & (ofPerFile | ofOffset | ofSpec)) != 0; }

class OptionHost;

// Handler of an option, bound to the host that applies it: o is the
// per-file record (TOptionsContext*, nullptr for the global group), opt the
// name as written without the dash (with any ":specifier"), arg the
// argument. Returns >= 0 on success or a negative error code, explained
// through OptionHost::Fail. Called on the parsing thread; may
// throw (conversion errors, the engine error).
using Tfunc_arg = int (*)(OptionHost& host, void* o, const char* opt, const char* arg);

// Locates a field of the host applying the option.
using THostFieldLocator = void* (*)(OptionHost& host);
// Locates a member inside a per-file record.
using TFieldLocator = void* (*)(void* record);

// The C++ type of a row's target, recorded by the makers.
enum class TValueType : std::uint8_t { None, Int, Int64, Float, Double, String, SpecList };

// One value of a specifier list. The slot used is the one named by the
// row's kind bit; the others stay zero.
struct TSpecifierValue {
  std::string specifier;  // text after the first ':' of the written name, "" without one
  struct {
    std::string str;
    int i = 0;
    std::int64_t i64 = 0;
    float f = 0;
    double dbl = 0;
  } u;
};

// Each occurrence appends one element, in the order applied; readers take
// the last element whose specifier matches a stream (OptionHost::MatchPerStream).
using TSpecifierList = std::vector<TSpecifierValue>;

template <class T>
constexpr TValueType ValueTypeOf() {
  if constexpr (std::is_same_v<T, int>) return TValueType::Int;
  else if constexpr (std::is_same_v<T, std::int64_t>) return TValueType::Int64;
  else if constexpr (std::is_same_v<T, float>) return TValueType::Float;
  else if constexpr (std::is_same_v<T, double>) return TValueType::Double;
  else if constexpr (std::is_same_v<T, std::string>) return TValueType::String;
  else if constexpr (std::is_same_v<T, TSpecifierList>) return TValueType::SpecList;
  else static_assert(sizeof(T) == 0, "option targets are int, int64_t, float, double, "
                                     "std::string or TSpecifierList");
}

// The type a row's kind bits write, in the order WriteOption tests them.
constexpr TValueType KindType(int flags) {
  if (flags & ofString) return TValueType::String;
  if (flags & (ofBool | ofInt)) return TValueType::Int;
  if (flags & (ofInt64 | ofTime)) return TValueType::Int64;
  if (flags & ofFloat) return TValueType::Float;
  if (flags & ofDouble) return TValueType::Double;
  return TValueType::None;
}

// Which member of TOptionDefUnion a row's target is.
enum class TTargetKind : std::uint8_t { None, HostField, Handler, FileField, Alias };

// The target of a row: the member named by `kind` is set, the others are
// empty.
struct TOptionDefUnion {
  THostFieldLocator dst_ptr = nullptr;  // field of the host
  Tfunc_arg func_arg = nullptr;         // handler
  TFieldLocator off = nullptr;          // per-file record member
  const char* alias = nullptr;          // another option of the same table
  TValueType type = TValueType::None;   // type of dst_ptr's or off's target
  TTargetKind kind = TTargetKind::None;
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Value = T;
};
}  // namespace detail

// Target maker: a member of the per-file record, e.g.
// FileField<&TOptionsContext::start_time>().
template <auto Member>
constexpr TOptionDefUnion FileField() {
  using M = detail::MemberOf<decltype(Member)>;
  return TOptionDefUnion{
      .off = [](void* record) -> void* { return &(static_cast<typename M::Class*>(record)->*Member); },
      .type = ValueTypeOf<typename M::Value>(),
      .kind = TTargetKind::FileField};
}

// Target maker: an alias, e.g. Alias("filter:v") for -vf.
constexpr TOptionDefUnion Alias(const char* name) {
  return TOptionDefUnion{.alias = name, .kind = TTargetKind::Alias};
}

// One row of an option table.
struct TOptionDef {
  const char* name = nullptr;  // without the leading dash; nullptr closes a table
  int flags = 0;
  TOptionDefUnion u;
  const char* help = nullptr;     // also used in messages
  const char* argname = nullptr;  // may be nullptr
};

// What is wrong with a row, or nullptr: an ofPerFile row without ofInput or
// ofOutput, a row without a target, a target whose kind or type does not
// match the row's kind bits.
constexpr const char* OptionRowProblem(const TOptionDef& row) {
  const int f = row.flags;
  const TOptionDefUnion& u = row.u;
  if ((f & ofPerFile) && !(f & (ofInput | ofOutput))) return "ofPerFile without ofInput or ofOutput";
  if (u.kind == TTargetKind::None) return "a row needs a target";
  const TValueType kind = KindType(f);
  if (f & ofSpec) {
    if (kind == TValueType::None) return "ofSpec without a value kind";
    if (u.kind != TTargetKind::FileField || u.type != TValueType::SpecList)
      return "ofSpec target is not a TSpecifierList member of the record";
  } else if (f & ofOffset) {
    if (u.kind != TTargetKind::FileField || u.type != kind) return "record member does not match the kind bits";
  } else if (kind != TValueType::None) {
    if (u.kind != TTargetKind::HostField || u.type != kind) return "engine field does not match the kind bits";
  } else if (u.kind != TTargetKind::Handler && u.kind != TTargetKind::Alias) {
    return "a row without a value kind needs a handler or an alias";
  }
  return nullptr;
}

// One occurrence found while sorting. Owns its texts.
struct TOption {
  const TOptionDef* opt = nullptr;  // the table row
  std::string key;                  // the name as written, without the dash
  std::string val;                  // the argument, or "1" / "0"
};

// The occurrences of one group and the library options collected for it.
// The dictionaries are owned here and freed with the group
// (TFFOptions::uninit_parse_context or destruction).
struct TOptionGroup {
  std::vector<TOption> opts;  // nb_opts is opts.size()
  OwnedDict codec_opts;
  OwnedDict format_opts;
  OwnedDict resample_opts;
  OwnedDict sws_dict;
  OwnedDict swr_opts;

  int nb_opts() const { return static_cast<int>(opts.size()); }
};

struct TOptionParseContext {
  TOptionGroup global_opts;  // its dictionaries are never filled
  TOptionGroup file_opts;
};

}  // namespace steadify
