/*
 * Turns the motion measurements of a clip into text on disk and back into memory. On writing, the
 * contents are checked first, then built as one string, sent to a temporary file and renamed into
 * place. On reading, the whole file is loaded and a Reader walks it line by line: the header in a
 * fixed order, then the frames, with a checker judging each frame before it is kept. The Reader's
 * current tokens and line number are shared by its methods, so a line must be fetched before its
 * values are parsed, and a failure names the line reached. Text and the Reader must agree on the
 * order of lines and fields.
 */
#include "motion/motion_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "motion/motion_file_check.h"

namespace steadify::motion {
namespace {

using internal::FrameChecker;

// Both directions use this one constant, so a change to it makes the files already written
// unreadable.
constexpr std::string_view kMagic = "STEADIFY-MOTION";

// These words are part of the file format. A value outside the enum gives "?", which KindFromName
// does not accept.
const char* KindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kFirst:
      return "first";
    case FrameKind::kMeasured:
      return "measured";
    case FrameKind::kUnreliable:
      return "unreliable";
    case FrameKind::kCut:
      return "cut";
  }
  return "?";
}

// Searches KindName's own words, so the spelling lives in one place. A new kind must be added to
// this list as well, or it could be written but not read. On false, kind is left as it was.
bool KindFromName(std::string_view name, FrameKind& kind) {
  for (FrameKind k : {FrameKind::kFirst, FrameKind::kMeasured, FrameKind::kUnreliable, FrameKind::kCut}) {
    if (name == KindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

// ---- writing ----

// The shortest text that reads back as the same double (to_chars without a
// precision), never locale-dependent.
void Put(std::string& out, double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and ec needs no check.
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}
void Put(std::string& out, std::int64_t value) {
  // The longest value, the lowest 64-bit one, takes 20 characters with its minus sign.
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}
// Without this overload a call with an int would be ambiguous, since int converts equally well to
// double and to std::int64_t.
void Put(std::string& out, int value) { Put(out, static_cast<std::int64_t>(value)); }

// Each value after a space.
template <typename... Values>
void PutAll(std::string& out, const Values&... values) {
  ((out += ' ', Put(out, values)), ...);
}

std::string Text(const MotionFile& file) {
  std::string out;
  // Only a size guess to save reallocations: 300 frames of 8 bands reserve 128 + 300 * 340 =
  // 102128 bytes. The max matters because a negative band count cast to size_t would become
  // enormous.
  out.reserve(128 + file.frames.size() * (100 + 30 * static_cast<size_t>(std::max(0, file.bands))));
  out += kMagic;
  PutAll(out, kMotionFileVersion);
  out += "\npicture";
  PutAll(out, file.width, file.height);
  out += "\nanalysis";
  PutAll(out, file.analysis_width, file.analysis_height);
  // The keyword of the next line, "bands", is joined to both choices here; its value follows
  // below.
  out += file.scan_columns ? "\nscan columns\nbands" : "\nscan rows\nbands";
  PutAll(out, file.bands);
  out += "\nframes";
  PutAll(out, static_cast<std::int64_t>(file.frames.size()));
  out += '\n';
  for (size_t i = 0; i < file.frames.size(); ++i) {
    const FrameEstimate& f = file.frames[i];
    out += 'F';
    PutAll(out, static_cast<std::int64_t>(i), f.pts_us);
    out += ' ';
    out += KindName(f.kind);
    const Similarity& s = f.to_previous;
    // Reader::Frame takes these values by position, as tokens 4 to 11, so a field added or moved
    // here must be moved there too, along with kFixed.
    PutAll(out, f.confidence, f.segment, s.a, s.b, s.tx, s.ty, f.tracks, f.inliers);
    if (!f.bands.empty()) {
      out += " |";
      for (const BandMotion& b : f.bands) PutAll(out, b.dx, b.dy, b.tracks);
    }
    out += '\n';
  }
  return out;
}

// Takes the error as a value, because clean-up calls made before this one may overwrite errno.
[[noreturn]] void FailWrite(const std::string& path, int error) {
  throw std::runtime_error("cannot write the motion file " + path + ": " + std::strerror(error));
}

// ---- reading ----

class Reader {
 public:
  Reader(const std::string& path, std::string text) : path_(path), text_(std::move(text)) {}

  MotionFile Read();

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    throw MotionFileError(path_ + ": line " + std::to_string(line_number_) + ": " + message);
  }
  // The next line that is not a comment or blank into tokens_; false at the
  // end of the text.
  bool NextLine();
  void Expect(std::string_view keyword, size_t count);
  int Integer(size_t i, const char* what, int low, int high) const;
  std::int64_t Integer64(size_t i, const char* what) const;
  double Number(size_t i, const char* what) const;
  FrameEstimate Frame(const MotionFile& file, std::int64_t expected) const;

  // A reference, so the caller's path string must outlive the Reader. ReadMotionFile uses the
  // Reader within a single expression.
  const std::string& path_;
  const std::string text_;
  size_t position_ = 0;
  // Counts every physical line, comments and blank ones included, so that messages match what an
  // editor shows. It is 0 until the first line is taken.
  int line_number_ = 0;
  // Views into text_, not copies: they hold until the next NextLine call, and text_ must never
  // change beneath them.
  std::vector<std::string_view> tokens_;
};

bool Reader::NextLine() {
  while (position_ < text_.size()) {
    const size_t end = text_.find('\n', position_);
    ++line_number_;
    if (end == std::string::npos) {
      // Every line the writer makes ends with a newline: one without was
      // cut off on its way to the disk.
      Fail("the file is cut off in the middle of this line");
    }
    // The view leaves out the newline, and position_ moves past it. A carriage return counts as a
    // separator below, so lines ending in CR LF are read as well.
    const std::string_view line(text_.data() + position_, end - position_);
    position_ = end + 1;
    tokens_.clear();
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      // Blanks at the end of a line leave j equal to i, and no empty token is added.
      if (j > i) tokens_.push_back(line.substr(i, j - i));
      i = j;
    }
    // Only a "#" that starts the first token makes a comment; later in a line it is part of an
    // ordinary token and is parsed as such.
    if (tokens_.empty() || tokens_[0][0] == '#') continue;
    return true;
  }
  return false;
}

// Fetches the next line and checks its shape, so the caller may then index tokens_ below count.
// The count includes the keyword: "picture 1920 1080" is 3.
void Reader::Expect(std::string_view keyword, size_t count) {
  if (!NextLine()) {
    ++line_number_;
    Fail("the file is cut off before its \"" + std::string(keyword) + "\" line");
  }
  if (tokens_[0] != keyword) {
    Fail("\"" + std::string(keyword) + "\" expected, found \"" + std::string(tokens_[0]) + "\"");
  }
  if (tokens_.size() != count) {
    Fail("\"" + std::string(keyword) + "\" takes " + std::to_string(count - 1) + (count == 2 ? " value" : " values") +
         ", this line has " + std::to_string(tokens_.size() - 1));
  }
}

// The range is tested on the 64-bit value before it is narrowed, so 3000000000 is refused rather
// than wrapped into a negative int.
int Reader::Integer(size_t i, const char* what, int low, int high) const {
  const std::int64_t value = Integer64(i, what);
  if (value < low || value > high) {
    Fail(std::string(what) + " " + std::to_string(value) + " is out of range (" + std::to_string(low) + " to " +
         std::to_string(high) + ")");
  }
  return static_cast<int>(value);
}

// The index i is not checked here; the caller must have made sure that the line has that many
// tokens.
std::int64_t Reader::Integer64(size_t i, const char* what) const {
  const std::string_view token = tokens_[i];
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Both tests are needed: "12x" parses as 12 without an error but stops before the token's end,
  // while a value too large for 64 bits sets ec. A leading "+" is refused too.
  if (ec != std::errc() || end != token.data() + token.size()) {
    Fail(std::string(what) + " \"" + std::string(token) + "\" is not a whole number");
  }
  return value;
}

double Reader::Number(size_t i, const char* what) const {
  const std::string_view token = tokens_[i];
  double value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) {
    Fail(std::string(what) + " \"" + std::string(token) + "\" is not a number");
  }
  // from_chars reads "nan" and "inf" too; the checks below refuse them.
  return value;
}

