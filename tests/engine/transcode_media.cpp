// The conversion runner and the independent reader of transcode_test_support.h.
#include <stdexcept>

#include "runtime/av_holders.h"
#include "options/error_text.h"
#include "output_test_support.h"
#include "runtime/ffapi.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

// Zero and positive results pass, so calls that return a size can be checked too; a negative one
// throws with the step's name.
void Check(int ret, const std::string& step) {
  if (ret < 0) throw std::runtime_error(AVErrorText("reader: " + step, ret));
}

// FNV-1a over the picture's pixels without line padding.
std::uint64_t PictureHash(const AVFrame* frame) {
  const auto fmt = static_cast<AVPixelFormat>(frame->format);
  // Alignment 1 packs the rows, so equal pictures hash alike whatever their linesize: 64x48 in
  // rgb24 gives 64 * 3 * 48 = 9216 bytes.
  const int size = ff::av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
  Check(size, "picture size");
  std::vector<std::uint8_t> pixels(static_cast<size_t>(size));
  Check(ff::av_image_copy_to_buffer(pixels.data(), size, frame->data, frame->linesize, fmt, frame->width,
                                    frame->height, 1),
        "picture copy");
  std::uint64_t hash = 1469598103934665603ULL;
  for (std::uint8_t byte : pixels) hash = (hash ^ byte) * 1099511628211ULL;
  return hash;
}

// A null ctx marks a stream whose packets are only counted. out points into ReadMedia's contents
// vector, which must not be resized while decoders are in use.
struct Decoder {
  AVCodecContextPtr ctx;
  StreamContents* out = nullptr;
};

// Takes frames until the decoder returns a negative code. Needing more input, the end of the
// stream and a decoding error all end the loop alike, without a throw.
void Receive(Decoder& d, AVFrame* frame) {
  while (ff::avcodec_receive_frame(d.ctx.get(), frame) >= 0) {
    d.out->pts.push_back(frame->best_effort_timestamp);
    if (d.out->type == AVMEDIA_TYPE_VIDEO) d.out->frame_hashes.push_back(PictureHash(frame));
    // nb_samples is per channel, so one second at 44100 Hz adds 44100 for mono and stereo alike.
    if (d.out->type == AVMEDIA_TYPE_AUDIO) d.out->samples += frame->nb_samples;
    ff::av_frame_unref(frame);
  }
}

}  // namespace

ConversionResult RunConversion(TCustomFFmpeg& engine, const std::vector<ConversionInput>& inputs,
                               const std::string& output_options, const std::string& output) {
  ConversionResult result;
  for (const ConversionInput& input : inputs) {
    if (OpenInput(engine, input.options, input.file) < 0) {
      result.message = engine.LastError();
      return result;
    }
  }
  if (OpenOutput(engine, output_options, output) < 0) {
    result.message = engine.LastError();
    return result;
  }
  // Set before the run, so a failure midway shows as opened but not finished, while a failed open
  // returns earlier.
  result.opened = true;
  result.finished = engine.TranscodeSynchronously();
  // Copied before the cleanup, so the result doesn't depend on what that does to the engine's
  // error text.
  result.message = engine.LastError();
  engine.CleanupEngine();
  return result;
}

// The engine is gone on return; a test that reads its counters or fatal message needs the overload
// above.
ConversionResult RunConversion(const std::vector<ConversionInput>& inputs, const std::string& output_options,
                               const std::string& output) {
  TCustomFFmpeg engine;
  return RunConversion(engine, inputs, output_options, output);
}

// With a null format, or a name FFmpeg doesn't know, the demuxer is probed.
std::vector<StreamContents> ReadMedia(const std::string& path, const char* format) {
  AVFormatContext* raw = nullptr;
  const AVInputFormat* ifmt = format != nullptr ? ff::av_find_input_format(format) : nullptr;
  Check(ff::avformat_open_input(&raw, path.c_str(), ifmt, nullptr), "open " + path);
  AVInputFormatContextPtr ic(raw);
  Check(ff::avformat_find_stream_info(ic.get(), nullptr), "stream info");

  std::vector<StreamContents> contents(ic->nb_streams);
  std::vector<Decoder> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    contents[i].type = st->codecpar->codec_type;
    contents[i].time_base = st->time_base;
    contents[i].sample_rate = st->codecpar->sample_rate;
    // Set before the skips below, because the read loop counts packets through it for every
    // stream.
    decoders[i].out = &contents[i];
    // Subtitles are only counted (their decoders have no send/receive).
    if (contents[i].type != AVMEDIA_TYPE_VIDEO && contents[i].type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) continue;
    decoders[i].ctx.reset(ff::avcodec_alloc_context3(codec));
    Check(ff::avcodec_parameters_to_context(decoders[i].ctx.get(), st->codecpar), "decoder parameters");
    // Copying the codec parameters doesn't set this unit of the packet timestamps.
    decoders[i].ctx->pkt_timebase = st->time_base;
    Check(ff::avcodec_open2(decoders[i].ctx.get(), codec, nullptr), "open decoder");
  }

  AVPacketPtr pkt(ff::av_packet_alloc());
  AVFramePtr frame(ff::av_frame_alloc());
  while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
    Decoder& d = decoders[static_cast<size_t>(pkt->stream_index)];
    d.out->packets++;
    if (d.ctx) {
      // A packet the decoder refuses counts, but gives no frame.
      if (ff::avcodec_send_packet(d.ctx.get(), pkt.get()) >= 0) Receive(d, frame.get());
    }
    ff::av_packet_unref(pkt.get());
  }
  for (Decoder& d : decoders) {
    if (!d.ctx) continue;
    // A null packet starts draining: pictures held back for reordering, as with B-frames, come out
    // only now.
    ff::avcodec_send_packet(d.ctx.get(), nullptr);
    Receive(d, frame.get());
  }
  return contents;
}

}  // namespace steadify::testing
