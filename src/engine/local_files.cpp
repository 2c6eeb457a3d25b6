/*
 * Resolves a library URL to a local path, and removes an output only after it proved to be an
 * empty regular file; a failed lookup or file query leaves the target in place.
 */
#include "engine/local_files.h"

#include <string_view>
#include <system_error>

#include "runtime/ffapi.h"

namespace steadify {

std::optional<std::filesystem::path> LocalFilePath(const char* url) {
  if (url == nullptr || *url == '\0') return std::nullopt;
  const char* protocol = ff::avio_find_protocol_name(url);
  if (protocol == nullptr || std::string_view(protocol) != "file") return std::nullopt;
  std::string_view path = url;
  if (path.starts_with("file:")) path.remove_prefix(5);
  return std::filesystem::path(path);
}

void DeleteIfEmptyRegularFile(const char* url) {
  const std::optional<std::filesystem::path> file = LocalFilePath(url);
  if (!file) return;
  std::error_code ec;
  // Examines the link itself, so a symbolic link to an empty file is not regular and stays.
  const std::filesystem::file_status status = std::filesystem::symlink_status(*file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return;
  if (std::filesystem::file_size(*file, ec) == 0 && !ec) std::filesystem::remove(*file, ec);
}

}  // namespace steadify
