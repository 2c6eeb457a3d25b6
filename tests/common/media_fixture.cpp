/*
 * Encodes synthetic pictures and tones and muxes them with optional subtitles, attachments and
 * chapters. WriteMediaFile creates the streams and chapters before the header, writes the
 * subtitles, then feeds the picture and sound encoders in time order, flushes them and writes the
 * trailer. A Track ties an encoder to its stream, and Encode converts packet times between their
 * two time bases, which may differ once the header is written. Check and NotNull turn FFmpeg
 * failures into std::runtime_error.
 */
#include "common/media_fixture.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "runtime/av_holders.h"
#include "options/error_text.h"
#include "runtime/ffapi.h"

namespace steadify::testing {
namespace {

// FFmpeg reports errors as negative values, so a positive result such as an encoded size passes.
void Check(int ret, const std::string& step) {
  if (ret < 0) throw std::runtime_error(AVErrorText("fixture: " + step, ret));
}

// Hands the pointer back so that a call can be wrapped where its result is used.
template <typename T>
T* NotNull(T* p, const std::string& step) {
  if (p == nullptr) throw std::runtime_error("fixture: " + step + " failed");
  return p;
}

// One encoder and the stream it feeds.
struct Track {
  AVCodecContextPtr enc;
  // Owned by the output context, which frees it.
  AVStream* st = nullptr;
  AVFramePtr frame;
  // Counts from 0 without the fixture's start offset. For video it is the frame number, which
  // frame_pts turns into a time; for audio it is the number of samples sent.
  std::int64_t next_pts = 0;  // in the encoder's time base
};

// The caller must have set up the encoder fully, because opening it reads the settings. The stream
// parameters are copied after that, since opening can add codec headers to them.
void OpenEncoder(Track& t, AVFormatContext* oc) {
  // Containers such as mp4 keep the codec headers in the file header instead of in the packets.
  // The encoder has to know this before it is opened.
  if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0) t.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(ff::avcodec_open2(t.enc.get(), t.enc->codec, nullptr), "open encoder");
  t.st = NotNull(ff::avformat_new_stream(oc, nullptr), "new stream");
  // This is a request: the muxer may choose another time base when it writes the header.
  t.st->time_base = t.enc->time_base;
  Check(ff::avcodec_parameters_from_context(t.st->codecpar, t.enc.get()), "stream parameters");
  t.frame.reset(NotNull(ff::av_frame_alloc(), "frame"));
}

Track MakeVideo(AVFormatContext* oc, const MediaFixture& fixture) {
  const AVCodec* codec = NotNull(ff::avcodec_find_encoder_by_name(fixture.video_codec.c_str()), "video encoder");
  Track t;
  t.enc.reset(NotNull(ff::avcodec_alloc_context3(codec), "video context"));
  t.enc->width = fixture.width;
  t.enc->height = fixture.height;
  t.enc->pix_fmt = fixture.pix_fmt;
  // At a fixed rate one tick is one frame, so 25/1 gives 1/25 and the frame number is its time.
  // Explicit times use milliseconds instead, so 0.15 s becomes 150.
  t.enc->time_base =
      fixture.frame_times.empty() ? AVRational{fixture.frame_rate.den, fixture.frame_rate.num} : AVRational{1, 1000};
  t.enc->framerate = fixture.frame_rate;
  t.enc->gop_size = fixture.gop_size;
  t.enc->max_b_frames = fixture.max_b_frames;
  OpenEncoder(t, oc);
  // The matrix is nine 32-bit integers, 36 bytes, and must be on the stream before the header is
  // written.
  if (fixture.rotation != 0) {
    auto* matrix = reinterpret_cast<int32_t*>(
        NotNull(ff::av_stream_new_side_data(t.st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)), "display matrix"));
    ff::av_display_rotation_set(matrix, fixture.rotation);
  }
  // The buffer's size is worked out from these three fields, so they come before the allocation.
  t.frame->format = t.enc->pix_fmt;
  t.frame->width = fixture.width;
  t.frame->height = fixture.height;
  Check(ff::av_frame_get_buffer(t.frame.get(), 0), "video frame buffer");
  return t;
}

