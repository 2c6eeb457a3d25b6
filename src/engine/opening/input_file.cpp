// Opening one input file: its time options, the demuxer and its options,
// probing, the start-time seek, the file record, and the report of codec
// options no stream used.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/opening/input_file_builder.h"
#include "engine/opening/opening_checks.h"
#include "engine/options/refused_option.h"
#include "options/diag.h"
#include "options/error_text.h"
#include "options/file_names.h"
#include "options/stream_options.h"

namespace steadify {
namespace {

// The value of the last occurrence of an option, whatever its specifier.
const TSpecifierValue* LastOccurrence(const TSpecifierList& list) {
  // The returned pointer refers into the list itself, so it is good only as long as the list is
  // not changed.
  return list.empty() ? nullptr : &list.back();
}

// A null format, which is the case when no input format was forced, counts as not having the
// option. No demuxer object exists yet, so the search runs on the address of the class pointer,
// which is what AV_OPT_SEARCH_FAKE_OBJ requires.
bool HasPrivateOption(const AVInputFormat* format, const char* name) {
  if (format == nullptr || format->priv_class == nullptr) return false;
  const AVClass* cls = format->priv_class;
  return ff::av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// The codec names forced per media type: the last -c whose specifier is
// exactly the type's letter.
const char* ForcedCodecName(const TSpecifierList& codec_names, const char* letter) {
  const char* name = nullptr;
  // The comparison is exact: with -c:v h264 followed by -c:v:0 mpeg4 the result for "v" is h264,
  // because "v:0" names one stream and not the type. An option without a specifier does not count
  // either.
  for (const TSpecifierValue& v : codec_names) {
    if (v.specifier == letter) name = v.u.str.c_str();
  }
  return name;
}

}  // namespace

// Parses the options into o, then leaves the rest to an InputFileBuilder. A failed parse returns
// before the builder exists, so there is nothing to roll back at that point.
int TCustomFFmpegOpt::OpenInputFile(TOptionsContext& o, const std::string& Options, const std::string& FileName,
                                    const std::string& Presets) {
  const int ret = ParseOptions(&o, Options, Presets, "input file", LibraryFileName(FileName), ofInput);
  if (ret < 0) return ret;

  // Built outside the try block so that both handlers can still reach it, and before Build adds
  // anything, because its constructor records the sizes that Rollback returns to.
  InputFileBuilder builder(*this, o, FileName);
  try {
    return builder.Build();
  } catch (const InputOpenFailure& failure) {
    builder.Rollback();
    return failure.code;
  } catch (...) {
    // Engine errors also leave no half-added file behind, but they go on to the caller as
    // exceptions instead of becoming a return code.
    builder.Rollback();
    throw;
  }
}

// avformat_free_context frees the context without closing an input, which suits a context that
// avformat_open_input has not taken over.
void InputFileBuilder::UnopenedContextDeleter::operator()(AVFormatContext* s) const { ff::avformat_free_context(s); }

// The counts and the duration are a snapshot of the engine before this file. Build only appends to
// these lists, so cutting them back to the saved sizes is enough to undo it.
InputFileBuilder::InputFileBuilder(TCustomFFmpegOpt& engine, TOptionsContext& o, const std::string& FileName)
    : e_(engine),
      o_(o),
      url_(LibraryFileName(FileName)),
      nb_input_streams_(engine.FRec.Finput_streams.size()),
      nb_input_files_(engine.FRec.Finput_files.size()),
      input_duration_(engine.FRec.FInputDuration),
      nb_attachment_dumps_(engine.FOpts.Fattachment_dumps.size()) {}

// The engine logs and records the error and hands back the code to throw. Since this never
// returns, callers may rely on the tested condition afterwards, for instance on a non-null
// pointer.
void InputFileBuilder::Fail(TLogLevel level, int code, std::string text) {
  throw InputOpenFailure{e_.Fail(level, code, text)};
}

void InputFileBuilder::Note(TLogLevel level, const std::string& text) const { e_.Note(level, text); }

// The order of the steps matters. Options go into the dictionary and the context before the
// container opens, decoders are chosen before probing, and the start time needs the duration that
// opening and probing find. Stream records come before the file record, since both derive their
// indexes from the counts at that moment, and the check on decoder options reads the finished
// records.
int InputFileBuilder::Build() {
  ApplyStopTime();
  FindFormat();
  CreateContext();
  SetDemuxerOptions();
  ForceDecoders();
  OpenContainer();
  CheckUnusedFormatOptions();
  // The returned decoder is dropped on purpose. The call is made for its side effect: when a -c
  // option matches, it writes that codec's id into the stream's parameters, so probing works with
  // the forced codec. AddInputStreamRecord chooses again later and keeps the result.
  for (unsigned i = 0; i < ic_->nb_streams; ++i) e_.ChooseDecoder(o_, ic_, ic_->streams[i]);
  FindStreamInfo();
  ResolveStartTime();
  SeekToStart();
  AddStreams();
  AddFileRecord();
  CheckUnusedDecoderOptions();
  CheckWriteTargets();
  DumpAttachments();
  // Set last, when no later step can fail, because Rollback does not restore it.
  e_.FOpts.Finput_stream_potentially_available = 1;
  return file_index_;
}

void InputFileBuilder::Rollback() noexcept {
  // Records of this file only: the input files before it keep theirs.
  e_.FRec.Finput_files.resize(nb_input_files_);
  // Before the file record has taken the container, opened_ still owns it and closes it when the
  // builder is destroyed.
  e_.FRec.Finput_streams.resize(nb_input_streams_);
  // The duration is a running maximum over the inputs, so the old value has to be put back from
  // the snapshot.
  e_.FRec.FInputDuration = input_duration_;
  e_.FOpts.Fattachment_dumps.resize(nb_attachment_dumps_);
}

void InputFileBuilder::ApplyStopTime() {
  if (!ResolveStopTime(o_, e_)) Fail(llError, AVERROR(EINVAL), kStopBeforeStart);
}

void InputFileBuilder::FindFormat() {
  // With no forced format iformat_ stays null, and avformat_open_input then detects the format
  // from the content and the name.
  if (o_.format.empty()) return;
  iformat_ = ff::av_find_input_format(o_.format.c_str());
  if (iformat_ == nullptr) Fail(llFatal, AVERROR(EINVAL), FormatText("Unknown input format: \"%s\"", o_.format.c_str()));
}

void InputFileBuilder::CreateContext() {
  unopened_.reset(ff::avformat_alloc_context());
  if (!unopened_) Fail(llFatal, AVERROR(ENOMEM), "avformat_alloc_context() failed");
  // ic_ never owns the context. Ownership passes from unopened_ to the library during opening,
  // then to opened_, and last to the file record.
  ic_ = unopened_.get();
  ic_->flags |= AVFMT_FLAG_NONBLOCK;
  if (o_.bitexact) ic_->flags |= AVFMT_FLAG_BITEXACT;
  // Set before opening, so that the reads done by avformat_open_input itself can already be
  // interrupted.
  ic_->interrupt_callback = e_.FReadCallback;
  e_.RouteFileOpens(ic_);
}

void InputFileBuilder::SetDemuxerOptions() {
  OwnedDict& format_opts = o_.g->format_opts;
  if (const TSpecifierValue* v = LastOccurrence(o_.sample_fmts)) {
    e_.DictSet(format_opts.addr(), "sample_fmt", v->u.str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o_.audio_sample_rate)) {
    e_.DictSetInt(format_opts.addr(), "sample_rate", v->u.i, 0);
  }
  // "channels" and "framerate" are passed only to a forced demuxer that declares them. A key the
  // demuxer does not know stays in the dictionary and would be treated as an unknown option by
  // CheckUnusedFormatOptions. The frame rate is not lost by this: ApplyInputStreamTypeOptions
  // reads it again for each video stream.
  if (const TSpecifierValue* v = LastOccurrence(o_.audio_channels); v && HasPrivateOption(iformat_, "channels")) {
    e_.DictSetInt(format_opts.addr(), "channels", v->u.i, 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o_.frame_rates); v && HasPrivateOption(iformat_, "framerate")) {
    e_.DictSet(format_opts.addr(), "framerate", v->u.str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o_.frame_sizes)) {
    e_.DictSet(format_opts.addr(), "video_size", v->u.str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastOccurrence(o_.frame_pix_fmts)) {
    e_.DictSet(format_opts.addr(), "pixel_format", v->u.str.c_str(), 0);
  }
}

void InputFileBuilder::ForceDecoders() {
  struct Forced {
    const char* letter;
    AVMediaType type;
    const AVCodec** codec;
    AVCodecID* id;
  };
  // Each row points at two fields of the context, so ic_ must already be allocated. One loop then
  // fills the codec and id pairs.
  const Forced kForced[] = {
      {"v", AVMEDIA_TYPE_VIDEO, &ic_->video_codec, &ic_->video_codec_id},
      {"a", AVMEDIA_TYPE_AUDIO, &ic_->audio_codec, &ic_->audio_codec_id},
      {"s", AVMEDIA_TYPE_SUBTITLE, &ic_->subtitle_codec, &ic_->subtitle_codec_id},
      {"d", AVMEDIA_TYPE_DATA, &ic_->data_codec, &ic_->data_codec_id},
  };
  for (const Forced& f : kForced) {
    const char* name = ForcedCodecName(o_.codec_names, f.letter);
    // A name that matches no decoder, or one of another media type, raises an engine error here,
    // before the container is opened. Without a name the id becomes AV_CODEC_ID_NONE and the codec
    // pointer is left alone.
    const AVCodec* codec = name != nullptr ? e_.FindCodecByName(name, f.type, false) : nullptr;
    if (codec != nullptr) *f.codec = codec;
    *f.id = codec != nullptr ? codec->id : AV_CODEC_ID_NONE;
  }
}

void InputFileBuilder::OpenContainer() {
  OwnedDict& format_opts = o_.g->format_opts;
  // Remembers whether the key came from here or from the user. Only our own entry is deleted after
  // opening; if it stayed because the demuxer has no such option, the leftover check would blame
  // the user for it.
  bool scan_all_pmts_set = false;
  if (format_opts.Value("scan_all_pmts") == nullptr) {
    e_.DictSet(format_opts.addr(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }
  // The time is stamped right before a library call that may block, and likewise before probing
  // and seeking.
  e_.FControl.FLastRead = ff::av_gettime_relative();
  AVFormatContext* opening = unopened_.release();  // freed by the library when opening fails
  // Cleared so that no pointer to a context the library may free is left behind if opening fails.
  ic_ = nullptr;
  const int ret = ff::avformat_open_input(&opening, url_.c_str(), iformat_, format_opts.addr());
  if (ret < 0) {
    // The engine's Fail is called directly, not the builder's, because the builder's throws at
    // once and the file: hint has to be logged after the error.
    const int failed =
        e_.Fail(llFatal, ret, WithCause(RefusedFormatOption(nullptr, format_opts.get()), AVErrorText(url_, ret)));
    // A name such as take1:final.mp4 is read as protocol "take1"; the prefix file: makes it a
    // plain file name.
    if (ret == AVERROR_PROTOCOL_NOT_FOUND) Note(llError, FormatText("Did you mean file:%s?", url_.c_str()));
    throw InputOpenFailure{failed};
  }
  // From here on the context is open and needs the owner that closes it, not the one that merely
  // frees it.
  opened_.reset(opening);
  ic_ = opening;
  // Deleting from a dictionary fails only when it is empty: nothing is lost.
  if (scan_all_pmts_set) (void)ff::av_dict_set(format_opts.addr(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
}

void InputFileBuilder::CheckUnusedFormatOptions() {
  OwnedDict& format_opts = o_.g->format_opts;
  // The keys are copied first and deleted afterwards, because changing a dictionary while
  // av_dict_get walks it invalidates the entry the walk continues from.
  std::vector<std::string> codec_keys;
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(format_opts.get(), "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (ff::av_dict_get(o_.g->codec_opts.get(), e->key, nullptr, AV_DICT_MATCH_CASE) != nullptr) {
      codec_keys.emplace_back(e->key);
    }
  }
  for (const std::string& key : codec_keys) (void)ff::av_dict_set(format_opts.addr(), key.c_str(), nullptr, 0);
  // What is left now belongs to neither side. Depending on FHaltOnInvalidOption this throws, or it
  // records a failure and opening goes on.
  e_.CheckLeftoverOptions(format_opts.get());
}

void InputFileBuilder::FindStreamInfo() {
  if (!e_.FOpts.Ffind_stream_info) return;
  // avformat_find_stream_info expects one dictionary per stream, so the array is built only now
  // that the container is open and its streams are known.
  DictArray stream_opts = StreamInfoOptions(ic_, o_.g->codec_opts.get());
  if (e_.FOpts.FOnBeforeFindStreamInfo) e_.FOpts.FOnBeforeFindStreamInfo(&e_, ic_);
  e_.FControl.FLastRead = ff::av_gettime_relative();
  const int ret = ff::avformat_find_stream_info(ic_, stream_opts.data());
  if (ret < 0) {
    const int failed = e_.FailFmt(llFatal, ret, "%s: could not find codec parameters", url_.c_str());
    // Streams the probe could not fill in may still be usable.
    if (ic_->nb_streams == 0) throw InputOpenFailure{failed};
  }
}

void InputFileBuilder::ResolveStartTime() {
  if (o_.start_time != AV_NOPTS_VALUE && o_.start_time_eof != AV_NOPTS_VALUE) {
    Note(llWarning, FormatText("Cannot use -ss and -sseof both, using -ss for %s", url_.c_str()));
    o_.start_time_eof = AV_NOPTS_VALUE;
  }
  if (ic_->duration != AV_NOPTS_VALUE) {
    // A 60 s file read from -ss 10 counts as 50 s. The maximum keeps the longest input: if an
    // earlier one gave 40 s, the total becomes 50 s.
    const std::int64_t start = o_.start_time == AV_NOPTS_VALUE ? 0 : o_.start_time;
    e_.FRec.FInputDuration = std::max(e_.FRec.FInputDuration, ic_->duration - start);
  }
  if (o_.start_time_eof != AV_NOPTS_VALUE) {
    if (o_.start_time_eof >= 0) Fail(llError, AVERROR(EINVAL), "-sseof value must be negative; aborting");
    if (ic_->duration != AV_NOPTS_VALUE && ic_->duration > 0) {
      // The value is negative, so it counts back from the end: -10 s in a 60 s file gives a start
      // at 50 s. With -90 s the result is -30 s, which is dropped with a warning, and reading
      // starts at the beginning.
      o_.start_time = o_.start_time_eof + ic_->duration;
      if (o_.start_time < 0) {
        Note(llWarning, FormatText("-sseof value seeks to before start of file %s; ignored", url_.c_str()));
        o_.start_time = AV_NOPTS_VALUE;
      }
    } else {
      Note(llWarning, FormatText("Cannot use -sseof, duration of %s not known", url_.c_str()));
    }
  }
  timestamp_ = o_.start_time == AV_NOPTS_VALUE ? 0 : o_.start_time;
  // Unless the user asked for raw timestamps, the start counts from the container's own first
  // time: -ss 10 in a file that starts at 1.4 s gives 11.4 s.
  if (!o_.seek_timestamp && ic_->start_time != AV_NOPTS_VALUE) timestamp_ += ic_->start_time;
}

void InputFileBuilder::SeekToStart() {
  if (o_.start_time == AV_NOPTS_VALUE) return;
  std::int64_t seek_timestamp = timestamp_;
  // A demuxer that seeks by decoding time lands late on streams that
  // reorder frames; start a little earlier so the wanted frame is decoded.
  if ((ic_->iformat->flags & AVFMT_SEEK_TO_PTS) == 0) {
    bool dts_heuristic = false;
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
      if (ic_->streams[i]->codecpar->video_delay != 0) dts_heuristic = true;
    }
    // With AV_TIME_BASE at 1000000 this is 130434 microseconds, about 0.13 s, so a target of 11.4
    // s becomes roughly 11.27 s. Only the local copy moves; timestamp_ keeps the requested
    // position for the timestamp offset.
    if (dts_heuristic) seek_timestamp -= 3 * AV_TIME_BASE / 23;
  }
  e_.FControl.FLastRead = ff::av_gettime_relative();
  // Stream -1 means the times are in AV_TIME_BASE units. The target is also the upper limit, so
  // the seek may land earlier but not later. A failure only warns, and reading goes on from where
  // the demuxer stands.
  if (ff::avformat_seek_file(ic_, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0) < 0) {
    Note(llWarning, FormatText("%s: could not seek to position %0.3f", url_.c_str(),
                               static_cast<double>(timestamp_) / AV_TIME_BASE));
  }
}

void InputFileBuilder::AddStreams() {
  e_.AddInputStreams(o_, ic_);
  // The file record is not added yet, so the current number of files is the index this file will
  // get.
  ff::av_dump_format(ic_, e_.Fnb_input_files(), url_.c_str(), 0);
}

void InputFileBuilder::AddFileRecord() {
  auto f = std::make_unique<TInputFile>();
  TInputFile& file = *f;
  // The streams were appended just before: with 5 records in total and 3 streams in this file, its
  // first stream is number 2.
  file.ist_index = e_.Fnb_input_streams() - static_cast<int>(ic_->nb_streams);
  file.start_time = o_.start_time;
  file.seek_timestamp = o_.seek_timestamp;
  file.recording_time = o_.recording_time;
  file.input_ts_offset = o_.input_ts_offset;
  // The origin is the time that should become zero. Normally that is the start of reading: with
  // timestamp_ at 11.4 s and no input offset, ts_offset is -11.4 s. With copied timestamps it
  // stays 0, unless start-at-zero asks to remove just the container's start time.
  std::int64_t origin = 0;
  if (!e_.FOpts.Fcopy_ts) {
    origin = timestamp_;
  } else if (e_.FOpts.Fstart_at_zero && ic_->start_time != AV_NOPTS_VALUE) {
    origin = ic_->start_time;
  }
  file.ts_offset = o_.input_ts_offset - origin;
  file.nb_streams = static_cast<int>(ic_->nb_streams);
  file.rate_emu = o_.rate_emu;
  if (o_.rate_emu) e_.FControl.Frate_emu = 1;
  file.last_pts = AV_NOPTS_VALUE;
  file.accurate_seek = o_.accurate_seek;
  file.loop = o_.loop;
  file.duration = 0;
  file.time_base = AVRational{1, 1};
  file.pkt.reset(ff::av_packet_alloc());
  if (!file.pkt) e_.EngineError("av_packet_alloc() failed");
  // Only ownership moves. ic_ still points at the same context, and DumpAttachments uses it after
  // this.
  file.ctx = std::move(opened_);
  e_.FRec.Finput_files.push_back(std::move(f));
  file_index_ = e_.Fnb_input_files() - 1;
}

void InputFileBuilder::CheckUnusedDecoderOptions() {
  const TInputFile& file = File();
  std::vector<const AVDictionary*> taken;
  // Gathers the options each stream of this file accepted, so that an option counts as used when
  // at least one stream took it. File() is the last record, which is this file because nothing has
  // been added since.
  for (int i = 0; i < file.nb_streams; ++i) {
    taken.push_back(e_.FRec.Finput_streams[static_cast<size_t>(file.ist_index + i)]->decoder_opts.get());
  }
  std::string refusal =
      ReportUnusedCodecOptions(e_, TFileDirection::Input, file_index_, url_, o_.g->codec_opts.get(), taken);
  if (!refusal.empty()) Fail(llError, AVERROR(EINVAL), std::move(refusal));
}

// Files named before this input was known may not overwrite it.
void InputFileBuilder::CheckWriteTargets() {
  if (std::string clash = e_.WriteTargetClash(); !clash.empty()) Fail(llError, AVERROR(EINVAL), std::move(clash));
}

void InputFileBuilder::DumpAttachments() {
  for (const TSpecifierValue& dump : o_.dump_attachment) {
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
      // A malformed specifier gives a negative result, so only 1 counts as a match. If one option
      // matches two streams, both are queued with the same name value.
      if (check_stream_specifier(ic_, ic_->streams[i], dump.specifier.c_str()) == 1) {
        e_.DumpAttachment(ic_->streams[i], dump.u.str.c_str());
      }
    }
  }
}

}  // namespace steadify
