// Message formatting and the libraries' log for the option layer (internal).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace steadify {

// The explanation of the option failure of the running parse, kept by this
// layer: the failing handler's text (OptionHost::Fail), then the parser's
// "Failed to set value ..." and a preset line's text, each on its own line.
// ParseOptions clears it and, when the parse fails, makes it the start of
// the engine's last error. One per thread, so engines parsing on different
// threads never see each other's text.
inline thread_local std::string LastOptionError;

// printf-style formatting into a std::string.
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// A diagnostic line through the libraries' log with a null context (level
// in the libraries' numbers: AV_LOG_ERROR ...); dropped while avutil is not
// bound.
void LibLog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// An option error: LastOptionError := text, logged at error level through the
// libraries' log; returns code.
int LibOptionError(std::string text, int code);

// `first`, CR LF and `second`; `second` alone when `first` is empty.
std::string JoinCrLf(const std::string& first, const std::string& second);

// ASCII comparison without regard to case (independent of the locale).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace steadify
