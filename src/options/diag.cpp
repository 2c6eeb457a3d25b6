/*
 * Formats messages, passes them to the libraries' log and keeps the text of the latest option
 * error for the calling thread.
 */
#include "options/diag.h"

#include <cstdarg>
#include <cstdio>

#include "options/option_parser.h"
#include "runtime/ffapi.h"

namespace steadify {

std::string FormatTextV(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  // Measuring uses up the argument list, so it runs on a copy and leaves ap for the real pass.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with another null.
  std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
  return text;
}

std::string FormatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = FormatTextV(fmt, ap);
  va_end(ap);
  return text;
}

void LibLog(int level, const char* fmt, ...) {
  if (ff::av_log == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatTextV(fmt, ap);
  va_end(ap);
  // Passed as an argument, so percent signs in the finished text are not read as formats.
  ff::av_log(nullptr, level, "%s\n", text.c_str());
}

int LibOptionError(std::string text, int code) {
  LastOptionError = std::move(text);
  LibLog(AV_LOG_ERROR, "%s", LastOptionError.c_str());
  return code;
}

std::string JoinCrLf(const std::string& first, const std::string& second) {
  return first.empty() ? second : first + "\r\n" + second;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace steadify
