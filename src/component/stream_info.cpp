/*
 * Answers questions about one demuxer context, which LoadFile opens and owns or which was attached
 * from outside. The queries read it through ctx_, and owned_ is filled only when this object has
 * to close it. Stream does the index check that the per-stream queries build on, so a bad index or
 * a closed input ends in their "unknown" answers.
 */
#include "component/stream_info.h"

#include "engine/files/fifo_io.h"
#include "options/error_text.h"
#include "runtime/ffapi.h"

namespace steadify {

bool TFFDecoder::LoadFile(const std::string& FileName) {
  // The former input goes first, so after a failed load nothing is open, not even what was there
  // before.
  Close();
  // Probing would wait for a writer without a watchdog, then eat what it sends.
  if (IsLocalFifo(FileName.c_str())) {
    last_err_msg_ = FileName + ": a FIFO cannot be opened for stream information";
    return false;
  }
  AVFormatContext* ic = nullptr;
  int ret = ff::avformat_open_input(&ic, FileName.c_str(), nullptr, nullptr);
  if (ret < 0) {
    last_err_msg_ = AVErrorText(FileName, ret);
    return false;
  }
  // From here the holder closes the context on the early return below. A failed
  // avformat_open_input needs no such care, as it frees the context itself.
  AVInputFormatContextPtr holder(ic);
  ret = ff::avformat_find_stream_info(ic, nullptr);
  if (ret < 0) {
    last_err_msg_ = AVErrorText(FileName + ": could not find codec parameters", ret);
    return false;
  }
  last_err_msg_.clear();
  owned_ = std::move(holder);
  ctx_ = owned_.get();
  return true;
}

void TFFDecoder::Close() {
  // An attached context is only forgotten here; owned_ is then empty and nothing gets closed.
  ctx_ = nullptr;
  owned_.reset();
}

const AVStream* TFFDecoder::Stream(int AStreamIndex) const {
  if (ctx_ == nullptr || AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ctx_->nb_streams)) return nullptr;
  return ctx_->streams[AStreamIndex];
}

int TFFDecoder::StreamCount() const { return ctx_ == nullptr ? 0 : static_cast<int>(ctx_->nb_streams); }

AVMediaType TFFDecoder::StreamType(int AStreamIndex) const {
  const AVStream* st = Stream(AStreamIndex);
  return st == nullptr ? AVMEDIA_TYPE_UNKNOWN : st->codecpar->codec_type;
}

std::string TFFDecoder::CodecName(int AStreamIndex) const {
  const AVStream* st = Stream(AStreamIndex);
  if (st == nullptr || st->codecpar->codec_id == AV_CODEC_ID_NONE) return {};
  return ff::avcodec_get_name(st->codecpar->codec_id);
}

int TFFDecoder::FirstStreamOf(AVMediaType type) const {
  for (int i = 0; i < StreamCount(); ++i) {
    if (StreamType(i) == type) return i;
  }
  return -1;
}

std::int64_t TFFDecoder::Duration() const {
  return ctx_ == nullptr ? AV_NOPTS_VALUE : ctx_->duration;
}

const AVCodecParameters* TFFDecoder::VideoParameters(int AStreamIndex) const {
  const AVStream* st = Stream(AStreamIndex);
  return st != nullptr && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? st->codecpar : nullptr;
}

int TFFDecoder::Width(int AStreamIndex) const {
  const AVCodecParameters* par = VideoParameters(AStreamIndex);
  return par == nullptr ? 0 : par->width;
}

int TFFDecoder::Height(int AStreamIndex) const {
  const AVCodecParameters* par = VideoParameters(AStreamIndex);
  return par == nullptr ? 0 : par->height;
}

AVRational TFFDecoder::FrameRate(int AStreamIndex) const {
  // Only an existing stream can have the video type, so past this check neither pointer below is
  // null.
  if (StreamType(AStreamIndex) != AVMEDIA_TYPE_VIDEO) return {0, 1};
  // The guess only reads the context and the stream.
  auto* ic = const_cast<AVFormatContext*>(ctx_);
  auto* st = const_cast<AVStream*>(Stream(AStreamIndex));
  return ff::av_guess_frame_rate(ic, st, nullptr);
}

}  // namespace steadify