// Parses the current line only; it neither fetches a line nor stores the frame. The count test
// comes first because everything up to token 11 is then read by index.
FrameEstimate Reader::Frame(const MotionFile& file, std::int64_t expected) const {
  constexpr size_t kFixed = 12;  // "F" and eleven values
  if (tokens_.size() < kFixed) {
    Fail("a frame line has " + std::to_string(kFixed - 1) + " values before its bands; this one has " +
         std::to_string(tokens_.size() - 1));
  }
  const std::int64_t index = Integer64(1, "the frame number");
  // The number must equal the count of frames read so far. With 5 expected, a 4 is reported as a
  // repeated or misplaced frame, and a 7 as frame 5 missing.
  if (index != expected) {
    if (index < expected) {
      Fail("frame " + std::to_string(index) + " again (frame " + std::to_string(expected) +
           " expected next): a repeated or misplaced frame");
    }
    Fail("frame " + std::to_string(expected) + " is missing (found frame " + std::to_string(index) + ")");
  }
  FrameEstimate f;
  f.pts_us = Integer64(2, "the time");
  if (!KindFromName(tokens_[3], f.kind)) {
    Fail("unknown kind \"" + std::string(tokens_[3]) + "\" (first, measured, unreliable or cut)");
  }
  f.confidence = Number(4, "the confidence");
  f.segment = Integer(5, "the segment", 0, std::numeric_limits<int>::max());
  f.to_previous.a = Number(6, "a");
  f.to_previous.b = Number(7, "b");
  f.to_previous.tx = Number(8, "tx");
  f.to_previous.ty = Number(9, "ty");
  f.tracks = Integer(10, "the track count", 0, std::numeric_limits<int>::max());
  f.inliers = Integer(11, "the inlier count", 0, std::numeric_limits<int>::max());
  // A line of exactly 12 tokens leaves the bands empty, whatever the frame's kind; this method
  // does not relate the two.
  if (tokens_.size() > kFixed) {
    if (tokens_[kFixed] != "|") Fail("\"|\" expected before the bands, found \"" + std::string(tokens_[kFixed]) + "\"");
    const size_t values = tokens_.size() - kFixed - 1;
    // The remainder test catches a broken triple that the division would round away: with 8 bands
    // declared, 25 values also give 25 / 3 = 8.
    if (values % 3 != 0 || values / 3 != static_cast<size_t>(file.bands)) {
      Fail(std::to_string(values) + " band values; the file declares " + std::to_string(file.bands) +
           " bands of three (dx dy tracks)");
    }
    for (size_t b = 0; b < values / 3; ++b) {
      BandMotion band;
      // Token 12 is the "|", so band 0 starts at token 13 and band 1 takes tokens 16, 17 and 18.
      band.dx = Number(kFixed + 1 + 3 * b, "a band's dx");
      band.dy = Number(kFixed + 2 + 3 * b, "a band's dy");
      band.tracks = Integer(kFixed + 3 + 3 * b, "a band's track count", 0, std::numeric_limits<int>::max());
      f.bands.push_back(band);
    }
  }
  return f;
}

