/*
 * Rescales the measurements of a transforms file and puts the result in its place. The path is
 * read and parsed whole, each motion is scaled in memory and the new text is built as one string
 * before anything is written. Only then does a temporary file take the text and the old name, so a
 * failure in an earlier step leaves the old file as it was.
 */
#include "trf_scale.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace steadify::cli {
namespace {

int Scaled(int value, double factor) { return static_cast<int>(std::lround(value * factor)); }

// Writes `text` to a new file beside `path` and renames it over `path`.
void ReplaceFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  // Overwrites the X's in `temp` with the name it picked, which the unlink and rename calls below
  // rely on.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(path + ": cannot write the rescaled transforms: " + std::strerror(errno));
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    // `error` is a copy taken before close and unlink, which may change errno.
    throw std::runtime_error(path + ": cannot write the rescaled transforms: " + std::strerror(error));
  };
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // write may take fewer bytes than it was offered; the next round goes on from there.
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; keep the mode the filter gave the old one.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": cannot write the rescaled transforms: " + std::strerror(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": cannot replace the transforms file: " + std::strerror(error));
  }
}

}  // namespace

void ScaleTrfFrame(TrfFrame& frame, double sx, double sy) {
  // A size has no direction of its own: with sx = 2 and sy = 1.5, s is about 1.732 and a size of
  // 32 becomes 55.
  const double s = std::sqrt(sx * sy);
  for (LocalMotion& lm : frame.motions) {
    lm.vx = Scaled(lm.vx, sx);
    lm.vy = Scaled(lm.vy, sy);
    lm.fx = Scaled(lm.fx, sx);
    lm.fy = Scaled(lm.fy, sy);
    lm.size = Scaled(lm.size, s);
  }
}

void RescaleTransformsFile(const std::string& path, int from_width, int from_height, int to_width, int to_height) {
  if (from_width <= 0 || from_height <= 0 || to_width <= 0 || to_height <= 0) {
    throw std::invalid_argument("RescaleTransformsFile: sizes must be positive");
  }
  TrfFile trf = ReadTrf(path);
  // The cast avoids integer division: 640 to 1920 gives 3.0, but 1280 to 1920 would give 1 instead
  // of 1.5.
  const double sx = static_cast<double>(to_width) / from_width;
  const double sy = static_cast<double>(to_height) / from_height;
  for (TrfFrame& frame : trf.frames) ScaleTrfFrame(frame, sx, sy);
  std::ostringstream out;
  pathplan::WriteTrf(trf, out);
  std::string text = out.str();
  // After the header line: readers skip comments anywhere.
  const std::string note = "#      analysed = " + std::to_string(from_width) + "x" + std::to_string(from_height) +
                           ", written for " + std::to_string(to_width) + "x" + std::to_string(to_height) + "\n";
  text.insert(text.find('\n') + 1, note);
  ReplaceFile(path, text);
}

}  // namespace steadify::cli
