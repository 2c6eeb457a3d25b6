/*
 * Translates log levels between the TLogLevel ordinals, their names and the libraries' numbers,
 * which are spaced 8 apart. One table indexed by ordinal serves both the names and the parser.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>

#include "runtime/logger.h"

namespace steadify {

namespace {

struct LevelRow {
  const char* name;  // in lines
  const char* word;  // accepted by OptLogLevel
};

// The rows must stay in TLogLevel order, as the ordinal is the index. SameWord lowers only its
// text argument, so the words must be lower case.
constexpr LevelRow kLevels[] = {
    {"Quiet", "quiet"}, {"Panic", "panic"},     {"Fatal", "fatal"},
    {"Error", "error"}, {"Warning", "warning"}, {"Info", "info"},
    {"Verbose", "verbose"}, {"Debug", "debug"}, {"Trace", "trace"},
};

bool SameWord(std::string_view text, const char* word) {
  const std::string_view w(word);
  return text.size() == w.size() &&
         std::equal(text.begin(), text.end(), w.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

TLogLevel AVLevelToLogLevel(int av_level) {
  // 20 / 8 + 1 gives 3, llError; 100 gives 13 and is clamped to llTrace.
  const int ordinal = std::clamp(av_level / 8 + 1, static_cast<int>(llQuiet), static_cast<int>(llTrace));
  return static_cast<TLogLevel>(ordinal);
}

const char* LogLevelName(TLogLevel level) {
  return level <= llTrace ? kLevels[level].name : "";
}

const char* LogLevelWord(TLogLevel level) {
  return level <= llTrace ? kLevels[level].word : "";
}

int ParseAVLogLevel(std::string_view text) {
  for (int i = llQuiet; i <= llTrace; ++i) {
    if (SameWord(text, kLevels[i].word)) return LogLevelToAV(static_cast<TLogLevel>(i));
  }
  std::string_view digits = text;
  // from_chars rejects a leading plus sign, so it is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters ("16x") and values too large for int are refused too.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

}  // namespace steadify
