// Stream information about one opened input: how many streams it has, their
// types, codecs, picture sizes and frame rates, and the input's duration.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/av_holders.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace steadify {

// Either attached to a demuxer context someone else owns (a task's input:
// it must not outlive that context) or owning one it opened itself with
// LoadFile (the component's stand-alone decoder). Questions about a stream
// index outside the input, or asked before anything is open, get the
// "unknown" answers (0, empty, AVMEDIA_TYPE_UNKNOWN, AV_NOPTS_VALUE) and
// never read outside the input. Used by one thread at a time; the FFmpeg
// libraries must be loaded.
class TFFDecoder {
 public:
  TFFDecoder() = default;
  explicit TFFDecoder(const AVFormatContext* attached) : ctx_(attached) {}
  TFFDecoder(const TFFDecoder&) = delete;
  TFFDecoder& operator=(const TFFDecoder&) = delete;

  // Opens and probes FileName, replacing what was open or attached. False
  // with the reason in LastErrMsg (the library's error text).
  bool LoadFile(const std::string& FileName);
  // Forgets the input (closing it when this object opened it).
  void Close();
  bool Opened() const { return ctx_ != nullptr; }
  const std::string& LastErrMsg() const { return last_err_msg_; }

  int StreamCount() const;
  AVMediaType StreamType(int AStreamIndex) const;
  // The codec's short name ("h264", "aac"), empty when unknown.
  std::string CodecName(int AStreamIndex) const;
  // The first stream of that type, or -1.
  int FirstStreamOf(AVMediaType type) const;
  // The input's duration in microseconds, AV_NOPTS_VALUE when unknown.
  std::int64_t Duration() const;
  // Picture size of a video stream, 0 for other streams.
  int Width(int AStreamIndex) const;
  int Height(int AStreamIndex) const;
  // The frame rate the library guesses for a video stream, {0, 1} when unknown.
  AVRational FrameRate(int AStreamIndex) const;

 private:
  const AVStream* Stream(int AStreamIndex) const;
  const AVCodecParameters* VideoParameters(int AStreamIndex) const;

  AVInputFormatContextPtr owned_;
  const AVFormatContext* ctx_ = nullptr;
  std::string last_err_msg_;
};

}  // namespace steadify
