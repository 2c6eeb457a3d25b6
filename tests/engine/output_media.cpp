// Combined media for the output suites: streams of fixture files copied
// packet by packet into one file, with their dispositions and metadata
// chosen by the test, and an optional cover picture.
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "runtime/av_holders.h"
#include "options/error_text.h"
#include "output_test_support.h"
#include "runtime/ffapi.h"

namespace steadify::testing {
namespace {

// Only negative results are errors; a positive one passes, which matters because
// avformat_write_header may return 1 on success.
void Check(int ret, const std::string& step) {
  if (ret < 0) throw std::runtime_error(AVErrorText("combined file: " + step, ret));
}

// One PNG picture of 16x16 grey pixels, as a packet.
AVPacketPtr EncodeCover() {
  const AVCodec* png = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (png == nullptr) throw std::runtime_error("combined file: no PNG encoder");
  AVCodecContextPtr enc(ff::avcodec_alloc_context3(png));
  enc->width = 16;
  enc->height = 16;
  enc->pix_fmt = AV_PIX_FMT_RGB24;
  enc->time_base = AVRational{1, 1};
  Check(ff::avcodec_open2(enc.get(), png, nullptr), "open PNG encoder");
  AVFramePtr frame(ff::av_frame_alloc());
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = 16;
  frame->height = 16;
  Check(ff::av_frame_get_buffer(frame.get(), 0), "picture buffer");
  // A row is 16 pixels of 3 bytes, 48 in all. Rows are filled one by one because linesize may
  // include padding.
  for (int y = 0; y < 16; ++y) std::memset(frame->data[0] + y * frame->linesize[0], 0x80, 48);
  frame->pts = 0;
  AVPacketPtr pkt(ff::av_packet_alloc());
  // With default threading the PNG encoder has no delay, so the packet is ready without flushing.
  Check(ff::avcodec_send_frame(enc.get(), frame.get()), "send picture");
  Check(ff::avcodec_receive_packet(enc.get(), pkt.get()), "receive picture");
  return pkt;
}

}  // namespace

// Output streams follow the order of the list, with the cover last. Failures throw, leaving
// cleanup to the holders.
void WriteCombinedFile(const std::string& path, const std::vector<CombinedStream>& streams,
                       const CombinedExtras& extras) {
  AVFormatContext* raw = nullptr;
  Check(ff::avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()), "output context");
  // The holder owns the context from here on; raw remains a plain alias for the library calls.
  AVOutputFormatContextPtr oc(raw);

  // Each source file is opened once; (file, stream) -> output stream.
  std::map<std::string, AVInputFormatContextPtr> sources;
  std::map<std::pair<std::string, int>, AVStream*> targets;
  for (const CombinedStream& s : streams) {
    // The first use of a file inserts an empty holder that is filled below; later entries for that
    // file find it open.
    AVInputFormatContextPtr& ic = sources[s.file];
    if (!ic) {
      AVFormatContext* in = nullptr;
      Check(ff::avformat_open_input(&in, s.file.c_str(), nullptr, nullptr), "open " + s.file);
      // Ownership is taken before probing, so a failed probe cannot leak the input.
      ic.reset(in);
      Check(ff::avformat_find_stream_info(in, nullptr), "probe " + s.file);
    }
    const AVStream* from = ic->streams[s.index];
    AVStream* to = ff::avformat_new_stream(raw, nullptr);
    Check(ff::avcodec_parameters_copy(to->codecpar, from->codecpar), "stream parameters");
    // A tag from the source container may be invalid in the new one; 0 lets the muxer choose.
    to->codecpar->codec_tag = 0;
    to->time_base = from->time_base;
    to->disposition = s.disposition >= 0 ? s.disposition : from->disposition;
    for (const auto& [key, value] : s.metadata) ff::av_dict_set(&to->metadata, key.c_str(), value.c_str(), 0);
    targets[{s.file, s.index}] = to;
  }
  for (const auto& [key, value] : extras.metadata) ff::av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);

  AVPacketPtr cover;
  AVStream* cover_st = nullptr;
  if (extras.cover) {
    cover = EncodeCover();
    cover_st = ff::avformat_new_stream(raw, nullptr);
    cover_st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    cover_st->codecpar->codec_id = AV_CODEC_ID_PNG;
    cover_st->codecpar->width = 16;
    cover_st->codecpar->height = 16;
    cover_st->codecpar->format = AV_PIX_FMT_RGB24;
    cover_st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    cover_st->time_base = AVRational{1, 90000};
  }

  Check(ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open " + path);
  AVDictionary* options = nullptr;
  // Matroska would otherwise mark the first track of each type as default.
  ff::av_dict_set(&options, "default_mode", "passthrough", 0);
  // The muxer removes the options it knows. MP4 leaves default_mode behind, which is ignored. The
  // dictionary is freed before the check because Check may throw.
  const int header = ff::avformat_write_header(raw, &options);
  ff::av_dict_free(&options);
  Check(header, "write header");

  if (cover) {
    cover->stream_index = cover_st->index;
    cover->pts = cover->dts = 0;
    cover->flags |= AV_PKT_FLAG_KEY;
    Check(ff::av_interleaved_write_frame(raw, cover.get()), "write cover");
  }
  AVPacketPtr pkt(ff::av_packet_alloc());
  // Files are read whole, one after another in name order; av_interleaved_write_frame puts packets
  // into time order.
  for (auto& [file, ic] : sources) {
    while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
      const auto target = targets.find({file, pkt->stream_index});
      if (target == targets.end()) {
        // A skipped packet's reference is released here; for written packets the muxer takes it
        // over.
        ff::av_packet_unref(pkt.get());
        continue;
      }
      // Must precede the next line, which overwrites the source index used here. The target's time
      // base is read now because writing the header may have changed it.
      ff::av_packet_rescale_ts(pkt.get(), ic->streams[pkt->stream_index]->time_base, target->second->time_base);
      pkt->stream_index = target->second->index;
      pkt->pos = -1;
      Check(ff::av_interleaved_write_frame(raw, pkt.get()), "write packet");
    }
  }
  // Also writes out the packets still queued for interleaving.
  Check(ff::av_write_trailer(raw), "write trailer");
}

}  // namespace steadify::testing
