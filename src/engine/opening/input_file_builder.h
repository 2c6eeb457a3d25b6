// The steps of one OpenInputFile call (internal to the engine's input
// files): the demuxer and its options, the opening and probing of the
// container, the start time and its seek, the stream and file records, the
// checks on unused options, attachment dumps, and the rollback that removes
// everything the call added when it fails.
//
// Lives on the set-up thread for the duration of the call. Failures the
// call returns as a code are thrown as InputOpenFailure, after LastError()
// was set and the text logged; engine errors (FFmpegException) are thrown
// as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/ffmpeg_opt.h"

namespace steadify {

// A failure of OpenInputFile returned as `code`. Never leaves OpenInputFile.
struct InputOpenFailure {
  int code;
};

class InputFileBuilder {
 public:
  // FileName as the caller gave it; o already holds the parsed options.
  InputFileBuilder(TCustomFFmpegOpt& engine, TOptionsContext& o, const std::string& FileName);

  // Everything after the option parse. Returns the new file's index. Throws
  // InputOpenFailure or the engine error; the caller then calls Rollback.
  [[nodiscard]] int Build();
  // Removes what Build added: the stream and file records (the container
  // closed with them) and the rise of FInputDuration.
  void Rollback() noexcept;

 private:
  // the last error := text, logged at level, InputOpenFailure{code} thrown.
  [[noreturn]] void Fail(TLogLevel level, int code, std::string text);
  void Note(TLogLevel level, const std::string& text) const;

  void ApplyStopTime();
  void FindFormat();
  void CreateContext();
  // Demuxer settings taken from the stream options of the same meaning.
  void SetDemuxerOptions();
  // Decoders forced per media type also steer probing.
  void ForceDecoders();
  void OpenContainer();
  // What the demuxer left over was either meant for the codecs or unknown.
  void CheckUnusedFormatOptions();
  void FindStreamInfo();
  // -ss, -sseof and the input duration.
  void ResolveStartTime();
  void SeekToStart();
  void AddStreams();
  void AddFileRecord();
  void CheckUnusedDecoderOptions();
  // Write targets named before this input was known (-progress, ...) must
  // not be this input.
  void CheckWriteTargets();
  // Queues the -dump_attachment files; they are written when the run starts.
  void DumpAttachments();

  TInputFile& File() const { return *e_.FRec.Finput_files.back(); }

  // A format context that was allocated but not (yet) opened.
  struct UnopenedContextDeleter {
    void operator()(AVFormatContext* s) const;
  };

  TCustomFFmpegOpt& e_;
  TOptionsContext& o_;
  const std::string url_;  // the library's form of the name
  const AVInputFormat* iformat_ = nullptr;
  std::unique_ptr<AVFormatContext, UnopenedContextDeleter> unopened_;
  AVInputFormatContextPtr opened_;  // until the file record takes it
  AVFormatContext* ic_ = nullptr;
  // Where reading starts, in AV_TIME_BASE units of the container.
  std::int64_t timestamp_ = 0;
  int file_index_ = -1;

  // What the engine held before the call.
  const size_t nb_input_streams_;
  const size_t nb_input_files_;
  const std::int64_t input_duration_;
  const size_t nb_attachment_dumps_;
};

}  // namespace steadify
