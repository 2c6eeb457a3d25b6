// Texts of error codes (negative C-runtime numbers and the libraries' codes).
#pragma once

#include <string>
#include <string_view>

namespace steadify {

// The description of `Code`: the fixed texts of the negated C-runtime error
// numbers (keyed by their symbolic E* names), the libraries' own codes
// through av_strerror, otherwise "Error number %d occurred". With a
// non-empty Prefix the result is Prefix + ": " + the description.
// Thread-safe.
std::string AVErrorText(std::string_view Prefix, int Code);

}  // namespace steadify