Track MakeAudio(AVFormatContext* oc, const MediaFixture& fixture, bool wav) {
  // A codec named by the fixture wins; otherwise wav gets 16-bit PCM and other containers get AAC.
  const std::string name = !fixture.audio_codec.empty() ? fixture.audio_codec : wav ? "pcm_s16le" : "aac";
  const AVCodec* codec = NotNull(ff::avcodec_find_encoder_by_name(name.c_str()), "audio encoder");
  Track t;
  t.enc.reset(NotNull(ff::avcodec_alloc_context3(codec), "audio context"));
  t.enc->sample_rate = fixture.sample_rate;
  // Takes the first format the encoder lists. FillSound must be able to write it and throws for
  // anything but float and 16-bit samples.
  t.enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // An unspecified layout carries a channel count but no speaker positions.
  if (fixture.unspecified_layout) {
    t.enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    t.enc->ch_layout.nb_channels = fixture.channels;
  } else {
    ff::av_channel_layout_default(&t.enc->ch_layout, fixture.channels);
  }
  // One tick is one sample, so audio times are plain sample counts.
  t.enc->time_base = AVRational{1, fixture.sample_rate};
  t.enc->bit_rate = 32000;
  OpenEncoder(t, oc);
  return t;
}

// A pattern that moves one step per frame, in any layout: 8-bit samples as
// bytes, deeper ones as native 16-bit words within their depth, pal8 as
// indices into a grey-green ramp.
void FillPicture(AVFrame* f, int index) {
  // The encoder may still hold a reference to the previous picture. This gives the frame a buffer
  // of its own when that is so, and the held picture stays unchanged.
  Check(ff::av_frame_make_writable(f), "writable video frame");
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  if (fmt == AV_PIX_FMT_YUV420P) {
    for (int y = 0; y < f->height; ++y) {
      // The cast wraps at 256. In frame 2 the pixel at x 10, y 20 gets 10 + 20 + 6 = 36, and the
      // same value lies three columns further left in the next frame.
      for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * index);
    }
    for (int y = 0; y < f->height / 2; ++y) {
      for (int x = 0; x < f->width / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + y);
        f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(64 + x);
      }
    }
    return;
  }
  const AVPixFmtDescriptor* desc = NotNull(ff::av_pix_fmt_desc_get(fmt), "pixel format");
  const int depth = desc->comp[0].depth;
  const bool palette = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  for (int p = 0; p < 4 && f->data[p] != nullptr; ++p) {
    if (palette && p == 1) {
      auto* colours = reinterpret_cast<uint32_t*>(f->data[1]);
      // The entries are opaque 32-bit ARGB words. Entry 0 has red 0, green 255, blue 0; entry 255
      // has red 255, green 128, blue 85.
      for (uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | i << 16 | (255 - i / 2) << 8 | i / 3;
      break;
    }
    const bool chroma = (p == 1 || p == 2) && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    // Subsampled chroma rows round up, so a height of 47 halved gives (47 + 1) >> 1 = 24 rows.
    const int rows = chroma ? (f->height + (1 << desc->log2_chroma_h) - 1) >> desc->log2_chroma_h : f->height;
    // Whole lines are filled, padding included, so packed layouts need no count of bytes per
    // pixel.
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
      if (depth > 8) {
        auto* words = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < f->linesize[p] / 2; ++x) {
          // The shift scales the 8-bit pattern to the full depth and the mask keeps it in range.
          // At 10 bits a sum of 300 becomes 1200, which wraps to 176.
          words[x] = static_cast<uint16_t>(((x + y + 3 * index) << (depth - 8)) & ((1 << depth) - 1));
        }
      } else {
        // The step of 40 per plane makes planes differ at the same position.
        for (int x = 0; x < f->linesize[p]; ++x) row[x] = static_cast<uint8_t>(x + y + 3 * index + 40 * p);
      }
    }
  }
}

