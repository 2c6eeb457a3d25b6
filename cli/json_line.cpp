#include "json_line.h"

#include <cmath>
#include <cstdio>

namespace steadify::cli {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonObject::Key(const std::string& key) {
  if (!fields_.empty()) fields_ += ", ";
  fields_ += JsonString(key) + ": ";
}

void JsonObject::Add(const std::string& key, const std::string& value) {
  Key(key);
  fields_ += JsonString(value);
}

namespace {

std::string NumberText(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

void JsonObject::Add(const std::string& key, double value) {
  Key(key);
  fields_ += NumberText(value);
}

void JsonObject::Add(const std::string& key, const std::vector<double>& values) {
  Key(key);
  fields_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) fields_ += ", ";
    fields_ += NumberText(values[i]);
  }
  fields_ += ']';
}

void JsonObject::Add(const std::string& key, int value) {
  Key(key);
  fields_ += std::to_string(value);
}

void JsonObject::Add(const std::string& key, const std::vector<int>& values) {
  Key(key);
  fields_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) fields_ += ", ";
    fields_ += std::to_string(values[i]);
  }
  fields_ += ']';
}

void JsonObject::Add(const std::string& key, const std::vector<std::string>& values) {
  Key(key);
  fields_ += '[';
  for (size_t i = 0; i < values.size(); ++i) fields_ += (i == 0 ? "" : ", ") + JsonString(values[i]);
  fields_ += ']';
}

}  // namespace steadify::cli
