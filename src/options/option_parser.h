// Sorting and applying option words against an option table.
//
// Every function here runs on the parsing thread and works on any table
// (see option_def.h). Diagnostic lines go to the libraries' log with a null
// context (so they reach the logger once the loader installed its callback);
// without the libraries bound they are dropped.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_def.h"

namespace steadify {

// Splits an option string into words: blanks and tabs separate words outside
// double quotes; a run of n backslashes before a double quote gives n/2
// backslashes and, for even n, toggles quoting (odd n: a literal quote);
// inside quotes a doubled quote gives one literal quote and ends the quoted
// run; other backslashes are literal. Bytes >= 0x80 (UTF-8) are copied as
// they are.
std::vector<std::string> SplitCommandLine(std::string_view src);

// One word written so that SplitCommandLine reads it back unchanged: in
// double quotes, with the backslashes before a quote (and before the
// closing quote) doubled and each inner quote escaped. "" for an empty word.
std::string QuoteWord(std::string_view word);

// The first row whose name is a prefix of `name` followed in `name` by the
// end or ':' ("c:v" finds "c"; "filter_complex" does not find "filter").
// nullptr when not found.
const TOptionDef* FindOption(std::span<const TOptionDef> options, std::string_view name);

// Applies one option of `options` by name for host (handlers use it to
// re-route): the "no" prefix for boolean options, "Unrecognized option" /
// "Missing argument" as -22, explained in LastOptionError (diag.h). Returns the write's
// negative code, else 1 for an option with an argument and 0 without. arg
// may be nullptr.
int ParseOption(OptionHost& host, void* optctx, const char* opt, const char* arg,
                std::span<const TOptionDef> options);

// Stores arg into the row's target, calls its handler or applies its alias
// (from host's table), the row being bound to host and optctx. optctx is
// the per-file record, required for ofOffset/ofSpec rows. Conversion
// failures throw std::runtime_error with the texts of the value readers
// below; a failing handler or alias returns its code after "Failed to set
// value ..." was logged and stored in LastOptionError.
int WriteOption(OptionHost& host, void* optctx, const TOptionDef& po, const char* opt, const char* arg);

// Applies a group's occurrences in order for host. With Flags != 0 an
// occurrence whose row has none of the Flags bits fails the group with -22
// (input option in an output string or the other way round). Stops at the
// first failure.
int ParseOptionGroup(OptionHost& host, void* optctx, const TOptionGroup& g, const std::string& GroupName,
                     const std::string& FileName, int Flags);

// Index of the word that is option `optname` ("no" prefix included), or -1.
int LocateOption(std::span<const std::string> argv, std::span<const TOptionDef> options, std::string_view optname);

// Applies -loglevel (or else -v) of the words at once, before sorting.
// Also checks the table (ValidateOptionTable).
void ParseLogLevelEarly(std::span<const std::string> argv, std::span<const TOptionDef> options);

// The -loglevel/-v handler: ["+"|"-"]("repeat"|"level") tokens, then an
// optional "+" and a level name (quiet ... trace) or a decimal number.
// Sets the logger's flags and level; -22 with LastOptionError on a bad level.
int ApplyLogLevelOption(void* optctx, const char* opt, const char* arg);

// Asserts the table's invariants (OptionRowProblem for every row up to the
// closing row): prints the row and its problem and aborts.
void ValidateOptionTable(std::span<const TOptionDef> options);

// The value readers of WriteOption, for handlers that convert the same way.
// Each throws std::runtime_error with the option's message on failure.
int ReadIntOption(const char* opt, const char* arg);              // "Expected integer for ..."
std::int64_t ReadInt64Option(const char* opt, const char* arg);   // "Expected int64 for ..."
// kind is "duration" or "date" (av_parse_time); microseconds.
std::int64_t ReadTimeOption(const char* kind, const char* opt, const char* arg);
float ReadFloatOption(const char* opt, const char* arg);          // "Expected float for ..."
double ReadDoubleOption(const char* opt, const char* arg);        // "Expected double for ..."

}  // namespace steadify
