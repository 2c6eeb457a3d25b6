/*
 * Feeds one stream through a decoder: each packet sent is followed by a drain of the frames it
 * releases, and a null packet at the end brings out those still held back. The frame is
 * unreferenced after each callback, so a callback that wants to keep the picture must take its own
 * reference or copy.
 */
#include "common/decode_stream.h"

#include "runtime/av_holders.h"
#include "runtime/ffapi.h"

namespace steadify::testing {

void DecodeStream(AVFormatContext* ic, int index,
                  const std::function<void(const AVFrame*, const AVStream*)>& on_frame) {
  AVStream* st = ic->streams[index];
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return;
  AVCodecContextPtr dec(ff::avcodec_alloc_context3(codec));
  if (ff::avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return;
  dec->pkt_timebase = st->time_base;
  if (ff::avcodec_open2(dec.get(), codec, nullptr) < 0) return;
  AVPacketPtr pkt(ff::av_packet_alloc());
  AVFramePtr frame(ff::av_frame_alloc());
  const auto drain = [&] {
    while (ff::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      on_frame(frame.get(), st);
      ff::av_frame_unref(frame.get());
    }
  };
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      // A packet the decoder refuses is lost, as it is for any reader.
      (void)ff::avcodec_send_packet(dec.get(), pkt.get());
      drain();
    }
    // Packets of other streams are released here too, before the next read reuses the packet.
    ff::av_packet_unref(pkt.get());
  }
  (void)ff::avcodec_send_packet(dec.get(), nullptr);
  drain();
}

}  // namespace steadify::testing
