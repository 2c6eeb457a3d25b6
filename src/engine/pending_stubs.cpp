// Stand-ins for three engine steps that other branches are building: each is
// weak, so the real definition replaces it as soon as it is linked in.
// Delete this file once all have been merged.
#include "engine/ffmpeg_opt.h"
#include "options/diag.h"

namespace steadify {

__attribute__((weak)) const AVCodec* TCustomFFmpegOpt::FindCodecByName(const char* Name, AVMediaType type,
                                                                        bool Encoder) {
  const char* kind = Encoder ? "encoder" : "decoder";
  const AVCodec* codec = Encoder ? ff::avcodec_find_encoder_by_name(Name) : ff::avcodec_find_decoder_by_name(Name);
  if (codec == nullptr) {
    if (const AVCodecDescriptor* desc = ff::avcodec_descriptor_get_by_name(Name)) {
      codec = Encoder ? ff::avcodec_find_encoder(desc->id) : ff::avcodec_find_decoder(desc->id);
    }
  }
  if (codec == nullptr) EngineErrorFmt("Unknown %s \"%s\"", kind, Name);
  if (codec->type != type) EngineErrorFmt("Invalid %s type \"%s\"", kind, Name);
  return codec;
}

__attribute__((weak)) void TCustomFFmpegOpt::InitOutputFilter(TOutputFilter*, TOptionsContext&, AVFormatContext*) {
  EngineError("Outputs of complex filter graphs are not supported yet.");
}

__attribute__((weak)) int TCustomFFmpegOpt::OpenInputFile(TOptionsContext&, const std::string&,
                                                           const std::string&, const std::string&) {
  FLastErrMsg = "Opening input files is not supported yet.";
  return AVERROR(ENOSYS);
}

}  // namespace steadify
