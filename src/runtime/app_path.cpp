/*
 * Finds the executable's folder on the first call and keeps the result, even an empty one after a
 * failure, for the life of the process.
 */
#include "runtime/app_path.h"

#include <filesystem>
#include <system_error>

namespace steadify {

const std::string& AppPath() {
  static const std::string path = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    std::string folder = exe.parent_path().string();
    if (!folder.ends_with('/')) folder += '/';
    return folder;
  }();
  return path;
}

}  // namespace steadify