void FillSound(AVFrame* f, std::int64_t first_sample, int sample_rate) {
  Check(ff::av_frame_make_writable(f), "writable audio frame");
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const int channels = f->ch_layout.nb_channels;
  const bool planar = ff::av_sample_fmt_is_planar(fmt) != 0;
  for (int i = 0; i < f->nb_samples; ++i) {
    // Time comes from the sample's position in the whole track, not in this chunk, so the sine
    // runs on without a jump between chunks.
    const double t = static_cast<double>(first_sample + i) / sample_rate;
    for (int c = 0; c < channels; ++c) {
      // Each channel has its own pitch, 440 Hz for the first and 660 Hz for the second, so swapped
      // channels can be told apart.
      const double v = 0.5 * std::sin(2 * std::numbers::pi * (440.0 + 220.0 * c) * t);
      const int plane = planar ? c : 0;
      // Planar formats hold one channel per plane. Interleaved stereo puts sample 3 of channel 1
      // at 3 * 2 + 1 = 7.
      const int at = planar ? i : i * channels + c;
      switch (fmt) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
          reinterpret_cast<float*>(f->data[plane])[at] = static_cast<float>(v);
          break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<int16_t*>(f->data[plane])[at] = static_cast<int16_t>(std::lrint(v * 32767));
          break;
        default:
          throw std::runtime_error("fixture: sample format not handled");
      }
    }
  }
}

// Sends `frame` (nullptr: end of stream) and writes what the encoder gives
// back. A packet without a duration gets `duration` (encoder time base), so
// that containers which end a track at its last packet's end (mov, mp4)
// keep the last frame.
void Encode(AVFormatContext* oc, Track& t, AVFrame* frame, AVPacket* pkt, std::int64_t duration = 0) {
  Check(ff::avcodec_send_frame(t.enc.get(), frame), "send frame");
  for (;;) {
    const int ret = ff::avcodec_receive_packet(t.enc.get(), pkt);
    // EAGAIN means the encoder wants more input, and EOF that a flush is complete; neither is an
    // error here.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    Check(ret, "receive packet");
    // Comes before the rescaling, because the given duration is in the encoder's time base.
    if (pkt->duration == 0) pkt->duration = duration;
    ff::av_packet_rescale_ts(pkt, t.enc->time_base, t.st->time_base);
    pkt->stream_index = t.st->index;
    // The muxer takes over the packet's data and leaves the packet blank, so the loop can use it
    // again.
    Check(ff::av_interleaved_write_frame(oc, pkt), "write packet");
  }
}

Track MakeSubtitles(AVFormatContext* oc, const MediaFixture& fixture) {
  const AVCodec* codec = NotNull(ff::avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE), "subtitle encoder");
  Track t;
  t.enc.reset(NotNull(ff::avcodec_alloc_context3(codec), "subtitle context"));
  t.enc->width = fixture.width;
  t.enc->height = fixture.height;
  // Subtitle times in the fixture are in milliseconds.
  t.enc->time_base = AVRational{1, 1000};
  OpenEncoder(t, oc);
  return t;
}

// Subtitles do not go through Encode: their encoder fills a plain buffer, so the packet and its
// times are made by hand. Needs the header written, since the stream's time base is final after
// that.
void WriteSubtitle(AVFormatContext* oc, Track& t, const FixtureSubtitle& s, AVPacket* pkt) {
  // Index 0 is transparent; 1 and 2 alternate every two columns.
  const std::uint32_t palette[4] = {0x00000000, 0xffffffff, 0xffff0000, 0x00000000};
  std::vector<std::uint8_t> indices(static_cast<size_t>(s.w * s.h));
  for (int y = 0; y < s.h; ++y) {
    // Columns 0 to 5 get the indices 1, 1, 2, 2, 1, 1.
    for (int x = 0; x < s.w; ++x) indices[static_cast<size_t>(y * s.w + x)] = static_cast<std::uint8_t>(1 + x / 2 % 2);
  }
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.x = s.x;
  rect.y = s.y;
  rect.w = s.w;
  rect.h = s.h;
  rect.nb_colors = 4;
  rect.data[0] = indices.data();
  rect.linesize[0] = s.w;
  rect.data[1] = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(palette));
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle sub{};
  // The subtitle's own time is in microseconds, while its display time is in milliseconds counted
  // from there.
  sub.pts = s.start_ms * 1000;
  sub.end_display_time = static_cast<std::uint32_t>(s.duration_ms);
  sub.num_rects = 1;
  sub.rects = rects;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const int size = ff::avcodec_encode_subtitle(t.enc.get(), buffer.data(), static_cast<int>(buffer.size()), &sub);
  Check(size, "encode subtitle");
  Check(ff::av_new_packet(pkt, size), "subtitle packet");
  std::memcpy(pkt->data, buffer.data(), static_cast<size_t>(size));
  // With a stream time base of 1/90000, a start of 500 ms becomes 45000.
  pkt->pts = pkt->dts = ff::av_rescale_q(s.start_ms, AVRational{1, 1000}, t.st->time_base);
  pkt->duration = ff::av_rescale_q(s.duration_ms, AVRational{1, 1000}, t.st->time_base);
  pkt->stream_index = t.st->index;
  Check(ff::av_interleaved_write_frame(oc, pkt), "write subtitle");
}

