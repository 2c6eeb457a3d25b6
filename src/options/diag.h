// Message formatting and the libraries' log for the option layer (internal).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace steadify {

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
