/*
 * Builds a JSON object as text by appending each field to one growing string, and quotes strings
 * so that the result stays valid UTF-8 whatever bytes come in. The Add overloads first let Key
 * write the separator and the quoted key and then append the value, so Key has to come first.
 * Checking and quoting share one character scanner, so they agree on which bytes are valid.
 */
#include "json_line.h"

#include <cmath>
#include <cstdio>

namespace steadify::cli {
namespace {

// The length of the valid UTF-8 character that starts at `at` (a byte past
// ASCII), or 0 when none does.
size_t Utf8CharLength(std::string_view text, size_t at) {
  // Reading past the end gives 0, which lies below every allowed continuation range, so a
  // character cut off by the end of the text is rejected without a separate bounds check.
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const unsigned lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80;  // the range of the second byte
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 would only start overlong forms, and
    // 0xF5 and up would lie past U+10FFFF.
    return 0;
  }
  // E0 80 80 fails here, for example, because 0x80 is below the low bound of 0xA0 set for that
  // lead.
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (const size_t length = Utf8CharLength(text, at); length > 0) {
      at += length;
    } else {
      return false;
    }
  }
  return true;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const size_t length = Utf8CharLength(text, at);
      if (length == 0) {
        // Only this byte is replaced and the scan resumes at the next one, so a cut-off E2 82
        // gives two replacement characters.
        out += "\\ufffd";
        continue;
      }
      out.append(text, at, length);
      // The loop's own ++at steps over the last byte of the character.
      at += length - 1;
      continue;
    }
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
  // JSON has no literal for NaN or infinity.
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

void JsonObject::AddFileName(const std::string& key, const std::string& name) {
  Add(key, name);
  if (IsValidUtf8(name)) return;
  std::vector<int> bytes;
  // Going through unsigned char makes byte 0xFF the number 255, not -1 where char is signed.
  for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
  Add(key + "_bytes", bytes);
}

void JsonObject::Add(const std::string& key, const std::vector<std::string>& values) {
  Key(key);
  fields_ += '[';
  for (size_t i = 0; i < values.size(); ++i) fields_ += (i == 0 ? "" : ", ") + JsonString(values[i]);
  fields_ += ']';
}

}  // namespace steadify::cli
