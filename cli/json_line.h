// One JSON object on one line, built field by field (for machine-readable
// results: one line per video).
#pragma once

#include <string>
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
  // "{...}" without a line feed.
  std::string Text() const { return "{" + fields_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string fields_;
};

// `text` as a JSON string literal, quotes included (UTF-8 passes through).
std::string JsonString(const std::string& text);

}  // namespace steadify::cli
