/*
 * Reads a written video file back and builds the filter text of a clip with uneven picture times.
 * The reader opens the file, picks its best video stream, copies the stream's parameters, then
 * collects the packet times and sorts them. The graph builder takes its timing from
 * kUnevenIntervalsMs, so a check can compare the times read back with that same table.
 */
#include "common/media_probe.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/ffapi.h"

namespace steadify::testing {

VideoTrack ReadVideoTrack(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
  VideoTrack track;
  // A failed stream scan is folded into -1, so one branch closes the input before throwing.
  const int video = ff::avformat_find_stream_info(ic, nullptr) >= 0
                        ? ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                        : -1;
  if (video < 0) {
    ff::avformat_close_input(&ic);
    throw std::runtime_error("no video in " + path);
  }
  const AVStream* st = ic->streams[video];
  track.time_base = st->time_base;
  const auto format = static_cast<AVPixelFormat>(st->codecpar->format);
  if (const char* name = ff::av_get_pix_fmt_name(format)) track.pix_fmt = name;
  if (const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format)) {
    for (int i = 0; i < desc->nb_components; ++i) track.depth = std::max(track.depth, desc->comp[i].depth);
  }
  track.width = st->codecpar->width;
  track.height = st->codecpar->height;
  AVPacket* packet = ff::av_packet_alloc();
  while (ff::av_read_frame(ic, packet) >= 0) {
    if (packet->stream_index == video) track.pts.push_back(packet->pts);
    ff::av_packet_unref(packet);
  }
  ff::av_packet_free(&packet);
  ff::avformat_close_input(&ic);
  // Packets come in decoding order, which differs from presentation order once there are B-frames.
  std::sort(track.pts.begin(), track.pts.end());
  return track;
}

std::string UnevenTimesGraph(int width, int height, int frames) {
  // The time of picture N: whole cycles of the intervals plus the part of
  // the cycle before it.
  int cycle = 0;
  std::string within = "0";
  // Built from the last interval inwards, so picture 0 of a cycle falls through to the innermost
  // "0". For N = 7: one whole cycle of 214 ms, then 25 + 33 = 58 ms, so 272 ms or 24480 ticks.
  for (size_t i = std::size(kUnevenIntervalsMs) - 1; i > 0; --i) {
    int before = 0;
    for (size_t j = 0; j < i; ++j) before += kUnevenIntervalsMs[j];
    within = "if(eq(mod(N\\," + std::to_string(std::size(kUnevenIntervalsMs)) + ")\\," + std::to_string(i) + ")\\," +
             std::to_string(before) + "\\," + within + ")";
  }
  for (const int ms : kUnevenIntervalsMs) cycle += ms;
  const std::string n = std::to_string(std::size(kUnevenIntervalsMs));
  // The scene is 48 larger each way; the window's offset stays within 10 to 38 across and 13 to 35
  // down, so it never leaves the scene.
  return "nullsrc=s=" + std::to_string(width + 48) + "x" + std::to_string(height + 48) +
         ":r=30:d=" + std::to_string(frames / 30.0) +
         ",geq=lum='mod(X*X*31+Y*Y*17+X*Y*7\\,251)':cb=128:cr=128,"
         "crop=" + std::to_string(width) + ":" + std::to_string(height) +
         ":x='24+10*sin(n*0.9)+4*sin(n*2.3)':y='24+8*cos(n*0.7)+3*sin(n*3.1)',"
         "settb=1/90000,setpts='(floor(N/" + n + ")*" + std::to_string(cycle) + "+" + within + ")*90'";
}

}  // namespace steadify::testing
