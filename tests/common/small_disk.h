// A small file system of its own (tmpfs) mounted on a folder, so that a test
// can fill it up and see what a full disk does to a run. Mounting needs the
// right to (root, or CAP_SYS_ADMIN in a container that allows it); without
// it Mounted() is false and Why() says so, for the test to skip.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace steadify::testing {

class SmallDisk {
 public:
  // Mounts `bytes` (rounded up to whole pages by the kernel) on folder,
  // which is created when missing.
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = "cannot mount a small file system on " + folder_.string() + " (" + std::strerror(errno) +
             "): filling a disk needs the right to mount, as root has";
    }
  }
  // Unmounts, also while something still holds a file open there.
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace steadify::testing
