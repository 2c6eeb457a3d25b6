// The steps of one OpenOutputFile call (internal to the engine's output
// files): the muxer context, the choice of streams, attachments, the
// output's I/O, metadata, chapters and programs, and the rollback that
// removes everything the call added when it fails.
//
// Lives on the set-up thread for the duration of the call. Failures that the
// call reports through LastError() and the result -1 are thrown as
// OutputOpenFailure; engine errors (FFmpegException) are thrown as they are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/ffmpeg_opt.h"

namespace steadify {

// A failure of OpenOutputFile that is not logged: its text goes to
// LastError() and the result is -1. Never leaves OpenOutputFile.
struct OutputOpenFailure {
  std::string message;
};

class OutputFileBuilder {
 public:
  // FileName as the caller gave it; o already holds the parsed options.
  OutputFileBuilder(TCustomFFmpegOpt& engine, TOptionsContext& o, const std::string& FileName);

  // Everything after the option parse and the preparation of complex
  // graphs: the file record, its streams, its I/O and its metadata. Throws
  // OutputOpenFailure or the engine error; the caller then calls Rollback.
  void Build();
  // Removes what Build added: stream records, their simple graphs (complex
  // graph outputs bound to them become unbound and get their labels back,
  // so a later -map finds them), the file record, the muxer
  // context with its I/O (deleting the output when this call left it empty),
  // and restores the read/decode marks of the input streams.
  void Rollback() noexcept;

 private:
  [[noreturn]] static void Fail(std::string message);
  // The same, after logging the text at `level`.
  [[noreturn]] void FailLogged(TLogLevel level, std::string message);

  void ApplyStopTime();
  void CreateContext();
  void BindUnlabelledComplexOutputs();
  // Binds a complex-graph output to a new stream of this file, keeping its
  // unconnected pad for the rollback.
  void BindComplexOutput(TOutputFilter* ofilter);
  // Without -map: the best video and audio stream, one subtitle and one data stream.
  void SelectStreamsAutomatically();
  void SelectVideo();
  void SelectAudio();
  void SelectSubtitle();
  void SelectData();
  void MapStreams();
  void AddAttachments();
  void AddAttachment(const std::string& name);
  void ApplyCopyFlags();
  void CheckStreamsPresent();
  void CheckUnusedEncoderOptions();
  void PrepareFiltering();
  void SetFilterConstraints(TOutputStream& ost);
  void OpenIO();
  void RefuseInputAsOutput();
  void MapMetadata();
  void CopyChaptersFromInput();
  void SetDefaultMetadata();
  void AddPrograms();
  void SetMetadata();

  // Metadata, chapters (output_metadata.cpp).
  struct MetaType {
    char type = 'g';
    int index = 0;
    std::string stream_spec;
  };
  MetaType ParseMetaType(const std::string& specifier);
  void CopyMetadata(const std::string& outspec, const std::string& inspec, AVFormatContext* ic);
  void CopyChapters(const TInputFile& ifile, bool copy_metadata);

  // Whether a media type is taken by an unlabelled complex-graph output.
  bool TakenByGraph(AVMediaType type) const;
  // The streams created by this call.
  std::vector<TOutputStream*> NewStreams() const;
  TOutputFile& File() const { return *e_.FRec.Foutput_files.back(); }

  TCustomFFmpegOpt& e_;
  TOptionsContext& o_;
  const std::string file_name_;  // as given
  const std::string url_;        // the library's form
  AVOutputFormatContextPtr ctx_;  // until the file record takes it
  AVFormatContext* oc_ = nullptr;

  // What the engine held before the call.
  const size_t nb_output_files_;
  const size_t nb_output_streams_;
  struct InputMarks {
    bool discard = false;
    AVDiscard st_discard = AVDISCARD_DEFAULT;
    TDecodingNeeded decoding_needed;
  };
  std::vector<InputMarks> input_marks_;
  bool file_added_ = false;

  std::array<bool, AVMEDIA_TYPE_NB> taken_by_graph_{};
  // Complex-graph outputs bound by this call, with the pads they gave up.
  std::vector<std::pair<TOutputFilter*, AVFilterInOutPtr>> bound_outputs_;
};

}  // namespace steadify
