#include "engine/files/fifo_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/files/local_files.h"
#include "runtime/ffapi.h"

namespace steadify {
namespace {

namespace fs = std::filesystem;

constexpr int kPollMs = 10;

class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool Open(const fs::path& path, int flags) {
    Close();
    fd_ = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::optional<fs::path> FifoPath(const char* url) {
  std::optional<fs::path> path = LocalFilePath(url);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  return path;
}

// A writer has come: there is data to read, or it has left again (a
// writer that connects and stays silent looks like none).
int WaitForWriter(const Descriptor& reader, const std::function<bool()>& give_up) {
  for (;;) {
    pollfd p{reader.get(), POLLIN, 0};
    if (::poll(&p, 1, kPollMs) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) return 0;
    if (give_up()) return AVERROR_EXIT;
  }
}

// Opening for writing without blocking succeeds only while a reader is
// there; this descriptor then keeps the reader from seeing an end of file
// until the library's own is open.
int WaitForReader(const fs::path& path, Descriptor& writer, const std::function<bool()>& give_up) {
  for (;;) {
    if (writer.Open(path, O_WRONLY)) return 0;
    if (errno != ENXIO) return AVERROR(errno);
    if (give_up()) return AVERROR_EXIT;
    ::usleep(kPollMs * 1000);
  }
}

// The library does not hand out the descriptor it opened: find it by the
// FIFO's identity among ours.
void MakeNonBlocking(const fs::path& path, int access) {
  struct stat fifo {};
  if (::stat(path.c_str(), &fifo) != 0) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != fifo.st_dev || st.st_ino != fifo.st_ino) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != access) continue;
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // refused: that descriptor stays as it was
  }
}

}  // namespace

bool IsLocalFifo(const char* url) { return FifoPath(url).has_value(); }

int OpenFifoAware(const char* url, bool write, const std::function<bool()>& give_up,
                  const std::function<int()>& open) {
  const std::optional<fs::path> path = FifoPath(url);
  if (!path) return open();
  // Both ends held here while the library opens its own.
  Descriptor reader;
  Descriptor writer;
  if (write) {
    const int waited = WaitForReader(*path, writer, give_up);
    if (waited == AVERROR_EXIT) return waited;
    if (waited == 0) (void)reader.Open(*path, O_RDONLY);
  } else if (reader.Open(*path, O_RDONLY)) {
    if (const int waited = WaitForWriter(reader, give_up); waited < 0) return waited;
    (void)writer.Open(*path, O_WRONLY);  // succeeds: this process reads
  }
  // Any failure of the helpers above is left to the library's own open.
  const int ret = open();
  writer.Close();
  reader.Close();
  if (ret >= 0) MakeNonBlocking(*path, write ? O_WRONLY : O_RDONLY);
  return ret;
}

}  // namespace steadify
