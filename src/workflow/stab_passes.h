// One stabiliser pass as a task of an encoder, shared by the window's
// workflow and by the command-line tool (which runs many files as tasks of
// one encoder): the set-up with its checks and messages, the clean-up of the
// by-products, and the progress position.
//
// Threads: the encoder's set-up thread (the main thread).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "component/encoder.h"
#include "workflow/stab_names.h"
#include "workflow/stab_output.h"
#include "workflow/stab_settings.h"

namespace steadify {

enum class TStabPass { Analyse = 1, Process = 2 };

// The messages of the workflow, as the user reads them.
inline constexpr const char* kMsgInputMissing = "输入的文件不存在";
// The input has no video stream (an audio file, a cover picture only).
inline constexpr const char* kMsgNoVideo = "输入的文件没有视频，无法防抖处理";
// The picture is smaller than kMinStabWidth x kMinStabHeight; the sizes follow.
inline constexpr const char* kMsgPictureTooSmall = "视频画面太小，无法防抖处理";
// A pass ended before its end without a stop and without a reason given.
inline constexpr const char* kMsgAnalyseFailed = "分析抖动失败";
inline constexpr const char* kMsgProcessFailed = "处理失败";
// The transforms file of a finished analysis is cut off; its path follows.
inline constexpr const char* kMsgTransformsCutOff = "变换文件写入不完整";

// Why a pass could not be set up, for callers that word the message
// themselves.
enum class TPassFailure {
  None,
  InputMissing,     // no regular file at the input path
  BadSettings,      // a setting outside its range (CheckStabSettings)
  OpenInput,        // AddTask failed: not a file the libraries can read
  NoVideo,          // no video stream (audio only, a cover picture only)
  PictureTooSmall,  // smaller than kMinStabWidth x kMinStabHeight
  OpenOutput,       // SetOutput failed (output name, options, filters)
};

// What a failed set-up step leaves to show.
struct TPassSetupResult {
  int task = -1;        // the task's index, or -1
  TPassFailure failure = TPassFailure::None;
  std::string message;  // empty on success
  int width = 0;        // the picture's size, with PictureTooSmall
  int height = 0;
  // On success: the size of the picture the passes work on (upright, after
  // the safety steps) and the size pass 1 measures it at (smaller only with
  // settings.analysis_width); zero when the input does not tell its size.
  TPictureSize picture;
  TPictureSize analysed;
  // On success: what the safety steps do to the picture and what the
  // output keeps (its options went in front of the pass's option string).
  TStabOutput output;
  explicit operator bool() const { return task >= 0; }
};

// Adds one pass for names.input to `encoder`: AddTask (no input options),
// then SetOutput with the pass's output name and options (both handed over
// as LocalFileUrl, so a name is always a local file's): the output
// options ChooseStabOutput picks for this input and output (each picture at
// its own time; pass 2 at the input's depth) followed by Pass1Options or
// Pass2Options. Checks first that
// the input is a regular file (kMsgInputMissing) and, once it is open, that
// its video can be stabilised (a clear message otherwise). Pass 2 deletes
// the pass 1 output first (a missing one is no error).
//
// On a failure nothing of the pass stays in the encoder (the task is
// removed; other tasks are untouched) and `message` holds the encoder's
// LastErrMsg followed by the error lines the engine logged during the failed
// call ("Unable to find a suitable output format ...", ...), one per line,
// with the files named as in `names` (WithPlainPaths).
// Throws what AddTask throws for misuse ("FFmpeg libraries not loaded.",
// "Cannot AddTask while working.").
TPassSetupResult AddStabPass(TCustomEncoder& encoder, TStabPass pass, const TStabFileNames& names,
                             const TStabSettings& settings);

// The URL a pass hands the engine for the local file `path`: "file:" +
// path, so that a name that reads like another protocol ("a:b.mp4",
// "pipe:1.mp4") still names the file.
std::string LocalFileUrl(const std::string& path);
// `text`, an engine's message, with the LocalFileUrl of each of `paths`
// written as the path itself, as the user named the file.
std::string WithPlainPaths(std::string text, std::span<const std::string> paths);

// Whether the opened input of `task` has a video stream the passes can work
// on: failure None, else NoVideo or PictureTooSmall with the message (and the
// size). `task` and the message are left as they are on success.
TPassSetupResult CheckStabilisableInput(TCustomEncoder& encoder, int task);

// The video stream the passes work on: the largest picture that is not an
// attached cover picture (the one an output takes by itself). nullptr when
// there is none.
const AVStream* StabVideoStream(const AVFormatContext* ic);

// Deletes a file when it is there; a missing file, or one that cannot be
// deleted, is ignored.
void DeleteFileQuietly(const std::string& path);

// Whether the transforms file of a finished analysis is whole: it ends with
// a complete frame line. vid.stab cannot report every failed write (the
// error of its last one, made when it closes the file, is dropped), so a
// disk that fills up can leave the file cut off in the middle of a frame
// while the pass reports success. A missing file is not whole.
bool TransformsFileComplete(const std::string& path);
// Whether the file system holding `path` has no room left for its user (why
// a file written there ends early).
bool NoSpaceLeft(const std::string& path);
// The window's message about a cut-off transforms file: kMsgTransformsCutOff,
// the path and, when its disk is full, the system's "No space left on device".
std::string TransformsCutOffMessage(const std::string& path);

// After pass 1 (every end): deletes the pass 1 output; with
// delete_transforms (cancelled or failed) also the transforms file.
void CleanUpAfterAnalyse(const TStabFileNames& names, bool delete_transforms);
// After pass 2 (every end): deletes the transforms file; the result stays.
void CleanUpAfterProcess(const TStabFileNames& names);

// CurrentDuration / TotalDuration x 100 rounded half to even; nothing when
// TotalDuration <= 0 (the bar keeps its position). Clamped to 0..100.
std::optional<int> ProgressPosition(const TProgressInfo& info);

}  // namespace steadify
