/*
 * Formats in two passes: the first only measures, the second writes into a string of that size.
 */
#include "engine/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace steadify {

std::string Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list probe;
  va_copy(probe, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, probe);
  va_end(probe);
  std::string text;
  // A formatting error (negative size) returns an empty string.
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  }
  va_end(args);
  return text;
}

}  // namespace steadify
