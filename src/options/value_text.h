// Locale-independent conversions of option texts to numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace steadify {

// Leading blanks, an optional sign, then decimal digits or hexadecimal digits
// after "$" or "0x"/"0X"; nothing may follow. nullopt when the text is not
// such a number or the value does not fit the type.
std::optional<int> TextToInt(std::string_view text);
std::optional<std::int64_t> TextToInt64(std::string_view text);

// A decimal number with '.' as separator (whatever the user's locale),
// optional sign and exponent, blanks around it allowed. Infinities, NaN and
// values out of the type's range give nullopt.
std::optional<float> TextToFloat(std::string_view text);
std::optional<double> TextToDouble(std::string_view text);

}  // namespace steadify
