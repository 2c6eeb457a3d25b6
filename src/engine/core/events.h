// The events an engine raises. Sender is always the engine. The component
// assigns them before a run; they are called on the thread that runs the
// conversion (FOnBeforeFindStreamInfo on the thread that opens the input).
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/hook_picture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace steadify {

class TCustomFFmpegOpt;
class TCustomFFmpeg;
// The bitmap handed to video hooks and previews (defined with the picture
// converter of the hooks).
class TBitmap;


using TNotifyEvent = std::function<void(TCustomFFmpeg* Sender)>;
using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpegOpt* Sender, AVFormatContext* AFormatContext)>;
using TFFAudioHookEvent = std::function<void(TCustomFFmpeg* Sender, std::int64_t APTS, AVFrame* AFrame, int ASize,
                                             int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
// AUpdate (true on entry): write the bitmap back into the frame. AStopHook
// (false on entry): no further calls of this hook for the run.
using TFFVideoHookEvent = std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber,
                                             std::int64_t APTS, bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent = std::function<void(TCustomFFmpeg* Sender, THookPicture* APicture, AVPixelFormat APixFmt,
                                             int AFrameNumber, int AWidth, int AHeight, std::int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS)>;
using TFFProgressEvent = std::function<void(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                            float AQuality, float ABitRate, std::int64_t ACurrentSize,
                                            std::int64_t ACurrentDuration, std::int64_t ATotalDuration)>;

}  // namespace steadify
