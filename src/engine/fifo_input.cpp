#include "engine/fifo_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <string>

#include "engine/local_files.h"

namespace steadify {

void MakeFifoReadsInterruptible(const char* url) {
  const std::optional<std::filesystem::path> path = LocalFilePath(url);
  struct stat fifo {};
  if (!path || stat(path->c_str(), &fifo) != 0 || !S_ISFIFO(fifo.st_mode)) return;
  // The library does not hand out the descriptor it opened: find it by the
  // FIFO's identity among ours.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != fifo.st_dev || st.st_ino != fifo.st_ino) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) continue;
    (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // refused: the read stays as it was
  }
}

}  // namespace steadify