// An attachment has no encoder and no packets; its content travels as the stream's extradata,
// which must be in place before the header is written.
void AddAttachment(AVFormatContext* oc, const FixtureAttachment& a) {
  AVStream* st = NotNull(ff::avformat_new_stream(oc, nullptr), "attachment stream");
  st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  st->codecpar->codec_id = AV_CODEC_ID_TEXT;
  // The stream parameters own the extradata and free it with FFmpeg's allocator, so a copy is made
  // with av_mallocz. It also zeroes the padding that FFmpeg expects after the data.
  auto* data = static_cast<uint8_t*>(
      NotNull(ff::av_mallocz(a.data.size() + AV_INPUT_BUFFER_PADDING_SIZE), "attachment data"));
  std::memcpy(data, a.data.data(), a.data.size());
  st->codecpar->extradata = data;
  st->codecpar->extradata_size = static_cast<int>(a.data.size());
  ff::av_dict_set(&st->metadata, "filename", a.filename.c_str(), 0);
  ff::av_dict_set(&st->metadata, "mimetype", a.mimetype.c_str(), 0);
}

void AddChapters(AVFormatContext* oc, const std::vector<FixtureChapter>& chapters) {
  if (chapters.empty()) return;
  // Released with the context (avformat_free_context frees each chapter).
  oc->chapters = static_cast<AVChapter**>(NotNull(ff::av_calloc(chapters.size(), sizeof(AVChapter*)), "chapters"));
  for (const FixtureChapter& c : chapters) {
    auto* ch = static_cast<AVChapter*>(NotNull(ff::av_mallocz(sizeof(AVChapter)), "chapter"));
    // Entered in the list before it is filled, so the context owns it even if a later step throws.
    // The count is already raised below, which makes the first id 1.
    oc->chapters[oc->nb_chapters++] = ch;
    ch->id = static_cast<int64_t>(oc->nb_chapters);
    ch->time_base = AVRational{1, 1000};
    ch->start = c.start_ms;
    ch->end = c.end_ms;
    ff::av_dict_set(&ch->metadata, "title", c.title.c_str(), 0);
  }
}

}  // namespace

