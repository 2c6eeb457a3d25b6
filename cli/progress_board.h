// Progress of the files a command works on, on stderr. On a terminal every
// running file has a bar of its own, redrawn in place below the lines that
// are already final; elsewhere (a file, a pipe) each event is a plain line:
// the start, every quarter of the way, and the end.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace steadify::cli {

class ProgressBoard {
 public:
  ProgressBoard(std::FILE* out, bool terminal);
  // Leaves the last drawing in place.
  ~ProgressBoard() = default;
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // Every member may be called from any thread.

  // A new bar headed `label`; `started` is the plain line of the start.
  // Returns the bar's id.
  int Begin(const std::string& label, const std::string& started);
  // The bar's position, 0..100.
  void Update(int id, int percent);
  // Removes the bar and prints `line` for good.
  void End(int id, const std::string& line);
  // A line for good, above the bars.
  void Line(const std::string& line);

 private:
  struct Bar {
    int id = 0;
    std::string label;
    int percent = 0;
    int printed_quarter = 0;  // plain lines: the last quarter printed
  };
  // Terminal: erases the bars, prints `line` (if any), draws the bars.
  void Redraw(const std::string* line);
  std::string BarText(const Bar& bar) const;

  std::mutex mu_;
  std::FILE* const out_;
  const bool terminal_;
  int next_id_ = 0;             // guarded by mu_
  std::vector<Bar> bars_;       // guarded by mu_
  size_t drawn_ = 0;            // bars on screen (terminal); guarded by mu_
};

}  // namespace steadify::cli
