/*
 * Finds the local paths a URL reaches by asking the library which protocol would open it, then
 * answers questions about those paths with stat, so two spellings or links of one file compare
 * equal. LocalFilePath handles a direct file URL, while LocalFilePaths unwraps nested and joined
 * ones through CollectLocalPaths. Names that stand for an image sequence go through
 * PatternExpression, whose regular expression is matched against base names. Nothing is cached: an
 * answer describes the file system at the moment of the call.
 */
#include "engine/files/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <system_error>

#include "runtime/ffapi.h"

namespace steadify {
namespace {

namespace fs = std::filesystem;

// Protocols that only pass their inner URL on ("cache:URL", "crypto+URL").
constexpr std::string_view kWrappers[] = {"cache", "async", "crypto"};
// Deep enough for any sensible nesting, bounded for a hostile one.
constexpr int kMaxNesting = 8;

// Appends to paths while recursing into inner URLs. "cache:concat:a|b" loses "cache:" at depth 0
// and is split at depth 1, and a and b are added at depth 2.
void CollectLocalPaths(std::string_view url, int depth, std::vector<fs::path>& paths) {
  if (url.empty() || depth > kMaxNesting) return;
  const std::string text(url);
  const char* found = ff::avio_find_protocol_name(text.c_str());
  if (found == nullptr) return;
  const std::string_view protocol = found;
  if (protocol == "file") {
    if (url.starts_with("file:")) url.remove_prefix(5);
    if (!url.empty()) paths.emplace_back(url);
    return;
  }
  if (protocol == "concat" && url.starts_with("concat:")) {
    url.remove_prefix(7);
    // Handles the parts that end in a bar; the last part has none and is left to the call after
    // the loop. Empty parts add nothing.
    for (size_t bar; (bar = url.find('|')) != std::string_view::npos; url.remove_prefix(bar + 1)) {
      CollectLocalPaths(url.substr(0, bar), depth + 1, paths);
    }
    CollectLocalPaths(url, depth + 1, paths);
    return;
  }
  for (std::string_view wrapper : kWrappers) {
    // The size test comes first because the separator is read at url[wrapper.size()], which must
    // lie inside the view.
    if (protocol != wrapper || url.size() <= wrapper.size() || !url.starts_with(wrapper)) continue;
    const char separator = url[wrapper.size()];
    if (separator == ':' || separator == '+') CollectLocalPaths(url.substr(wrapper.size() + 1), depth + 1, paths);
    return;
  }
}

// Follows symbolic links. On failure errno is left as stat set it, and CheckWritableLocalFile
// reads it from there.
bool Identity(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder a name lives in ("." for a bare name).
fs::path Folder(const fs::path& name) { return name.has_parent_path() ? name.parent_path() : fs::path("."); }

bool SameFolder(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return Identity(Folder(a), sa) && Identity(Folder(b), sb) && SameIdentity(sa, sb);
}

// The base name of a number pattern as a regular expression: "%%" is a
// percent sign, "%d" and "%0Nd"/"%Nd" stand for a number.
std::optional<std::regex> PatternExpression(const std::string& base) {
  // "img%03d.png" becomes "img[0-9]+\.png". The width is not enforced, so "img7.png" matches as
  // well.
  std::string expr;
  bool number = false;
  for (size_t i = 0; i < base.size(); ++i) {
    const char c = base[i];
    if (c == '%') {
      if (i + 1 < base.size() && base[i + 1] == '%') {
        expr += '%';
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < base.size() && base[j] >= '0' && base[j] <= '9') ++j;
      if (j < base.size() && base[j] == 'd') {
        expr += "[0-9]+";
        number = true;
        i = j;
        continue;
      }
    }
    // Characters special to a regular expression are escaped to match themselves. A '%' that
    // starts no number also arrives here and stays literal.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) expr += '\\';
    expr += c;
  }
  // A name such as "100%%.png" has an escaped percent sign but no number, so it is no pattern.
  if (!number) return std::nullopt;
  try {
    return std::regex(expr, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<fs::path> LocalFilePath(const char* url) {
  if (url == nullptr || *url == '\0') return std::nullopt;
  const char* protocol = ff::avio_find_protocol_name(url);
  if (protocol == nullptr || std::string_view(protocol) != "file") return std::nullopt;
  std::string_view path = url;
  if (path.starts_with("file:")) path.remove_prefix(5);
  return fs::path(path);
}

std::vector<fs::path> LocalFilePaths(std::string_view url) {
  std::vector<fs::path> paths;
  CollectLocalPaths(url, 0, paths);
  return paths;
}

std::optional<TFileIdentity> FileIdentity(const fs::path& path) {
  struct stat st {};
  if (!Identity(path, st)) return std::nullopt;
  return TFileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<TFileIdentity> LocalFileIdentity(const char* url) {
  const std::optional<fs::path> path = LocalFilePath(url);
  return path ? FileIdentity(*path) : std::nullopt;
}

std::optional<TFileIdentity> PipeFileIdentity(std::string_view url, bool writing) {
  const std::string text(url);
  const char* protocol = ff::avio_find_protocol_name(text.c_str());
  if (protocol == nullptr || std::string_view(protocol) != "pipe" || !url.starts_with("pipe:")) return std::nullopt;
  url.remove_prefix(5);
  // As the pipe protocol reads it: digits alone name the descriptor.
  int fd = writing ? 1 : 0;
  // Fewer than ten digits keeps stoi in range: the largest value, 999999999, fits an int. Text
  // such as "3x" leaves the default descriptor.
  if (!url.empty() && url.size() < 10 && url.find_first_not_of("0123456789") == std::string_view::npos) {
    fd = std::stoi(std::string(url));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return TFileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool SameLocalFile(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return Identity(a, sa) && Identity(b, sb) && SameIdentity(sa, sb);
}

bool IsNumberPattern(const fs::path& name) { return PatternExpression(name.filename().string()).has_value(); }

bool PatternNamesFile(const fs::path& pattern, const fs::path& file) {
  std::error_code ec;
  // A link elsewhere may point into the pattern's folder: compare what it reaches.
  fs::path target = fs::weakly_canonical(file, ec);
  if (ec) target = file;
  if (!SameFolder(pattern, target)) return false;
  const std::optional<std::regex> expr = PatternExpression(pattern.filename().string());
  return expr && std::regex_match(target.filename().string(), *expr);
}

bool ReachSameFile(const fs::path& a, bool a_pattern, const fs::path& b, bool b_pattern) {
  // A flag counts only when the name really holds a number; otherwise the name is compared as an
  // ordinary file.
  a_pattern = a_pattern && IsNumberPattern(a);
  b_pattern = b_pattern && IsNumberPattern(b);
  if (a_pattern && b_pattern) return a.filename() == b.filename() && SameFolder(a, b);
  if (a_pattern) return PatternNamesFile(a, b);
  if (b_pattern) return PatternNamesFile(b, a);
  return SameLocalFile(a, b);
}

int CheckWritableLocalFile(const fs::path& path) {
  if (path.empty()) return AVERROR(ENOENT);
  struct stat st {};
  if (Identity(path, st)) {
    // Tested before access, which would also succeed for a writable folder.
    if (S_ISDIR(st.st_mode)) return AVERROR(EISDIR);
    return ::access(path.c_str(), W_OK) == 0 ? 0 : AVERROR(errno);
  }
  // errno still comes from the stat inside Identity, so no other call may be placed in between.
  // Only a missing name goes on to the question whether it could be created.
  if (errno != ENOENT) return AVERROR(errno);
  const fs::path folder = Folder(path);
  if (!Identity(folder, st)) return AVERROR(errno);
  if (!S_ISDIR(st.st_mode)) return AVERROR(ENOTDIR);
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : AVERROR(errno);
}

bool LocalFileExists(const char* url) {
  const std::optional<fs::path> file = LocalFilePath(url);
  if (!file) return false;
  // A name that cannot be looked at (no permission on its folder) counts as
  // taken: nothing is deleted on a guess.
  std::error_code ec;
  // When the status cannot be read the type is none, not not_found, so the answer is true. The
  // link itself is examined, which makes a dangling one count too.
  return fs::symlink_status(*file, ec).type() != fs::file_type::not_found;
}

void DeleteIfEmptyRegularFile(const char* url) {
  const std::optional<fs::path> file = LocalFilePath(url);
  if (!file) return;
  std::error_code ec;
  // Does not follow links, so a link to an empty file is not regular here and stays.
  const fs::file_status status = fs::symlink_status(*file, ec);
  if (ec || !fs::is_regular_file(status)) return;
  if (fs::file_size(*file, ec) == 0 && !ec) fs::remove(*file, ec);
}

}  // namespace steadify
