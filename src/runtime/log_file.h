// The log file: opened at the first line written, appended to, closed when
// its settings change. Guarded by a lock of its own so that changing the
// settings while the log thread writes is safe.
#pragma once

#include <string>
#include <string_view>

#include "runtime/sync.h"

namespace steadify {

class LogFileWriter {
 public:
  LogFileWriter() = default;
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // A change closes the open file.
  void SetPath(std::string path);
  std::string Path() const;
  void SetEnabled(bool enabled);
  bool Enabled() const;
  // Enabled with a non-empty path.
  bool Active() const;

  // Appends line + "\n" when active, opening the file first when needed (it
  // is created when missing, else appended to; another process writing it
  // through a logger makes the open fail). On failure switches itself off,
  // closes the file, sets error and returns false.
  bool Append(std::string_view line, std::string& error);
  void Close();
  // Truncates the open file; when none is open, deletes the file Path names.
  void Clear();

 private:
  void CloseLocked() REQUIRES(mu_);

  mutable Mutex mu_;
  std::string path_ GUARDED_BY(mu_);
  bool enabled_ GUARDED_BY(mu_) = false;
  int fd_ GUARDED_BY(mu_) = -1;
};

}  // namespace steadify