MotionFile Reader::Read() {
  MotionFile file;
  if (text_.empty()) throw MotionFileError(path_ + ": the file is empty (cut off before its first line)");
  // The first line names the format and its version.
  const size_t first_end = text_.find('\n');
  // The raw first line is examined before any tokenizing, so a file of another kind is told so,
  // not that it is cut off. It also means that no comment may precede this line.
  // "STEADIFY-MOTION2" fails on the character after the name.
  const std::string_view first(text_.data(), first_end == std::string::npos ? text_.size() : first_end);
  if (first.substr(0, kMagic.size()) != kMagic || (first.size() > kMagic.size() && first[kMagic.size()] != ' ')) {
    line_number_ = 1;
    Fail("not a Steadify motion file (it should begin with \"" + std::string(kMagic) + " " +
         std::to_string(kMotionFileVersion) + "\")");
  }
  // The result can be ignored: the line is known to start with the format's name, so it is neither
  // blank nor a comment, and a missing newline throws.
  NextLine();
  if (tokens_.size() != 2) Fail("the first line should read \"" + std::string(kMagic) + " " + std::to_string(kMotionFileVersion) + "\"");
  const std::int64_t version = Integer64(1, "the version");
  if (version != kMotionFileVersion) {
    Fail("a motion file of version " + std::to_string(version) + "; this program reads version " +
         std::to_string(kMotionFileVersion));
  }
  Expect("picture", 3);
  file.width = Integer(1, "the picture's width", 1, internal::kMaxSide);
  file.height = Integer(2, "the picture's height", 1, internal::kMaxSide);
  Expect("analysis", 3);
  file.analysis_width = Integer(1, "the analysis width", 1, internal::kMaxSide);
  file.analysis_height = Integer(2, "the analysis height", 1, internal::kMaxSide);
  Expect("scan", 2);
  if (tokens_[1] == "rows") {
    file.scan_columns = false;
  } else if (tokens_[1] == "columns") {
    file.scan_columns = true;
  } else {
    Fail("the scan order is \"rows\" or \"columns\", not \"" + std::string(tokens_[1]) + "\"");
  }
  Expect("bands", 2);
  file.bands = Integer(1, "the band count", 0, internal::kMaxBands);
  Expect("frames", 2);
  // The declared count is only compared with the frames found. No memory is reserved from it, so a
  // huge number in a damaged header costs nothing.
  const std::int64_t declared = Integer(1, "the frame count", 0, std::numeric_limits<int>::max());

  // Created only now because it is given the header's values, which must be filled in first.
  FrameChecker checker(file);
  while (NextLine()) {
    if (tokens_[0] != "F") Fail("a frame line (\"F ...\") expected, found \"" + std::string(tokens_[0]) + "\"");
    const std::int64_t expected = static_cast<std::int64_t>(file.frames.size());
    // Tested before the line is parsed, so a surplus frame is reported as such even when its
    // values are damaged too.
    if (expected >= declared) {
      Fail("one frame more than the " + std::to_string(declared) + " the file declares");
    }
    FrameEstimate frame = Frame(file, expected);
    // An empty string means no fault. The frame is appended only after passing, and Fail adds the
    // path and the line to the checker's words.
    const std::string fault = checker.Check(frame);
    if (!fault.empty()) Fail(fault);
    file.frames.push_back(std::move(frame));
  }
  if (static_cast<std::int64_t>(file.frames.size()) < declared) {
    // As in Expect, the error points at the line after the last one, where the next frame should
    // have been.
    ++line_number_;
    Fail("the file is cut off: it ends after " + std::to_string(file.frames.size()) + " of the " +
         std::to_string(declared) + " frames it declares");
  }
  return file;
}

}  // namespace

