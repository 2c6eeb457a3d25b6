// One JSON object on one line, built field by field (for machine-readable
// results: one line per video).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace steadify::cli {

class JsonObject {
 public:
  void Add(const std::string& key, const std::string& value);
  void Add(const std::string& key, const char* value) { Add(key, std::string(value)); }
  void Add(const std::string& key, double value);
  void Add(const std::string& key, int value);
  void Add(const std::string& key, const std::vector<int>& values);  // an array of numbers
  void Add(const std::string& key, const std::vector<double>& values);
  // An array of strings.
  void Add(const std::string& key, const std::vector<std::string>& values);
  // A file's name as a string, and when it is not valid UTF-8 (a name is
  // any bytes but "/" and NUL) also its bytes, as an array of numbers under
  // key + "_bytes", from which the exact name can be rebuilt.
  void AddFileName(const std::string& key, const std::string& name);
  // "{...}" without a line feed.
  std::string Text() const { return "{" + fields_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string fields_;
};

// `text` as a JSON string literal, quotes included, always valid UTF-8:
// valid UTF-8 passes through; each byte that does not belong to a valid
// UTF-8 character is written as U+FFFD, the replacement character ("\ufffd").
std::string JsonString(const std::string& text);

// Whether `text` is valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace steadify::cli
