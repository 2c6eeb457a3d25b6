// Opening one input file: its time options, the demuxer and its options,
// probing, the start-time seek, the file record, and the report of codec
// options no stream used.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/ffmpeg_opt.h"
#include "engine/fifo_input.h"
#include "engine/unused_codec_options.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/file_names.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

// A format context that was allocated but not (yet) opened.
struct UnopenedContextDeleter {
  // Fits only a context that avformat_open_input has not opened; after a successful open,
  // ownership goes to AVInputFormatContextPtr instead.
  void operator()(AVFormatContext* s) const { ff::avformat_free_context(s); }
};
using UnopenedContextPtr = std::unique_ptr<AVFormatContext, UnopenedContextDeleter>;

// Undoes what a failed open appended: the stream and file records (the file
// record owns the closed container) and the duration it raised. A failure
// may come as a result or as an exception, so the undo runs unless the open
// commits.
class InputRollback {
 public:
  // Takes its marks on construction, so it must exist before AddInputStreams appends records and
  // before FInputDuration is raised; anything changed earlier would survive the undo.
  explicit InputRollback(TCustomFFmpegOpt& engine)
      : engine_(engine),
        streams_(engine.Finput_streams.size()),
        files_(engine.Finput_files.size()),
        input_duration_(engine.FInputDuration) {}
  ~InputRollback() {
    if (committed_) return;
    // Records of this file only: the input files before it keep theirs.
    while (engine_.Finput_files.size() > files_) engine_.Finput_files.pop_back();
    while (engine_.Finput_streams.size() > streams_) engine_.Finput_streams.pop_back();
    engine_.FInputDuration = input_duration_;
  }
  InputRollback(const InputRollback&) = delete;
  InputRollback& operator=(const InputRollback&) = delete;

  void Commit() { committed_ = true; }

 private:
  TCustomFFmpegOpt& engine_;
  const size_t streams_;
  const size_t files_;
  const std::int64_t input_duration_;
  bool committed_ = false;
};

// The value of the last occurrence of an option, whatever its specifier.
const TSpecifierValue* LastOccurrence(const TSpecifierList& list) {
  return list.empty() ? nullptr : &list.back();
}

// Asks about the demuxer's private options without an instance of it: av_opt_find expects the
// address of something that begins with an AVClass pointer, and &cls is exactly that. A null
// format, as when no -f was given, counts as not having the option.
bool HasPrivateOption(const AVInputFormat* format, const char* name) {
  if (format == nullptr || format->priv_class == nullptr) return false;
  const AVClass* cls = format->priv_class;
  return ff::av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// The codec names forced per media type: the last -c whose specifier is
// exactly the type's letter.
const char* ForcedCodecName(const TSpecifierList& codec_names, const char* letter) {
  // The result points into the string held by codec_names, so it is valid only while that list is
  // left unchanged. A narrower specifier such as "v:0" does not equal "v" and is passed over.
  const char* name = nullptr;
  for (const TSpecifierValue& v : codec_names) {
    if (v.specifier == letter) name = v.u.str.c_str();
  }
  return name;
}

}  // namespace

