// Where the program lives.
#pragma once

#include <string>

namespace steadify {

// The folder of the running executable with a trailing "/", read once from
// /proc/self/exe. Empty if that link cannot be read.
const std::string& AppPath();

}  // namespace steadify
