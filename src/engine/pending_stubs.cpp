// Stand-in for an engine step that another branch is building: it is
// weak, so the real definition replaces it as soon as it is linked in.
// Delete this file once that has been merged.
#include "engine/ffmpeg_opt.h"

namespace steadify {

__attribute__((weak)) void TCustomFFmpegOpt::InitOutputFilter(TOutputFilter*, TOptionsContext&, AVFormatContext*) {
  EngineError("Outputs of complex filter graphs are not supported yet.");
}

}  // namespace steadify
