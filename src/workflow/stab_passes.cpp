/*
 * Sets up one pass as an encoder task and holds the helpers used around its run. AddStabPass opens
 * the input, checks its video, chooses what the output keeps, then gives the encoder an output
 * name and option string. A failure reported after the task was added takes it out again, so the
 * caller gets either a task index or a reason. The remaining functions serve the time during and
 * after the run: the progress position, the test that the transforms file is whole, and the
 * deletion of by-products. Nothing here starts the encoder.
 */
#include "workflow/stab_passes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "options/stream_options.h"
#include "runtime/log_capture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace steadify {
namespace {

bool IsRegularFile(const std::string& path) {
  // stat follows links, so a link to a regular file passes, while a folder, a pipe or a path that
  // cannot be read fails.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The failure text followed by the logged reasons it does not already say.
std::string WithLoggedLines(const std::string& message, const std::vector<std::string>& lines) {
  std::string text = message;
  for (const std::string& line : lines) {
    // The search covers the text built so far, so a line logged twice is added once. An empty line
    // is found in any text and is dropped.
    if (text.find(line) != std::string::npos) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The picture the passes' filters see: turned upright as the engine turns
// it by default, then cropped to even sizes by the safety steps.
TPictureSize FilteredPictureSize(const AVStream* st) {
  TPictureSize size{st->codecpar->width, st->codecpar->height};
  const double theta = DisplayRotation(st);
  // The angle is a double, hence the tolerance of one degree. A stored 1920x1080 picture turned by
  // 90 becomes 1080x1920; a half turn leaves the sides as they are.
  if (std::fabs(theta - 90) < 1.0 || std::fabs(theta - 270) < 1.0) std::swap(size.width, size.height);
  // Integer division drops an odd last column or row: 1081 / 2 * 2 is 1080. An unknown size of 0
  // stays 0.
  return {size.width / 2 * 2, size.height / 2 * 2};
}

}  // namespace

const AVStream* StabVideoStream(const AVFormatContext* ic) {
  const AVStream* best = nullptr;
  // Starting below zero lets a stream of unknown size (area 0) be chosen when there is no better
  // one.
  std::int64_t best_area = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    const std::int64_t area = static_cast<std::int64_t>(st->codecpar->width) * st->codecpar->height;
    // The strict comparison keeps the first of several streams with equal areas.
    if (area > best_area) {
      best_area = area;
      best = st;
    }
  }
  return best;
}

TPassSetupResult CheckStabilisableInput(TCustomEncoder& encoder, int task) {
  TPassSetupResult result;
  const AVFormatContext* ic = encoder.InputFiles(task, 0);
  const AVStream* st = ic != nullptr ? StabVideoStream(ic) : nullptr;
  if (st == nullptr) {
    result.failure = TPassFailure::NoVideo;
    result.message = kMsgNoVideo;
    return result;
  }
  const int width = st->codecpar->width;
  const int height = st->codecpar->height;
  // An unknown size (0) is left to the filters, which refuse it themselves.
  if ((width > 0 && width < kMinStabWidth) || (height > 0 && height < kMinStabHeight)) {
    result.failure = TPassFailure::PictureTooSmall;
    result.width = width;
    result.height = height;
    result.message = std::string(kMsgPictureTooSmall) + " (" + std::to_string(width) + "x" + std::to_string(height) +
                     " < " + std::to_string(kMinStabWidth) + "x" + std::to_string(kMinStabHeight) + ")";
  }
  return result;
}

TPassSetupResult AddStabPass(TCustomEncoder& encoder, TStabPass pass, const TStabFileNames& names,
                             const TStabSettings& settings) {
  TPassSetupResult result;
  if (!IsRegularFile(names.input)) {
    result.failure = TPassFailure::InputMissing;
    result.message = kMsgInputMissing;
    return result;
  }
  // This needs no open input, so it runs before AddTask and a bad setting leaves no task to
  // remove.
  if (std::string wrong = CheckStabSettings(settings); !wrong.empty()) {
    result.failure = TPassFailure::BadSettings;
    result.message = wrong;
    return result;
  }

  TInputOptions input;
  InitInputOptions(&input);
  int task;
  {
    // The capture lives only in this block, so the message gets the lines logged while the input
    // was opened and none from later steps. The lines must be read before the block ends.
    TLogCapture capture;
    task = encoder.AddTask(LocalFileUrl(names.input), &input);
    if (task < 0) {
      result.failure = TPassFailure::OpenInput;
      result.message = WithPlainPaths(WithLoggedLines(encoder.LastErrMsg(), capture.Lines()), {&names.input, 1});
      return result;
    }
  }
  if (TPassSetupResult check = CheckStabilisableInput(encoder, task); check.failure != TPassFailure::None) {
    // The returned check carries task -1, so the caller could not remove this task itself.
    encoder.RemoveTask(task);
    return check;
  }
  const bool analyse = pass == TStabPass::Analyse;
  const std::string output_name = analyse ? Pass1OutputName(names, settings) : names.pass2_output;
  // The null muxer's name is no file.
  const bool null_output = analyse && settings.analyse_only_null_output;
  // The choice reads the opened stream, so it has to come after the checks. The last argument is
  // true for pass 2 only, the pass whose output is the result.
  result.output = ChooseStabOutput(StabVideoStream(encoder.InputFiles(task, 0)), output_name, null_output, !analyse);

  // A null pass 1 made no throw-away video, so a file of that name is not ours.
  if (pass == TStabPass::Process && !settings.analyse_only_null_output) DeleteFileQuietly(names.pass1_output);
  TOutputOptions output;
  InitOutputOptions(&output);
  TPictureSize picture;
  if (const AVFormatContext* ic = encoder.InputFiles(task, 0); ic != nullptr) {
    if (const AVStream* st = StabVideoStream(ic); st != nullptr) picture = FilteredPictureSize(st);
  }
  const TPictureSize analysed = analyse && picture.width > 0 && picture.height > 0
                                    ? AnalysisSize(picture, settings.analysis_width)
                                    : picture;
  // The keep options go in front of the pass's own. Pass1Options gets a size only when the
  // analysis size differs from the picture; otherwise it gets an empty one.
  output.Options = StabOutputKeepOptions(result.output.keep) +
                   (analyse ? Pass1Options(settings, names.transforms, analysed == picture ? TPictureSize{} : analysed)
                            : Pass2Options(settings, names.transforms));
  output.FrameOutputHook = analyse && settings.motion_analysis;
  {
    TLogCapture capture;
    // The null output's name goes in as it is, since "file:" in front would make it the name of a
    // local file.
    if (encoder.SetOutput(task, null_output ? output_name : LocalFileUrl(output_name), &output) < 0) {
      result.failure = TPassFailure::OpenOutput;
      const std::string files[] = {names.input, output_name};
      result.message = WithPlainPaths(WithLoggedLines(encoder.LastErrMsg(), capture.Lines()), files);
      encoder.RemoveTask(task);
      return result;
    }
  }
  // Set only once everything has worked, because the result's operator bool looks at the task
  // index alone.
  result.task = task;
  result.picture = picture;
  result.analysed = analysed;
  return result;
}

std::string LocalFileUrl(const std::string& path) { return "file:" + path; }

std::string WithPlainPaths(std::string text, std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    const std::string url = LocalFileUrl(path);
    // The search goes on behind the path just written, so replaced text is not matched again. Each
    // replacement shortens the text by the five characters of "file:", so the loop ends.
    for (size_t at = 0; (at = text.find(url, at)) != std::string::npos; at += path.size()) {
      text.replace(at, url.size(), path);
    }
  }
  return text;
}

void DeleteFileQuietly(const std::string& path) {
  // unlink never removes a folder, whatever it is called.
  if (!path.empty()) (void)::unlink(path.c_str());
}

bool TransformsFileComplete(const std::string& path) {
  // Opened at its end, so tellg gives the size at once and only the tail has to be read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // The last line, looked for in the file's end: frame lines stay far below
  // this even for large pictures at the highest accuracy.
  const std::streamoff tail = std::min<std::streamoff>(size, 1 << 18);
  std::string text(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  // Fewer than two bytes are refused before the search below, where size() - 2 would wrap around.
  if (tail < 2 || !in.read(text.data(), tail) || !text.ends_with(")\n")) return false;
  // Starting at size() - 2 skips the final newline and finds the one before the last line. For
  // "Frame 1 (..)\nFrame 2 (..)\n" the text compared is the start of "Frame 2".
  const std::size_t previous_end = text.rfind('\n', text.size() - 2);
  // With no earlier newline, the last line either began before the tail, and its ending has to do,
  // or it is the whole file, which then counts as not whole.
  if (previous_end == std::string::npos) return tail < size;
  return text.compare(previous_end + 1, 6, "Frame ") == 0;
}

bool NoSpaceLeft(const std::string& path) {
  // A bare file name has an empty parent, so the current folder is asked instead.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  struct statvfs st {};
  return ::statvfs(folder.empty() ? "." : folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

std::string TransformsCutOffMessage(const std::string& path) {
  std::string text = std::string(kMsgTransformsCutOff) + ": " + path;
  // The disk is asked now, not when the write failed, so the reason is added only while it is
  // still full.
  if (NoSpaceLeft(path)) text += std::string(": ") + std::strerror(ENOSPC);
  return text;
}

void CleanUpAfterAnalyse(const TStabFileNames& names, bool delete_transforms) {
  if (delete_transforms) DeleteFileQuietly(names.transforms);
  DeleteFileQuietly(names.pass1_output);
}

void CleanUpAfterProcess(const TStabFileNames& names) { DeleteFileQuietly(names.transforms); }

std::optional<int> ProgressPosition(const TProgressInfo& info) {
  if (info.TotalDuration <= 0) return std::nullopt;
  const double percent = static_cast<double>(info.CurrentDuration) / static_cast<double>(info.TotalDuration) * 100.0;
  double whole = std::floor(percent);
  const double rest = percent - whole;
  // A tie goes to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  if (!(whole >= 0)) return 0;  // also a NaN
  // Clamped before the cast, so a huge quotient does not overflow the int.
  return whole > 100 ? 100 : static_cast<int>(whole);
}

}  // namespace steadify
