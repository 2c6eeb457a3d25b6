// printf-style formatting into a std::string.
#pragma once

#include <string>

namespace steadify {

// Any length; thread-safe.
std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace steadify
