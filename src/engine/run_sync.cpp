// A whole conversion on the calling thread, with the engine error caught.
#include <exception>

#include "engine/ffmpeg.h"
#include "options/error_text.h"

namespace steadify {

bool TCustomFFmpeg::TranscodeSynchronously() {
  FLastErrMsg.clear();
  FFinished = false;
  FFatalException = false;
  FFatalMessage.clear();
  try {
    if (!FTranscodeInitialized) {
      const int ret = transcode_init();
      if (ret < 0) {
        if (FLastErrMsg.empty()) {
          FLastErrMsg = AVErrorText("transcode_init() error", ret) +
                        ". Please check error log message(reported by FFLogger) to find out more detail information.";
        }
        ReleaseStreamResources();
        return false;
      }
      FTranscodeInitialized = true;
    }
    RunTranscode();
  } catch (const std::exception& e) {
    FFatalException = true;
    FFatalMessage = e.what();
    // The engine error stored its text already; a failure raised after the
    // run (trailers) did not, and its specific cause is the better text.
    if (FLastErrMsg.empty()) FLastErrMsg = FFatalMessage;
  }
  if (!FTranscodeCleanuped) ReleaseStreamResources();
  return FFinished;
}

}  // namespace steadify
