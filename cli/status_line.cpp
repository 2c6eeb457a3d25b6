// The status line on stderr, refreshed in place on a terminal.
#include "status_line.h"

#include <unistd.h>

namespace steadify::cli {

void StatusConsole::Status(const std::string& line, bool is_last) {
  std::lock_guard lock(mu_);
  if (!terminal_) {
    std::fprintf(out_, "%s\n", line.c_str());
  } else {
    // A shorter line must not leave the end of the previous one visible.
    const size_t pad = status_open_ && status_width_ > line.size() ? status_width_ - line.size() : 0;
    std::fprintf(out_, "\r%s%*s%s", line.c_str(), static_cast<int>(pad), "", is_last ? "\n" : "\r");
    status_open_ = !is_last;
    status_width_ = line.size();
  }
  std::fflush(out_);
}

void StatusConsole::Line(const std::string& line) {
  std::lock_guard lock(mu_);
  if (status_open_) {
    std::fputc('\n', out_);
    status_open_ = false;
  }
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

StatusConsole& StderrConsole() {
  static StatusConsole console(stderr, isatty(STDERR_FILENO) != 0);
  return console;
}

}  // namespace steadify::cli
