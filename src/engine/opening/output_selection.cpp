// Which streams an output file gets: complex-graph outputs without a label,
// the automatic choice of the best input streams, explicit -map entries and
// -attach files.
#include <climits>
#include <cstring>
#include <optional>

#include "engine/files/fifo_io.h"
#include "engine/opening/output_file_builder.h"
#include "options/diag.h"
#include "options/error_text.h"

namespace steadify {
namespace {

// Decides which input streams and graph outputs become streams of the output file. After the
// unlabelled graph outputs are bound, either the automatic choice takes at most one stream for
// each of four media types, or MapStreams follows the -map entries; attachments come last. Both
// ways pass over types that are disabled or covered by an unlabelled graph output. In the scores,
// having new packets outweighs the default mark, which in turn outweighs channel counts and
// moderate picture sizes.
constexpr std::int64_t kScoreNewPackets = 100000000;
constexpr std::int64_t kScoreDefault = 5000000;
// Zeroed room behind the attachment's bytes, for readers of extradata that run slightly past its
// end.
constexpr std::int64_t kAttachmentPadding = 64;

bool HasNewPackets(const AVStream* st) { return (st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0; }
bool IsDefault(const AVStream* st) { return (st->disposition & AV_DISPOSITION_DEFAULT) != 0; }

// The part of an attachment's name after the last "/", else after the last
// "\", else the whole name (a separator at the very end does not count).
const char* AttachmentBaseName(const std::string& name) {
  // Slashes are tried before backslashes: "C:\fonts/a.ttf" gives "a.ttf". For "dir/" nothing
  // follows the separator, so the whole name is used.
  for (const char separator : {'/', '\\'}) {
    const size_t at = name.rfind(separator);
    if (at != std::string::npos && at + 1 < name.size()) return name.c_str() + at + 1;
  }
  return name.c_str();
}

// The first input stream of `type` with the highest score (scores are
// computed wide, so a huge frame cannot wrap around); streams the user
// discarded and those `score` turns down (nullopt) are passed over. -1 when
// there is none.
template <typename Score>
int BestStream(const TCustomFFmpegOpt& e, AVMediaType type, Score score) {
  // Starts below zero so that a score of 0, such as that of a video without a known size, can
  // still win. The strict comparison below keeps the earlier stream on a tie.
  std::int64_t best = -1;
  int chosen = -1;
  for (int i = 0; i < e.Fnb_input_streams(); ++i) {
    const TInputStream& ist = *e.FRec.Finput_streams[static_cast<size_t>(i)];
    if (ist.user_set_discard == AVDISCARD_ALL || ist.st->codecpar->codec_type != type) continue;
    const std::optional<std::int64_t> value = score(*ist.st);
    if (value && *value > best) {
      best = *value;
      chosen = i;
    }
  }
  return chosen;
}

}  // namespace

void OutputFileBuilder::SelectStreamsAutomatically() {
  SelectVideo();
  SelectAudio();
  SelectSubtitle();
  SelectData();
}

void OutputFileBuilder::SelectVideo() {
  if (o_.video_disable || TakenByGraph(AVMEDIA_TYPE_VIDEO)) return;
  // Without a codec that the container would use for video, no picture stream is chosen.
  if (ff::av_guess_codec(oc_->oformat, nullptr, oc_->url, nullptr, AVMEDIA_TYPE_VIDEO) == AV_CODEC_ID_NONE) return;
  // A muxer that stores pictures as tags takes attached pictures only.
  const bool wants_pictures =
      ff::avformat_query_codec(oc_->oformat, oc_->oformat->video_codec, 0) == MKTAG('A', 'P', 'I', 'C');
  const int chosen = BestStream(e_, AVMEDIA_TYPE_VIDEO, [&](const AVStream& st) -> std::optional<std::int64_t> {
    const bool picture = (st.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (wants_pictures && !picture) return std::nullopt;
    // A cover picture among ordinary videos is a last resort: it wins when nothing better exists,
    // and a video of more than one pixel beats it.
    if (!wants_pictures && picture) return 1;
    // A default 1280x720 stream scores 921600 + 5000000 = 5921600 and beats a plain 1920x1080 one
    // at 2073600, but loses to a plain 3840x2160 one at 8294400. The cast makes the product 64
    // bits wide.
    return static_cast<std::int64_t>(st.codecpar->width) * st.codecpar->height +
           (HasNewPackets(&st) ? kScoreNewPackets : 0) + (IsDefault(&st) ? kScoreDefault : 0);
  });
  if (chosen >= 0) e_.NewVideoStream(o_, oc_, chosen);
}

void OutputFileBuilder::SelectAudio() {
  if (o_.audio_disable || TakenByGraph(AVMEDIA_TYPE_AUDIO)) return;
  if (ff::av_guess_codec(oc_->oformat, nullptr, oc_->url, nullptr, AVMEDIA_TYPE_AUDIO) == AV_CODEC_ID_NONE) return;
  const int chosen = BestStream(e_, AVMEDIA_TYPE_AUDIO, [](const AVStream& st) -> std::optional<std::int64_t> {
    // A default stereo stream scores 5000002 and a plain one with six channels 6, so the channel
    // count decides between streams with equal marks.
    return (HasNewPackets(&st) ? kScoreNewPackets : 0) + st.codecpar->ch_layout.nb_channels +
           (IsDefault(&st) ? kScoreDefault : 0);
  });
  if (chosen >= 0) e_.NewAudioStream(o_, oc_, chosen);
}

void OutputFileBuilder::SelectSubtitle() {
  if (o_.subtitle_disable || TakenByGraph(AVMEDIA_TYPE_SUBTITLE)) return;
  const char* codec_name = nullptr;
  for (const TSpecifierValue& codec : o_.codec_names) {
    // Matches the bare specifier "s" alone, and the last such entry wins.
    if (codec.specifier == "s") codec_name = codec.u.str.c_str();
  }
  const AVCodecID default_id = oc_->oformat->subtitle_codec;
  // A missing encoder for the container's default codec does not matter when a codec is named.
  if (ff::avcodec_find_encoder(default_id) == nullptr && codec_name == nullptr) return;

  constexpr int kKinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
  const AVCodecDescriptor* output_desc = ff::avcodec_descriptor_get(default_id);
  const int output_kinds = output_desc != nullptr ? output_desc->props & kKinds : 0;
  for (int i = 0; i < e_.Fnb_input_streams(); ++i) {
    const TInputStream& ist = *e_.FRec.Finput_streams[static_cast<size_t>(i)];
    if (ist.user_set_discard == AVDISCARD_ALL || ist.st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVCodecDescriptor* input_desc = ff::avcodec_descriptor_get(ist.st->codecpar->codec_id);
    const int input_kinds = input_desc != nullptr ? input_desc->props & kKinds : 0;
    // With a named codec the first usable subtitle stream is taken whatever its kind. Otherwise
    // text must meet text or bitmap meet bitmap, so a SubRip input is not chosen for a bitmap
    // default. A descriptor without properties tells nothing about the kind, so it is let through.
    if (codec_name != nullptr || (input_kinds & output_kinds) != 0 ||
        (input_desc != nullptr && output_desc != nullptr && (input_desc->props == 0 || output_desc->props == 0))) {
      e_.NewSubtitleStream(o_, oc_, i);
      return;
    }
  }
}

void OutputFileBuilder::SelectData() {
  if (o_.data_disable) return;
  // The input must already carry the codec that the container names for data; the first such
  // stream is taken.
  const AVCodecID id = ff::av_guess_codec(oc_->oformat, nullptr, oc_->url, nullptr, AVMEDIA_TYPE_DATA);
  if (id == AV_CODEC_ID_NONE) return;
  for (int i = 0; i < e_.Fnb_input_streams(); ++i) {
    const TInputStream& ist = *e_.FRec.Finput_streams[static_cast<size_t>(i)];
    const AVCodecParameters* par = ist.st->codecpar;
    if (ist.user_set_discard == AVDISCARD_ALL || par->codec_type != AVMEDIA_TYPE_DATA || par->codec_id != id) continue;
    e_.NewDataStream(o_, oc_, i);
    return;
  }
}

void OutputFileBuilder::MapStreams() {
  for (const TStreamMap& map : o_.stream_maps) {
    if (map.disabled) continue;

    if (!map.linklabel.empty()) {
      TOutputFilter* target = nullptr;
      for (auto& fg : e_.FRec.Ffiltergraphs) {
        for (auto& ofilter : fg->outputs) {
          // out_tmp is set while the output is unbound. BindComplexOutput empties it, so a label
          // serves one stream, and Rollback makes it available again after a failure.
          if (ofilter->out_tmp && ofilter->out_tmp->name != nullptr && map.linklabel == ofilter->out_tmp->name) {
            target = ofilter.get();
            break;
          }
        }
        if (target != nullptr) break;
      }
      if (target == nullptr) {
        Fail(FormatText("Output with label \"%s\" does not exist in any defined filter graph, or was already used "
                        "elsewhere.",
                        map.linklabel.c_str()));
      }
      BindComplexOutput(target);
      continue;
    }

    const TInputFile& ifile = *e_.FRec.Finput_files[static_cast<size_t>(map.file_index)];
    // A map counts streams within their file, the engine across all files: with ist_index 3,
    // stream 1 of the file is number 4.
    const int source = ifile.ist_index + map.stream_index;
    const TInputStream& ist = *e_.FRec.Finput_streams[static_cast<size_t>(source)];
    if (ist.user_set_discard == AVDISCARD_ALL) {
      Fail(FormatText("Stream #%d:%d is disabled and cannot be mapped.", map.file_index, map.stream_index));
    }
    const AVMediaType type = ist.st->codecpar->codec_type;
    // A disabled type is passed over silently, whereas a stream the user discarded has already
    // failed above. An unlabelled graph output of the same type also displaces the mapped stream.
    if ((o_.subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) || (o_.audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
        (o_.video_disable && type == AVMEDIA_TYPE_VIDEO) || (o_.data_disable && type == AVMEDIA_TYPE_DATA) ||
        TakenByGraph(type)) {
      continue;
    }

    TOutputStream* ost = nullptr;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO: ost = e_.NewVideoStream(o_, oc_, source); break;
      case AVMEDIA_TYPE_AUDIO: ost = e_.NewAudioStream(o_, oc_, source); break;
      case AVMEDIA_TYPE_SUBTITLE: ost = e_.NewSubtitleStream(o_, oc_, source); break;
      case AVMEDIA_TYPE_DATA: ost = e_.NewDataStream(o_, oc_, source); break;
      case AVMEDIA_TYPE_ATTACHMENT: ost = e_.NewAttachmentStream(o_, oc_, source); break;
      default:
        // With both options set, copying wins over ignoring, but it covers AVMEDIA_TYPE_UNKNOWN
        // alone. The continue below goes on with the next map, so the sync code is not reached
        // without a new stream.
        if (type == AVMEDIA_TYPE_UNKNOWN && e_.FOpts.Fcopy_unknown_streams) {
          ost = e_.NewUnknownStream(o_, oc_, source);
          break;
        }
        if (e_.FOpts.Fignore_unknown_streams) {
          e_.NoteFmt(llWarning, "Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index);
          continue;
        }
        Fail(FormatText("Cannot map stream #%d:%d - unsupported type.\r\n"
                        "If you want unsupported types ignored instead of failing, please use the -ignore_unknown "
                        "option\r\n"
                        "If you want them copied, please use -copy_unknown",
                        map.file_index, map.stream_index));
    }
    // The sync stream may be in another file than the mapped one, so its number is worked out from
    // that file's own ist_index.
    const TInputFile& sync_file = *e_.FRec.Finput_files[static_cast<size_t>(map.sync_file_index)];
    ost->sync_ist = e_.FRec.Finput_streams[static_cast<size_t>(sync_file.ist_index + map.sync_stream_index)].get();
  }
}

void OutputFileBuilder::AddAttachments() {
  for (const std::string& name : o_.attachments) AddAttachment(name);
}

void OutputFileBuilder::AddAttachment(const std::string& name) {
  // A FIFO has no size to take, and would first wait for a writer.
  if (IsLocalFifo(name.c_str())) Fail(FormatText("Could not get size of the attachment %s.", name.c_str()));
  AVIOContext* raw = nullptr;
  if (e_.OpenAvio(&raw, name.c_str(), false) < 0) {
    Fail(FormatText("Could not open attachment file %s.", name.c_str()));
  }
  // Takes ownership at once, so that each failure below closes the file as the exception unwinds.
  AVIOContextPtr pb(raw);
  const std::int64_t size = ff::avio_size(pb.get());
  if (size <= 0) Fail(FormatText("Could not get size of the attachment %s.", name.c_str()));
  // The read length and extradata_size are of type int and the padding must fit too, so the
  // largest size accepted is 2147483647 - 64 = 2147483583.
  if (size > INT_MAX - kAttachmentPadding) Fail(FormatText("Attachment %s too large.", name.c_str()));
  const auto room = static_cast<size_t>(size + kAttachmentPadding);
  AVMallocPtr<std::uint8_t> data(static_cast<std::uint8_t*>(ff::av_malloc(room)));
  if (!data) Fail(FormatText("Attachment %s too large.", name.c_str()));
  e_.FControl.FLastRead = ff::av_gettime_relative();
  const int got = ff::avio_read(pb.get(), data.get(), static_cast<int>(size));
  // A folder opens and has a size, but cannot be read.
  if (got <= 0) {
    Fail(AVErrorText(FormatText("Could not read attachment file %s", name.c_str()), got < 0 ? got : AVERROR_EOF));
  }
  // A file that shrank meanwhile keeps what could be read.
  const int length = got;
  // Clears everything behind the bytes read: if 100 were expected and 80 came, 20 + 64 = 84 bytes
  // are zeroed.
  std::memset(data.get() + length, 0, room - static_cast<size_t>(length));

  // The -1 stands for no input stream. Created after the read has succeeded, so an unreadable
  // attachment adds no stream.
  TOutputStream& ost = *e_.NewAttachmentStream(o_, oc_, -1);
  ost.stream_copy = false;
  ost.attachment_filename = name;
  // codecpar owns the buffer from here and frees it with the library's own function, which is why
  // it has to come from av_malloc.
  ost.st->codecpar->extradata = data.release();
  ost.st->codecpar->extradata_size = length;
  // The tag holds the bare name without folders, while attachment_filename keeps the name as
  // given.
  e_.DictSet(&ost.st->metadata, "filename", AttachmentBaseName(name), AV_DICT_DONT_OVERWRITE);
}

}  // namespace steadify