void WriteMediaFile(const std::string& path, const MediaFixture& fixture) {
  AVFormatContext* raw = nullptr;
  // Without a format name FFmpeg picks the container from the path's extension.
  Check(ff::avformat_alloc_output_context2(&raw, nullptr, fixture.format.empty() ? nullptr : fixture.format.c_str(),
                                           path.c_str()),
        "output context for " + path);
  // The holder owns the context from here and releases it when a later step throws; raw stays
  // usable as a plain pointer to it.
  AVOutputFormatContextPtr oc(raw);
  const bool wav = std::strcmp(oc->oformat->name, "wav") == 0;

  Track video;
  Track audio;
  // The order of these calls sets the stream indices: video, audio, subtitles, then attachments,
  // with absent ones skipped.
  if (fixture.video) video = MakeVideo(raw, fixture);
  if (fixture.audio) audio = MakeAudio(raw, fixture, wav);
  Track subtitles;
  if (!fixture.subtitles.empty()) subtitles = MakeSubtitles(raw, fixture);
  for (const FixtureAttachment& a : fixture.attachments) AddAttachment(raw, a);
  AddChapters(raw, fixture.chapters);

  // Formats with this flag do their own input and output and need no opened file.
  if ((oc->oformat->flags & AVFMT_NOFILE) == 0) Check(ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open");
  Check(ff::avformat_write_header(raw, nullptr), "write header");

  AVPacketPtr pkt(NotNull(ff::av_packet_alloc(), "packet"));
  // The muxer's interleaving puts them in time order among the pictures.
  for (const FixtureSubtitle& s : fixture.subtitles) WriteSubtitle(raw, subtitles, s, pkt.get());
  const bool vfr = !fixture.frame_times.empty();
  // Without video the count is 0, which also keeps the loop below from touching the missing
  // encoder.
  const std::int64_t frames =
      !fixture.video ? 0
      : vfr          ? static_cast<std::int64_t>(fixture.frame_times.size())
                     : std::llround(fixture.seconds * fixture.frame_rate.num / fixture.frame_rate.den);
  // One nominal frame, in the video encoder's time base.
  const std::int64_t frame_duration =
      !fixture.video ? 0 : ff::av_rescale_q(1, av_inv_q(fixture.frame_rate), video.enc->time_base);
  // The time of frame n, in the video encoder's time base.
  const auto frame_pts = [&](std::int64_t n) {
    // The frame number must be below the number of given times, as it indexes them.
    return vfr ? std::llround(fixture.frame_times[static_cast<size_t>(n)] * 1000) : n;
  };
  const std::int64_t samples = fixture.audio ? std::llround(fixture.seconds * fixture.sample_rate) : 0;
  // The first frame's time, in each encoder's time base.
  const std::int64_t video_start =
      !fixture.video ? 0
      : vfr          ? std::llround(fixture.start * 1000)
                     : std::llround(fixture.start * fixture.frame_rate.num / fixture.frame_rate.den);
  const std::int64_t audio_start = fixture.audio ? std::llround(fixture.start * fixture.sample_rate) : 0;
  // AAC takes fixed frames of 1024 samples; PCM reports a frame size of 0 and gets chunks of 256.
  const int chunk = fixture.audio && audio.enc->frame_size > 0 ? audio.enc->frame_size : 256;
  // Feed both encoders in time order so the muxer interleaves them evenly.
  while (video.next_pts < frames || audio.next_pts < samples) {
    // The counts are tested first, so a finished or absent track is not looked up. A tie goes to
    // the picture. At 25 frames per second and 48000 Hz with chunks of 1024, frame 1 at 0.04 s
    // follows the chunk at 1024 (0.021 s) and precedes the one at 2048 (0.043 s). Both tracks
    // share the start offset, so it can be left out.
    const bool video_due =
        video.next_pts < frames &&
        (audio.next_pts >= samples ||
         ff::av_compare_ts(frame_pts(video.next_pts), video.enc->time_base, audio.next_pts, audio.enc->time_base) <= 0);
    if (video_due) {
      FillPicture(video.frame.get(), static_cast<int>(video.next_pts));
      video.frame->pts = video_start + frame_pts(video.next_pts++);
      Encode(raw, video, video.frame.get(), pkt.get(), frame_duration);
    } else {
      AVFrame* f = audio.frame.get();
      // This clears the format, layout and buffer, so they are set again for each chunk.
      ff::av_frame_unref(f);
      f->format = audio.enc->sample_fmt;
      Check(ff::av_channel_layout_copy(&f->ch_layout, &audio.enc->ch_layout), "frame layout");
      f->sample_rate = fixture.sample_rate;
      // The last chunk may be shorter: 44100 samples in chunks of 1024 end with one of 68.
      f->nb_samples = static_cast<int>(std::min<std::int64_t>(chunk, samples - audio.next_pts));
      Check(ff::av_frame_get_buffer(f, 0), "audio frame buffer");
      FillSound(f, audio.next_pts, fixture.sample_rate);
      f->pts = audio_start + audio.next_pts;
      audio.next_pts += f->nb_samples;
      Encode(raw, audio, f, pkt.get());
    }
  }
  // A null frame makes the encoder release the packets it has held back, such as reordered
  // pictures. This must come before the trailer, which completes the file.
  if (fixture.video) Encode(raw, video, nullptr, pkt.get(), frame_duration);
  if (fixture.audio) Encode(raw, audio, nullptr, pkt.get());
  Check(ff::av_write_trailer(raw), "write trailer");
}

}  // namespace steadify::testing
