// Opening outputs on an engine the way the encoder component does, and
// media made by combining streams of the fixture files, for the output
// suites.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/ffmpeg.h"
#include "input_test_support.h"

namespace steadify::testing {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// OpenOutputFile with a fresh per-file record.
inline int OpenOutput(TCustomFFmpegOpt& engine, const std::string& options, const std::string& file) {
  return WithFileRecord(engine, [&](TOptionsContext& o) { return engine.OpenOutputFile(o, options, file, ""); });
}

// One stream of a combined file: stream `index` of `file`, with its
// disposition replaced (when not -1) and metadata added.
struct CombinedStream {
  std::string file;
  int index = 0;
  int disposition = -1;
  Metadata metadata = {};
};

// What a combined file holds besides its streams.
struct CombinedExtras {
  Metadata metadata = {};  // global
  bool cover = false;      // a 16x16 PNG attached picture as the last stream
};

// Writes `path` (container from the name) with the packets of the given
// streams copied; Matroska keeps the dispositions exactly as given.
void WriteCombinedFile(const std::string& path, const std::vector<CombinedStream>& streams,
                       const CombinedExtras& extras = {});

// An engine with inputs and outputs, in a folder of the test's own.
class OutputTest : public InputTest {
 protected:
  // A fresh engine with one input and then one output opened; throws (the
  // case fails) with the engine's message when either fails.
  static std::unique_ptr<TCustomFFmpeg> Opened(const std::string& input_options, const std::string& input,
                                               const std::string& output_options, const std::string& output) {
    auto engine = std::make_unique<TCustomFFmpeg>();
    if (OpenInput(*engine, input_options, input) < 0) throw std::runtime_error("input: " + engine->LastError());
    if (OpenOutput(*engine, output_options, output) < 0) throw std::runtime_error("output: " + engine->LastError());
    return engine;
  }
  static std::unique_ptr<TCustomFFmpeg> OpenedLavfi(const std::string& output_options, const std::string& output) {
    return Opened("-f lavfi", kLavfiTwoStreams, output_options, output);
  }

  int Output(const std::string& options, const std::string& file) { return OpenOutput(engine_, options, file); }
  TOutputStream& Ost(int i) { return *engine_.FRec.Foutput_streams[static_cast<size_t>(i)]; }
  AVFormatContext* OutputContext(int file = 0) { return engine_.FRec.Foutput_files[static_cast<size_t>(file)]->ctx.get(); }
  const char* Encoder(int i) { return Ost(i).enc != nullptr ? Ost(i).enc->name : "none"; }

  // The output opening threw the engine error with `text` and left nothing
  // behind: no output record, stream, graph or file, every input unread.
  void ExpectRefused(const std::string& options, const std::string& file, const std::string& text) {
    SCOPED_TRACE(options);
    try {
      Output(options, file);
      ADD_FAILURE() << "no engine error";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(e.what(), text);
    }
    EXPECT_EQ(engine_.LastError(), text);
    ExpectNothingLeft(file);
  }
  // The output opening failed with -1 and `text`, leaving nothing behind.
  void ExpectFailed(const std::string& options, const std::string& file, const std::string& text) {
    SCOPED_TRACE(options);
    EXPECT_EQ(Output(options, file), -1);
    EXPECT_EQ(engine_.LastError(), text);
    ExpectNothingLeft(file);
  }
  void ExpectNothingLeft(const std::string& file) {
    EXPECT_EQ(engine_.Fnb_output_files(), 0);
    EXPECT_EQ(engine_.Fnb_output_streams(), 0);
    EXPECT_EQ(engine_.Fnb_filtergraphs(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    for (const auto& ist : engine_.FRec.Finput_streams) {
      EXPECT_TRUE(ist->discard);
      EXPECT_FALSE(ist->decoding_needed);
      EXPECT_TRUE(ist->filters.empty());
    }
  }
};

}  // namespace steadify::testing
