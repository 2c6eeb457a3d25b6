// Temporary: bodies follow.
#include <cstdarg>

#include "options/error_text.h"
#include "options/ffmpeg_exception.h"
#include "options/file_names.h"
#include "options/option_host.h"
#include "options/option_parser.h"
#include "options/stream_options.h"
#include "options/value_text.h"

namespace steadify {

// These four bodies are empty, so they may be called in any order and any number of times.
void TFFOptions::init_opts() {}
void TFFOptions::uninit_opts() {}
void TFFOptions::init_parse_context() {}
void TFFOptions::uninit_parse_context() {}
// No argument is read, so an empty argument list and a full one give the same negative result.
int TFFOptions::parse_options(void*, std::span<const std::string>, std::span<const TOptionDef>, const std::string&, bool) { return -22; }
int TFFOptions::opt_default(const char*, const char*) { return -22; }
int TFFOptions::FetchSwsFlags() { return 0; }

// The vector is empty whatever the text, so a loop over it runs zero times.
std::vector<std::string> SplitCommandLine(std::string_view) { return {}; }
// Null for every name: test the result before dereferencing it.
const TOptionDef* FindOption(std::span<const TOptionDef>, std::string_view) { return nullptr; }
int ParseOption(void*, const char*, const char*, std::span<const TOptionDef>) { return -22; }
int WriteOption(void*, const TOptionDef&, const char*, const char*) { return -22; }
int ParseOptionGroup(void*, const TOptionGroup&, const std::string&, const std::string&, int) { return -22; }
// -1 is not an index; cast to an unsigned type it would become a huge one.
int LocateOption(std::span<const std::string>, std::span<const TOptionDef>, std::string_view) { return -1; }
void ParseLogLevelEarly(std::span<const std::string>, std::span<const TOptionDef>) {}
int ApplyLogLevelOption(void*, const char*, const char*) { return -22; }
void ValidateOptionTable(std::span<const TOptionDef>) {}
// The readers down to ReadDoubleOption do not look at their text and do not throw: "7" and "abc"
// both give 0.
int ReadIntOption(const char*, const char*) { return 0; }
std::int64_t ReadInt64Option(const char*, const char*) { return 0; }
std::int64_t ReadTimeOption(const char*, const char*, const char*) { return 0; }
float ReadFloatOption(const char*, const char*) { return 0; }
double ReadDoubleOption(const char*, const char*) { return 0; }

// Here {} is an optional without a value, not a zero, so has_value() is false and value() would
// throw.
std::optional<int> TextToInt(std::string_view) { return {}; }
std::optional<std::int64_t> TextToInt64(std::string_view) { return {}; }
std::optional<float> TextToFloat(std::string_view) { return {}; }
std::optional<double> TextToDouble(std::string_view) { return {}; }

int OptionHost::ParseOptions(void*, const std::string&, const std::string&, const std::string&, const std::string&, int) { return -22; }
int OptionHost::ParsePresets(void*, const std::string&, const std::string&) { return -22; }
int OptionHost::ApplyPresetFile(void*, const char*, const char*) { return -22; }
int OptionHost::ApplyPresetSetting(void*, const std::string&, const std::string&) { return -22; }
int OptionHost::OptDefaultForFile(void*, const char*, const char*) { return -22; }
// The message is stored before the throw, so it can still be read from FLastErrMsg once the
// exception has been caught.
void OptionHost::EngineError(const std::string& msg) { FLastErrMsg = msg; throw FFmpegException(msg); }
// Control does not come back to the caller, because EngineError throws.
void OptionHost::EngineErrorFmt(const char* fmt, ...) { EngineError(fmt); }
int OptionHost::MatchStreamSpecifier(AVFormatContext*, AVStream*, const char*) { return 0; }
// Null whatever the list holds, so callers need a path for no match.
const TSpecifierValue* OptionHost::MatchPerStream(const TSpecifierList&, AVFormatContext*, AVStream*) { return nullptr; }

std::string AVErrorText(std::string_view, int) { return {}; }
int check_stream_specifier(AVFormatContext*, AVStream*, const char*) { return 0; }
OwnedDict FilterCodecOptions(const AVDictionary*, AVCodecID, AVFormatContext*, AVStream*, const AVCodec*) { return {}; }
DictArray StreamInfoOptions(AVFormatContext*, const AVDictionary*) { return {}; }
double DisplayRotation(const AVStream*) { return 0; }
// The view is copied into a new string, so the result stays valid after the caller's buffer is
// gone.
std::string LibraryFileName(std::string_view n) { return std::string(n); }
std::string FileNameFromLibrary(std::string_view n) { return std::string(n); }
int GuessImageCodec(std::string_view) { return 0; }

}  // namespace steadify
