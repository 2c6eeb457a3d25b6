/*
 * Turns preset text, from a string or a file, into name=value settings and applies them in order.
 * ParsePresets and ApplyPresetFile reduce their text to lines ending in LF; ApplyPresetLines
 * splits each line and passes it to ApplyPresetSetting, which goes to the option table through
 * ParseOption or to OptDefaultForFile. The lines are views into a string held by the calling
 * method, so that string must outlive the call and stay unchanged. FHaltOnInvalidOption decides
 * whether a refused setting ends the run or is only logged.
 */
#include <cassert>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "options/diag.h"
#include "options/option_host.h"
#include "options/option_parser.h"
#include "runtime/logger.h"

namespace steadify {
namespace {

// Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would be
// trimmed as blanks.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Every line break becomes `sep`: CR LF, and LF CR when `pairs_either_way`,
// count as one break; a lone CR or LF is one too.
std::string NormalizeBreaks(std::string_view text, bool pairs_either_way, std::string_view sep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    out += sep;
    if (i + 1 < text.size() &&
        ((c == '\r' && text[i + 1] == '\n') || (pairs_either_way && c == '\n' && text[i + 1] == '\r')))
      ++i;
  }
  return out;
}

std::vector<std::string_view> SplitAtLF(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    // Without an LF, substr takes all that is left and the loop ends. A closing LF adds no empty
    // line: "a\n" gives just "a".
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which Utf16ToUtf8 ensures. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 without its byte-order mark to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  auto unit = [&](std::size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  std::string out;
  // Stepping by whole units leaves out an odd last byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A joined pair is at least 0x10000, so a value still in this range had no partner.
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

// The whole preset file as UTF-8: a byte-order mark selects UTF-8 or UTF-16,
// anything else is taken as UTF-8.
std::string ReadPresetFile(const std::string& path) {
  // Opening a FIFO would wait for a writer out of any watchdog's reach.
  std::error_code ec;
  std::ifstream in;
  // Opening at the end makes tellg return the size. For a FIFO the stream stays closed, tellg
  // gives -1, and the throw below is reached. An empty file has size 0 and gives empty text.
  if (!std::filesystem::is_fifo(path, ec)) in.open(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size < 0 || !in.seekg(0) || !in.read(bytes.data(), size))
    throw std::runtime_error(FormatText("Cannot open file \"%s\".", path.c_str()));
  std::string_view view(bytes);
  // The mark is cut off, as it would otherwise become part of the first line's name.
  if (view.starts_with("\xEF\xBB\xBF")) return std::string(view.substr(3));
  if (view.starts_with("\xFF\xFE")) return Utf16ToUtf8(view.substr(2), false);
  if (view.starts_with("\xFE\xFF")) return Utf16ToUtf8(view.substr(2), true);
  return bytes;
}

}  // namespace

int OptionHost::ApplyPresetLines(void* o, const std::vector<std::string_view>& lines,
                                 const std::string& syntax_prefix, const std::string& invalid_prefix) {
  for (const std::string_view raw : lines) {
    const std::string line(Trim(raw));
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits: "x264-params=ref=4" gives the value "ref=4". Blanks beside the
    // '=' stay in the name or value, since only the whole line was trimmed.
    const std::size_t eq = line.find('=');
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name.empty() || value.empty()) {
      const std::string msg = syntax_prefix + FormatText("Invalid syntax: \"%s\"", line.c_str());
      Note(llError, msg);
      if (FHaltOnInvalidOption) {
        LastOptionError = msg;
        return AVERROR(EINVAL);
      }
    }
    NoteFmt(llDebug, "Applying preset %s with argument %s.\n", name.c_str(), value.c_str());
    // Whatever is joined to the refusal message below must come from this setting and not from an
    // earlier line.
    LastOptionError.clear();
    const int r = ApplyPresetSetting(o, name, value);
    if (r < 0) {
      const std::string msg =
          invalid_prefix + FormatText("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", line.c_str(),
                                      name.c_str(), value.c_str());
      Note(llError, msg);
      if (FHaltOnInvalidOption) {
        LastOptionError = JoinCrLf(LastOptionError, msg);
        return r;
      }
    }
  }
  return 0;
}

int OptionHost::ParsePresets(void* optctx, const std::string& Presets, const std::string& GroupName) {
  if (Presets.empty()) return 0;
  NoteFmt(llInfo, "ParsePresets for %s:%s%s", GroupName.c_str(), "\r\n",
          NormalizeBreaks(Presets, true, "\r\n").c_str());
  std::string text = NormalizeBreaks(Trim(Presets), true, "\n");
  static constexpr std::string_view kMarker = "<CRLF>";
  // The search resumes just behind the LF put in, so "a=1<CRLF>b=2" becomes two lines and adjacent
  // markers are found too.
  for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 1))
    text.replace(at, kMarker.size(), "\n");
  return ApplyPresetLines(optctx, SplitAtLF(text), "", "");
}

int OptionHost::ApplyPresetFile(void* o, const char* opt, const char* arg) {
  // strchr also finds the terminating zero, so an empty opt has to be ruled out separately.
  assert(opt != nullptr && std::strchr("afsv", opt[0]) != nullptr && opt[0] != '\0');
  const std::string path = arg != nullptr ? arg : "";
  std::error_code ec;
  // With an error_code these checks do not throw; a path that cannot be examined counts as not
  // found.
  if (path.empty() || !std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) {
    return Fail(llError, AVERROR(EINVAL), FormatText("Preset file \"%s\" not found", path.c_str()));
  }
  // LF CR counts as two breaks here, which only adds an empty line that ApplyPresetLines skips.
  const std::string text = NormalizeBreaks(ReadPresetFile(path), false, "\n");
  NoteFmt(llInfo, "Parse preset file: %s", path.c_str());
  return ApplyPresetLines(o, SplitAtLF(text), path + ": ",
                          std::filesystem::path(path).filename().string() + ": ");
}

int OptionHost::ApplyPresetSetting(void* o, const std::string& name, const std::string& value) {
  for (const char* key : {"acodec", "vcodec", "scodec", "dcodec"}) {
    // The lower-case key is passed on because FindOption compares case-sensitively: "VCodec" is
    // applied as "vcodec".
    if (EqualsIgnoreCase(name, key)) return ParseOption(*this, o, key, value.c_str(), OptionTable());
  }
  return OptDefaultForFile(o, name.c_str(), value.c_str());
}

}  // namespace steadify
