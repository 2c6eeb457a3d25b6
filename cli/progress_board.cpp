/*
 * Keeps a list of running bars and shows it in one of two ways, fixed at construction. On a
 * terminal each change goes through Redraw, which moves up over the previously drawn bars, erases
 * them and paints the current list; otherwise events are appended as plain lines. The public calls
 * take one mutex, so output and list change together, and the ids from Begin tie later calls to
 * their bar.
 */
#include "progress_board.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace steadify::cli {
namespace {

int TerminalColumns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// Display width of UTF-8 text, counting every code point as one column.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last `columns` code points of text, "…" in front when cut.
std::string TailColumns(const std::string& text, size_t columns) {
  // Walks back from the end and counts a code point only at its lead byte, so no character is
  // split. One column is kept for the ellipsis: "abcdef" in 4 columns becomes "…def".
  if (Columns(text) <= columns) return text;
  size_t keep = columns > 1 ? columns - 1 : 0;
  size_t start = text.size();
  while (start > 0 && keep > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --keep;
  }
  return "\u2026" + text.substr(start);
}

}  // namespace

ProgressBoard::ProgressBoard(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

std::string ProgressBoard::BarText(const Bar& bar) const {
  const size_t columns = static_cast<size_t>(TerminalColumns(out_));
  const size_t width = 30;
  // The bar, its brackets and the percentage take 38 columns. At 80 columns the label gets 40 and
  // the line ends at 78, short of wrapping, which would upset Redraw's count of lines.
  const size_t label_columns = columns > width + 10 ? columns - width - 10 : 10;
  const size_t filled = static_cast<size_t>(bar.percent) * width / 100;
  std::string text = TailColumns(bar.label, label_columns);
  text.append(label_columns > Columns(text) ? label_columns - Columns(text) : 0, ' ');
  text += " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", bar.percent);
  return text + percent;
}

// The caller must hold mu_. The cursor is expected just below the last bar, where the previous
// call left it.
void ProgressBoard::Redraw(const std::string* line) {
  // Skipped at zero because terminals treat a move of 0 lines as 1.
  if (drawn_ > 0) std::fprintf(out_, "\033[%zuA", drawn_);
  std::fputs("\r\033[J", out_);
  if (line != nullptr) std::fprintf(out_, "%s\n", line->c_str());
  for (const Bar& bar : bars_) std::fprintf(out_, "%s\n", BarText(bar).c_str());
  drawn_ = bars_.size();
  std::fflush(out_);
}

int ProgressBoard::Begin(const std::string& label, const std::string& started) {
  std::lock_guard lock(mu_);
  const int id = next_id_++;
  bars_.push_back({id, label, 0, 0});
  if (terminal_) {
    Redraw(nullptr);
  } else {
    std::fprintf(out_, "%s\n", started.c_str());
    std::fflush(out_);
  }
  return id;
}

void ProgressBoard::Update(int id, int percent) {
  std::lock_guard lock(mu_);
  const auto bar = std::find_if(bars_.begin(), bars_.end(), [id](const Bar& b) { return b.id == id; });
  // An update that arrives after End finds no bar and is dropped.
  if (bar == bars_.end()) return;
  percent = std::clamp(percent, 0, 100);
  if (terminal_) {
    if (bar->percent == percent) return;
    bar->percent = percent;
    Redraw(nullptr);
    return;
  }
  bar->percent = percent;
  const int quarter = percent / 25;
  // A jump from 20 to 80 prints only 75%, and a falling value prints nothing again. 100% is left
  // to the line of End.
  if (quarter > bar->printed_quarter && quarter < 4) {
    bar->printed_quarter = quarter;
    std::fprintf(out_, "%s: %d%%\n", bar->label.c_str(), quarter * 25);
    std::fflush(out_);
  }
}

void ProgressBoard::End(int id, const std::string& line) {
  std::lock_guard lock(mu_);
  std::erase_if(bars_, [id](const Bar& b) { return b.id == id; });
  if (terminal_) {
    Redraw(&line);
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
}

void ProgressBoard::Line(const std::string& line) {
  std::lock_guard lock(mu_);
  if (terminal_) {
    Redraw(&line);
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
}

}  // namespace steadify::cli
