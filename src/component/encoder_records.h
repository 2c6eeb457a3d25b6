// The records the encoder component exchanges with an application: what
// describes one input and one output of a task, and what each event carries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/hook_picture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace steadify {

class TCustomEncoder;
// The engine's types the events carry, named only: an application handles
// them through pointers and needs no engine header.
class TBitmap;
class TCustomFFmpegOpt;
// The engine's own event of that name (the same type, declared again).
using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpegOpt* Sender, AVFormatContext* AFormatContext)>;

// One input of a task. Fill it with InitInputOptions before setting fields.
struct TInputOptions {
  std::string FileName;  // filled from the call's file name when empty
  std::string Options;   // option string of this input
  std::string Presets;   // presets string
  int Tag = 0;           // free for the application
  void* Data = nullptr;  // free for the application
};
using PInputOptions = TInputOptions*;

// One output of a task. Fill it with InitOutputOptions before setting fields.
struct TOutputOptions {
  std::string FileName;
  std::string Options;
  std::string Presets;
  bool AudioInputHook = false;  // deliver OnAudioInputHook for this task
  bool AudioOutputHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int VideoHookBitsPixel = 32;  // layout of the bitmaps handed to the video hooks
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  int Tag = 0;
  void* Data = nullptr;
};
using POutputOptions = TOutputOptions*;

void InitInputOptions(TInputOptions* AOptions);
void InitOutputOptions(TOutputOptions* AOptions);

// The engine's progress report of one task (times in microseconds).
struct TProgressInfo {
  int TaskIndex = 0;
  int FileIndex = 0;
  int FrameNumber = 0;
  int FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  std::int64_t CurrentSize = 0;  // bytes
  std::int64_t CurrentDuration = 0;
  std::int64_t TotalDuration = 0;
};
using PProgressInfo = TProgressInfo*;

// The end of one task, or with TaskIndex -1 the end of the whole run (which
// always reads Finished true; only the per-task events tell the outcome).
struct TTerminateInfo {
  int TaskIndex = 0;
  bool Finished = false;   // ran to its end without a stop request or an error
  bool Exception = false;  // an error ended it
  std::string ExceptionMsg;
};

// Video hooks. Update (true on entry): write the bitmap back into the frame.
// StopHook (false on entry): no further calls of this hook for the task.
struct THookInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  std::int64_t PTS = 0;
  bool Update = true;
  bool StopHook = false;
};
using PHookInfo = THookInfo*;

// Frame hooks: the planes of the frame itself.
struct TFrameHookInfo {
  int TaskIndex = 0;
  int FrameNumber = 0;
  THookPicture* Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = 0;
  int Height = 0;
  std::int64_t PTS = 0;
};
using PFrameHookInfo = TFrameHookInfo*;

struct TPreviewInfo {
  int TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  std::int64_t PTS = 0;
};

// The application's events. Sender is the component, except for
// OnBeforeFindStreamInfo (TBeforeFindStreamInfoEvent, the engine's event),
// whose Sender is the task.
using TEncAudioHookEvent = std::function<void(TCustomEncoder* Sender, int ATaskIndex, std::int64_t APTS,
                                              AVFrame* AFrame, int ASize, int ASampleRate, int AChannels,
                                              AVSampleFormat ASampleFormat)>;
using TEncVideoHookEvent = std::function<void(TCustomEncoder* Sender, PHookInfo AHookInfo)>;
using TEncFrameHookEvent = std::function<void(TCustomEncoder* Sender, PFrameHookInfo AHookInfo)>;
using TEncPreviewBitmapEvent = std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;
using TEncProgressEvent = std::function<void(TCustomEncoder* Sender, PProgressInfo AProgressInfo)>;
using TStartEvent = std::function<void(TCustomEncoder* Sender, int ATaskIndex)>;
using TTerminateEvent = std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;

}  // namespace steadify