MotionFile ReadMotionFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MotionFileError(path + ": cannot open the motion file: " + std::strerror(errno));
  std::ostringstream text;
  // An empty file simply leaves the text empty, which Read reports in its own words.
  text << in.rdbuf();
  if (in.bad()) throw MotionFileError(path + ": cannot read the motion file: " + std::strerror(errno));
  return Reader(path, std::move(text).str()).Read();
}

// Until the rename at the end, whatever stood at the path stays untouched, so another program
// opening it finds either the old file or the complete new one.
void WriteMotionFile(const MotionFile& file, const std::string& path) {
  // A file we could not read back is a fault of the caller: refuse it
  // before anything touches the disk.
  const std::string fault = internal::CheckWhole(file);
  if (!fault.empty()) throw std::invalid_argument("WriteMotionFile " + path + ": " + fault);
  const std::string text = Text(file);

  // A fresh name beside the target (same file system, so the rename is
  // atomic); O_EXCL never reuses someone else's file, and the mode follows
  // the umask as any new file's does.
  // The suffix is as short as mkstemp's (seven bytes), so a name the folder
  // takes for the result also fits its temporary one.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // The process id keeps processes apart and the atomic counter keeps threads and retries apart.
    // The six base-36 digits are taken lowest first: process 1000 with counter 0 gives 1000003000
    // and the suffix "49jdjg", and with counter 1 "59jdjg".
    unsigned long long key = static_cast<unsigned long long>(::getpid()) * 1000003ULL + counter++;
    temp = path + ".";
    for (int i = 0; i < 6; ++i, key /= 36) temp += "0123456789abcdefghijklmnopqrstuvwxyz"[key % 36];
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try, and the 101st such failure gives up. No
    // temporary file of ours exists yet, so this throws directly instead of going through the
    // clean-up below.
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) FailWrite(path, errno);
  }
  // For failures once the temporary file exists. The error arrives by value, so the close and
  // unlink calls cannot replace the reason that is reported.
  const auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    FailWrite(path, error);
  };
  for (size_t done = 0; done < text.size();) {
    // A write may take only part of the data: if 65536 of 100000 bytes go out, the next round
    // sends the remaining 34464. An interrupted call that wrote nothing is repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Closing can report an error from earlier writes, so it is checked before the rename puts the
  // file in place.
  const int closed = ::close(fd);
  // Marks the descriptor as gone, so fail does not close it a second time; by then another thread
  // could own the same number.
  fd = -1;
  if (closed != 0) fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno);
}

MotionFile ScaledTo(const MotionFile& file, int width, int height) {
  // The file's own size is checked as well because it is the divisor below.
  if (width <= 0 || height <= 0 || file.width <= 0 || file.height <= 0) {
    throw std::invalid_argument("ScaledTo: sizes must be positive (" + std::to_string(file.width) + "x" +
                                std::to_string(file.height) + " to " + std::to_string(width) + "x" +
                                std::to_string(height) + ")");
  }
  MotionFile scaled = file;
  // The new size is stored with the motions, so scaling the result again starts from the right
  // units.
  scaled.width = width;
  scaled.height = height;
  // The cast avoids integer division, which would turn 960 / 1920 into 0. From 960x540 to
  // 1920x1080 both ratios are 2, and a tx of 1.25 becomes 2.5.
  const double sx = static_cast<double>(width) / file.width, sy = static_cast<double>(height) / file.height;
  for (FrameEstimate& f : scaled.frames) {
    f.to_previous.tx *= sx;
    f.to_previous.ty *= sy;
    for (BandMotion& b : f.bands) {
      b.dx *= sx;
      b.dy *= sy;
    }
  }
  return scaled;
}

}  // namespace steadify::motion
