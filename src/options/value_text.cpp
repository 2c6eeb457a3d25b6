/*
 * Converts whole texts to numbers without exceptions: each public function picks a type for one of
 * two templates, and any leftover character makes the result empty. Integers are built digit by
 * digit in the unsigned type, while reals are trimmed and passed to std::from_chars.
 */
#include "options/value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace steadify {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of an integer text; nullopt for bad syntax or a value outside T.
template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // The index moves past either sign, but only '-' sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  using U = std::make_unsigned_t<T>;
  // The negative side reaches one further: for a 32-bit int 2147483648 against 2147483647.
  const U limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1 : std::numeric_limits<T>::max();
  // Catches empty text as well as a lone "-", "$" or "0x".
  if (i == text.size()) return std::nullopt;
  U value = 0;
  for (; i < text.size(); ++i) {
    const int d = base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    // Tested before multiplying, so value cannot wrap. For "2147483648" as int, value is 214748364
    // and the bound is (2147483647 - 8) / 10 = 214748363, so it is refused; with a minus sign the
    // bound is 214748364 and it passes.
    if (value > (limit - static_cast<U>(d)) / static_cast<U>(base)) return std::nullopt;
    value = value * static_cast<U>(base) + static_cast<U>(d);
  }
  if (!negative) return static_cast<T>(value);
  // Two's complement: -limit is representable for the most negative value.
  return static_cast<T>(U{0} - value);
}

template <class T>
std::optional<T> ParseReal(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // from_chars takes no leading plus, so it is removed here; the second sign test keeps "+-5" from
  // being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops quietly at "1.5x" and accepts "inf" and "nan", hence the end and finiteness
  // tests.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> TextToInt(std::string_view text) { return ParseInteger<int>(text); }
std::optional<std::int64_t> TextToInt64(std::string_view text) { return ParseInteger<std::int64_t>(text); }
std::optional<float> TextToFloat(std::string_view text) { return ParseReal<float>(text); }
std::optional<double> TextToDouble(std::string_view text) { return ParseReal<double>(text); }

}  // namespace steadify