// Returns the index of the new file record, or a negative error code. The order matters: demuxer
// options must be complete before the open, the container must be open before its streams can be
// probed, and the final start time must be known before the seek and the file's timestamp offset.
// The time fields of o are rewritten on the way, so the record stores the resolved values and not
// what the user typed.
int TCustomFFmpegOpt::OpenInputFile(TOptionsContext& o, const std::string& Options, const std::string& FileName,
                                    const std::string& Presets) {
  const std::string filename = LibraryFileName(FileName);
  int ret = ParseOptions(&o, Options, Presets, "input file", filename, ofInput);
  if (ret < 0) return ret;

  // -t wins over -to; -to alone is measured from -ss.
  if (o.stop_time != INT64_MAX && o.recording_time != INT64_MAX) {
    o.stop_time = INT64_MAX;
    Note(llWarning, "-t and -to cannot be used together; using -t.");
  }
  // Reduces -to to a length in microseconds: -ss 10 with -to 25 gives a recording_time of 15 s,
  // and -to 25 alone gives 25 s. An end equal to the start is refused as well, since nothing would
  // be read.
  if (o.stop_time != INT64_MAX && o.recording_time == INT64_MAX) {
    const std::int64_t start = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
    if (o.stop_time <= start) {
      FLastErrMsg = "-to value smaller than -ss; aborting.";
      Note(llError, FLastErrMsg);
      return AVERROR(EINVAL);
    }
    o.recording_time = o.stop_time - start;
  }

  const AVInputFormat* file_iformat = nullptr;
  // Without -f the format stays null, and avformat_open_input detects it from the file.
  if (!o.format.empty()) {
    file_iformat = ff::av_find_input_format(o.format.c_str());
    if (file_iformat == nullptr) {
      FLastErrMsg = FormatText("Unknown input format: \"%s\"", o.format.c_str());
      Note(llFatal, FLastErrMsg);
      return AVERROR(EINVAL);
    }
  }

  UnopenedContextPtr unopened(ff::avformat_alloc_context());
  if (!unopened) {
    FLastErrMsg = "avformat_alloc_context() failed";
    Note(llFatal, FLastErrMsg);
    return AVERROR(ENOMEM);
  }
  AVFormatContext* ic = unopened.get();
  OwnedDict& format_opts = o.g->format_opts;

  // Demuxer settings taken from the stream options of the same meaning.
  if (const TSpecifierValue* v = LastOccurrence(o.sample_fmts)) {
    ff::av_dict_set(format_opts.addr(), "sample_fmt", v->u.str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o.audio_sample_rate)) {
    ff::av_dict_set_int(format_opts.addr(), "sample_rate", v->u.i, 0);
  }
  // Channels and frame rate are passed on only when the demuxer named by -f declares such an
  // option, so without -f both are skipped. The settings without this test are passed regardless,
  // and whatever the demuxer does not take stays in format_opts for the check after the open.
  if (const TSpecifierValue* v = LastOccurrence(o.audio_channels); v && HasPrivateOption(file_iformat, "channels")) {
    ff::av_dict_set_int(format_opts.addr(), "channels", v->u.i, 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o.frame_rates); v && HasPrivateOption(file_iformat, "framerate")) {
    ff::av_dict_set(format_opts.addr(), "framerate", v->u.str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o.frame_sizes)) {
    ff::av_dict_set(format_opts.addr(), "video_size", v->u.str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o.frame_pix_fmts)) {
    ff::av_dict_set(format_opts.addr(), "pixel_format", v->u.str.c_str(), 0);
  }

  // Decoders forced per media type also steer probing.
  struct Forced {
    const char* letter;
    AVMediaType type;
    const AVCodec** codec;
    AVCodecID* id;
  };
  const Forced kForced[] = {
      {"v", AVMEDIA_TYPE_VIDEO, &ic->video_codec, &ic->video_codec_id},
      {"a", AVMEDIA_TYPE_AUDIO, &ic->audio_codec, &ic->audio_codec_id},
      {"s", AVMEDIA_TYPE_SUBTITLE, &ic->subtitle_codec, &ic->subtitle_codec_id},
      {"d", AVMEDIA_TYPE_DATA, &ic->data_codec, &ic->data_codec_id},
  };
  // The codec and id pointers lead into ic, so this has to run before the open to have any effect
  // on it. With no forced name, or none found, the id becomes AV_CODEC_ID_NONE and the library
  // chooses by itself.
  for (const Forced& f : kForced) {
    const char* name = ForcedCodecName(o.codec_names, f.letter);
    const AVCodec* codec = name != nullptr ? FindCodecByName(name, f.type, false) : nullptr;
    if (codec != nullptr) *f.codec = codec;
    *f.id = codec != nullptr ? codec->id : AV_CODEC_ID_NONE;
  }

  ic->flags |= AVFMT_FLAG_NONBLOCK;
  if (o.bitexact) ic->flags |= AVFMT_FLAG_BITEXACT;
  // Set before the open, because the open itself may block on a slow source and the library polls
  // this callback while it waits.
  ic->interrupt_callback = FReadCallback;

  bool scan_all_pmts_set = false;
  // A default of the engine's own, added only when the user gave no value. It is removed again
  // after the open: a demuxer that does not know it leaves it in the dictionary, and the check
  // below would report an option the user never set.
  if (format_opts.Value("scan_all_pmts") == nullptr) {
    ff::av_dict_set(format_opts.addr(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }

  // Stamped anew right before each library call here that may take long: the open, the probing and
  // the seek.
  FLastRead = ff::av_gettime_relative();
  AVFormatContext* opening = unopened.release();  // freed by the library when opening fails
  ret = ff::avformat_open_input(&opening, filename.c_str(), file_iformat, format_opts.addr());
  if (ret < 0) {
    FLastErrMsg = AVErrorText(filename, ret);
    Note(llFatal, FLastErrMsg);
    if (ret == AVERROR_PROTOCOL_NOT_FOUND) Note(llError, FormatText("Did you mean file:%s?", filename.c_str()));
    return ret;
  }
  // Declared ahead of rollback and therefore destroyed after it: on a failure before file.ctx
  // takes over the container, the stream records are removed while it is still open.
  AVInputFormatContextPtr opened(opening);
  ic = opening;
  MakeFifoReadsInterruptible(filename.c_str());
  if (scan_all_pmts_set) ff::av_dict_set(format_opts.addr(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);

  // From here on a failure, returned or raised, leaves no record behind.
  InputRollback rollback(*this);

  // What the demuxer left over was either meant for the codecs or unknown.
  {
    // The keys are copied first because av_dict_set may move or free entries, which would break
    // the walk through the same dictionary. Setting a null value then deletes the key.
    std::vector<std::string> codec_keys;
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(format_opts.get(), "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
      if (ff::av_dict_get(o.g->codec_opts.get(), e->key, nullptr, AV_DICT_MATCH_CASE) != nullptr) {
        codec_keys.emplace_back(e->key);
      }
    }
    for (const std::string& key : codec_keys) ff::av_dict_set(format_opts.addr(), key.c_str(), nullptr, 0);
    if (const AVDictionaryEntry* left = ff::av_dict_get(format_opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
      const std::string text = FormatText("Option %s not found.", left->key);
      if (FHaltOnInvalidOption) EngineError(text);
      FLastErrMsg = text;
    }
  }

  for (unsigned i = 0; i < ic->nb_streams; ++i) ChooseDecoder(o, ic, ic->streams[i]);

  if (Ffind_stream_info) {
    DictArray stream_opts = StreamInfoOptions(ic, o.g->codec_opts.get());
    if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);
    FLastRead = ff::av_gettime_relative();
    ret = ff::avformat_find_stream_info(ic, stream_opts.data());
    if (ret < 0) {
      FLastErrMsg = FormatText("%s: could not find codec parameters", filename.c_str());
      Note(llFatal, FLastErrMsg);
      // Failed probing ends the open only when the container has no streams; otherwise the work
      // goes on with what the demuxer already reported.
      if (ic->nb_streams == 0) return ret;
    }
  }

  if (o.start_time != AV_NOPTS_VALUE && o.start_time_eof != AV_NOPTS_VALUE) {
    Note(llWarning, FormatText("Cannot use -ss and -sseof both, using -ss for %s", filename.c_str()));
    o.start_time_eof = AV_NOPTS_VALUE;
  }

  // Keeps the longest duration of the inputs so far: a 60 s file opened with -ss 10 counts as 50 s
  // and replaces an earlier 40 s.
  if (ic->duration != AV_NOPTS_VALUE) {
    const std::int64_t start = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
    FInputDuration = std::max(FInputDuration, ic->duration - start);
  }

  if (o.start_time_eof != AV_NOPTS_VALUE) {
    if (o.start_time_eof >= 0) {
      FLastErrMsg = "-sseof value must be negative; aborting";
      Note(llError, FLastErrMsg);
      return AVERROR(EINVAL);
    }
    // Turns the offset from the end into a normal start time: -10 s on a 60 s file gives 50 s.
    // With -90 s the sum is -30 s, so the start time is cleared and the file is read from its
    // beginning.
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) {
      o.start_time = o.start_time_eof + ic->duration;
      if (o.start_time < 0) {
        Note(llWarning, FormatText("-sseof value seeks to before start of file %s; ignored", filename.c_str()));
        o.start_time = AV_NOPTS_VALUE;
      }
    } else {
      Note(llWarning, FormatText("Cannot use -sseof, duration of %s not known", filename.c_str()));
    }
  }

  // The start time counts from the beginning of the container, whose own first timestamp need not
  // be 0: -ss 10 on a file starting at 1.4 s gives 11.4 s. With seek_timestamp set, the value is
  // already an absolute timestamp and nothing is added.
  std::int64_t timestamp = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
  if (!o.seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

  if (o.start_time != AV_NOPTS_VALUE) {
    std::int64_t seek_timestamp = timestamp;
    // A demuxer that seeks by decoding time lands late on streams that
    // reorder frames; start a little earlier so the wanted frame is decoded.
    if ((ic->iformat->flags & AVFMT_SEEK_TO_PTS) == 0) {
      bool dts_heuristic = false;
      for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (ic->streams[i]->codecpar->video_delay != 0) dts_heuristic = true;
      }
      // The step back is 3 * 1000000 / 23 = 130434 µs, so a target of 11.4 s is sought at
      // 11.269566 s. Only seek_timestamp moves; timestamp keeps the wanted position for the offset
      // computed later.
      if (dts_heuristic) seek_timestamp -= 3 * AV_TIME_BASE / 23;
    }
    FLastRead = ff::av_gettime_relative();
    // The target is also the upper limit, so the seek may land earlier but not later than asked. A
    // failed seek is only a warning, and the file is still opened.
    ret = ff::avformat_seek_file(ic, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0);
    if (ret < 0) {
      Note(llWarning, FormatText("%s: could not seek to position %0.3f", filename.c_str(),
                                 static_cast<double>(timestamp) / AV_TIME_BASE));
    }
  }

  AddInputStreams(o, ic);
  ff::av_dump_format(ic, Fnb_input_files(), filename.c_str(), 0);

  auto f = std::make_unique<TInputFile>();
  TInputFile& file = *f;
  // This file's streams were appended last, so its first one sits at the total less its own count:
  // 5 records with 2 from this file give index 3.
  file.ist_index = Fnb_input_streams() - static_cast<int>(ic->nb_streams);
  file.start_time = o.start_time;
  file.seek_timestamp = o.seek_timestamp;
  file.recording_time = o.recording_time;
  file.input_ts_offset = o.input_ts_offset;
  // The origin is what gets subtracted from the file's timestamps. Normally that is the start
  // position, so 11.4 s in the file becomes 0 plus input_ts_offset. With Fcopy_ts the timestamps
  // are kept, unless Fstart_at_zero asks for the container's start time to be removed.
  std::int64_t origin = 0;
  if (!Fcopy_ts) {
    origin = timestamp;
  } else if (Fstart_at_zero && ic->start_time != AV_NOPTS_VALUE) {
    origin = ic->start_time;
  }
  file.ts_offset = o.input_ts_offset - origin;
  file.nb_streams = static_cast<int>(ic->nb_streams);
  file.rate_emu = o.rate_emu;
  if (o.rate_emu) Frate_emu = 1;
  file.last_pts = AV_NOPTS_VALUE;
  file.accurate_seek = o.accurate_seek;
  file.loop = o.loop;
  file.duration = 0;
  file.time_base = AVRational{1, 1};
  file.pkt.reset(ff::av_packet_alloc());
  if (!file.pkt) EngineError("av_packet_alloc() failed");
  file.ctx = std::move(opened);
  // Only the owning pointer moves into the list, so the reference file stays valid below.
  Finput_files.push_back(std::move(f));
  const int file_index = Fnb_input_files() - 1;

  // Codec options that reached no stream's decoder.
  {
    std::vector<const AVDictionary*> taken;
    for (int i = 0; i < file.nb_streams; ++i) taken.push_back(Finput_streams[file.ist_index + i]->decoder_opts.get());
    for (const UnusedCodecOption& unused : UnusedCodecOptions(o.g->codec_opts.get(), taken)) {
      const char* key = unused.key.c_str();
      const char* help = unused.option->help != nullptr ? unused.option->help : "";
      // An option that is not for decoding is an error here, and the rollback then removes the
      // records just added. A decoding option that no stream took only gets a warning.
      if ((unused.option->flags & AV_OPT_FLAG_DECODING_PARAM) == 0) {
        FLastErrMsg = FormatText("Codec AVOption %s (%s) specified for input file #%d (%s) is not a decoding option.",
                                 key, help, file_index, filename.c_str());
        Note(llError, FLastErrMsg);
        return AVERROR(EINVAL);
      }
      Note(llWarning,
           FormatText("Codec AVOption %s (%s) specified for input file #%d (%s) has not been used for any stream. "
                      "The most likely reason is either wrong type (e.g. a video option with no video streams) or "
                      "that it is a private option of some decoder which was not actually used for any stream.",
                      key, help, file_index, filename.c_str()));
    }
  }

  for (const TSpecifierValue& dump : o.dump_attachment) {
    for (int i = 0; i < file.nb_streams; ++i) {
      // Comparing with 1 skips both a stream that does not match (0) and a negative error from the
      // specifier.
      if (check_stream_specifier(ic, ic->streams[i], dump.specifier.c_str()) == 1) {
        DumpAttachment(ic->streams[i], dump.u.str.c_str());
      }
    }
  }

  // Kept until nothing that can fail is left; a commit before the option check or the attachment
  // dump would leave the records of a failed open behind.
  rollback.Commit();
  Finput_stream_potentially_available = 1;
  return file_index;
}

}  // namespace steadify
