// File names in the form the libraries take.
#pragma once

#include <string>
#include <string_view>

namespace steadify {

// Names are UTF-8 on both sides, so both are the identity; they remain the
// single place where the conversion would live. The result is owned by the
// caller (no shared storage).
std::string LibraryFileName(std::string_view FileName);
std::string FileNameFromLibrary(std::string_view Name);

// The image codec (AVCodecID, non-zero) of a file name's extension, compared
// without regard to case, from the table of image-sequence extensions;
// 0 without a '.' or for another extension. Needs no library.
int GuessImageCodec(std::string_view Name);

}  // namespace steadify
