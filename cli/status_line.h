// stderr shared by the engine's status line and the log lines of a
// conversion: on a terminal the status line is refreshed in place, and a log
// line printed meanwhile starts on a line of its own; elsewhere (a file, a
// pipe) each status line is a line of its own.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace steadify::cli {

class StatusConsole {
 public:
  // terminal: whether out is a terminal.
  StatusConsole(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
  StatusConsole(const StatusConsole&) = delete;
  StatusConsole& operator=(const StatusConsole&) = delete;

  // A status line; is_last ends the run's line for good. Any thread.
  void Status(const std::string& line, bool is_last);
  // A log line. Any thread.
  void Line(const std::string& line);

 private:
  std::mutex mu_;
  std::FILE* const out_;
  const bool terminal_;
  bool status_open_ = false;  // a status line without its line feed is shown (guarded by mu_)
  size_t status_width_ = 0;   // guarded by mu_
};

// The process's stderr console.
StatusConsole& StderrConsole();

}  // namespace steadify::cli
