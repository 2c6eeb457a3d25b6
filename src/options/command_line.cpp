/*
 * Splits a command line into words at spaces and tabs outside quotes, and quotes a single word so
 * that splitting gives it back. Backslashes are special only in a run that ends at a quote.
 */
#include "options/option_parser.h"

namespace steadify {

std::vector<std::string> SplitCommandLine(std::string_view src) {
  std::vector<std::string> words;
  const std::size_t n = src.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && (src[i] == ' ' || src[i] == '\t')) ++i;
    if (i == n) break;
    // Pushed even if it stays empty, so a bare pair of quotes yields an empty word.
    std::string word;
    bool quoted = false;
    while (i < n) {
      const char c = src[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (i + run < n && src[i + run] == '\\') ++run;
        if (i + run == n || src[i + run] != '"') {
          word.append(run, '\\');
          i += run;
          continue;
        }
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash, and the quote toggles quoting.
        word.append(run / 2, '\\');
        i += run;
        if (run % 2 == 1) {
          word += '"';
          ++i;
          continue;
        }
        // An even run: the quote that follows acts as a quote.
      }
      if (src[i] == '"') {
        if (quoted && i + 1 < n && src[i + 1] == '"') {
          word += '"';
          i += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      word += c;
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string QuoteWord(std::string_view word) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += c;
    backslashes = 0;
  }
  // Doubled, or the last one would escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace steadify
