#include "runtime/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace steadify {

namespace {

std::string FileError(const char* what, const std::string& path, int err) {
  return std::string("Cannot ") + what + " log file \"" + path + "\": " + std::strerror(err);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LogFileWriter::~LogFileWriter() { Close(); }

void LogFileWriter::SetPath(std::string path) {
  MutexLock lock(mu_);
  if (path == path_) return;
  CloseLocked();
  path_ = std::move(path);
}

std::string LogFileWriter::Path() const {
  MutexLock lock(mu_);
  return path_;
}

void LogFileWriter::SetEnabled(bool enabled) {
  MutexLock lock(mu_);
  if (enabled == enabled_) return;
  CloseLocked();
  enabled_ = enabled;
}

bool LogFileWriter::Enabled() const {
  MutexLock lock(mu_);
  return enabled_;
}

bool LogFileWriter::Active() const {
  MutexLock lock(mu_);
  return enabled_ && !path_.empty();
}

bool LogFileWriter::Append(std::string_view line, std::string& error) {
  MutexLock lock(mu_);
  if (!enabled_ || path_.empty()) return true;
  if (fd_ < 0) {
    // Appending mode keeps every write at the end, also after Clear
    // truncated the file under us.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = FileError("open", path_, errno);
      enabled_ = false;
      return false;
    }
    // Other writers are refused, as a second logger writing the same file
    // would interleave lines.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      error = err == EWOULDBLOCK
                  ? "Cannot open log file \"" + path_ + "\": it is being written by another process"
                  : FileError("open", path_, err);
      enabled_ = false;
      return false;
    }
    fd_ = fd;
  }
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line).push_back('\n');
  if (!WriteAll(fd_, buffer.data(), buffer.size())) {
    error = FileError("write", path_, errno);
    CloseLocked();
    enabled_ = false;
    return false;
  }
  return true;
}

void LogFileWriter::Close() {
  MutexLock lock(mu_);
  CloseLocked();
}

void LogFileWriter::Clear() {
  MutexLock lock(mu_);
  if (fd_ >= 0) {
    if (::ftruncate(fd_, 0) != 0) {
      // Nothing sensible to report: the next line still appends.
    }
    return;
  }
  // Only a file: a LogFile naming a directory or a device is left alone.
  std::error_code ec;
  if (!path_.empty() && std::filesystem::is_regular_file(std::filesystem::path(path_), ec)) {
    std::filesystem::remove(std::filesystem::path(path_), ec);
  }
}

void LogFileWriter::CloseLocked() {
  if (fd_ >= 0) {
    ::close(fd_);  // also releases the flock
    fd_ = -1;
  }
}

}  // namespace steadify
