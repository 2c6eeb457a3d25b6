// One conversion driven directly, outside an encoder's task list: the files
// are opened one by one from option strings, then the run goes on a thread
// of its own while the caller serves the main thread. The engine stays
// behind this class; its holder needs no engine header.
//
// Threads: everything on the main thread, except SetOnStatusLine's function,
// which is called on the thread that runs the conversion.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "options/option_def.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace steadify {

class TCustomFFmpeg;

// Where one output stream comes from and how it is written, as the opened
// files describe it.
struct StreamRoute {
  enum class Source { kNone, kInputStream, kAttachment, kFilterGraph };
  Source source = Source::kNone;
  int input_file = -1;    // kInputStream: the input file's index
  int input_stream = -1;  // kInputStream: the stream's index within that file
  std::string attachment;    // kAttachment: the attached file's name
  int graph_index = -1;      // kFilterGraph: the complex graph's index
  std::string graph_output;  // kFilterGraph: the graph output feeding the stream
  // The filter graph between source and encoder: the simple graph of an
  // input stream, the description of a complex graph; empty otherwise.
  std::string graph;
  // "attachment", "copy" (no encoder), or the encoder's name.
  std::string how;
  int output_file = 0;
  int output_stream = 0;  // index within the output file
};

class DirectConversion {
 public:
  DirectConversion();
  // Stops and waits for a run still going, then tears everything down.
  ~DirectConversion();
  DirectConversion(const DirectConversion&) = delete;
  DirectConversion& operator=(const DirectConversion&) = delete;

  // The option vocabulary of the option strings.
  static std::span<const TOptionDef> OptionDefs();
  // The local file a file name reaches (a plain path or "file:path"),
  // nullopt for other protocols. The libraries must be loaded.
  static std::optional<std::filesystem::path> LocalFile(const std::string& FileName);

  // Opens one input (output) from its option string; the file's index, or a
  // negative code with LastErrMsg set. The engine's errors (FFmpegException)
  // and the parser's conversion errors (std::runtime_error) come through as
  // thrown; every failure leaves the files opened before as they were.
  // Before Start only.
  [[nodiscard]] int OpenInput(const std::string& Options, const std::string& FileName);
  [[nodiscard]] int OpenOutput(const std::string& Options, const std::string& FileName);

  int InputCount() const;
  int OutputCount() const;
  // The demuxer (muxer) context of an opened file; index within the counts.
  // Owned by this object until Cleanup.
  AVFormatContext* InputContext(int index) const;
  AVFormatContext* OutputContext(int index) const;
  // One route per output stream, in output stream order.
  std::vector<StreamRoute> StreamRoutes() const;

  // Takes the run's status line in place of the log: every line the report
  // would log, is_last for the final one. Before Start.
  void SetOnStatusLine(std::function<void(const std::string& line, bool is_last)> fn);

  // Starts the conversion on a thread of its own and returns at once.
  void Start();
  // Whether the run has ended, waiting up to timeout for it.
  bool WaitForEnd(std::chrono::milliseconds timeout);
  // Asks the run to stop (it still flushes and closes its outputs); with
  // AWaitForStop until it ended and its thread was joined.
  void Stop(bool AWaitForStop);
  // Whether the run went to its end without a stop request or an error.
  bool Finished() const;
  // Frees every file and stream (an output left empty is removed). Safe to
  // call again.
  void Cleanup();
  // Why the last opening or the run failed; empty when nothing said why.
  const std::string& LastErrMsg() const;

 private:
  std::unique_ptr<TCustomFFmpeg> engine_;
};

}  // namespace steadify
