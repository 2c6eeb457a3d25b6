// Shared pieces of the engine suites: the libraries, a capture of the
// logger's lines and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ffmpeg_opt.h"
#include "runtime/library_setup.h"
#include "runtime/logger.h"
#include "../loader/temp_dir.h"

namespace steadify::testing {

// Loads the system's FFmpeg libraries once for the suite.
class WithLibraries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureLibrariesLoaded(); }
};

// Opens a lavfi graph as the engine's next input, with one input stream
// record per stream (what the input opener leaves behind, without probing).
inline AVInputFormatContextPtr OpenLavfi(const char* graph) {
  AVFormatContext* ic = nullptr;
  const int ret = ff::avformat_open_input(&ic, graph, ff::av_find_input_format("lavfi"), nullptr);
  EXPECT_GE(ret, 0) << graph;
  return AVInputFormatContextPtr(ic);
}

inline void AddLavfiInput(TCustomFFmpegOpt& engine, const char* graph) {
  auto file = std::make_unique<TInputFile>();
  file->ctx = OpenLavfi(graph);
  file->ist_index = engine.Fnb_input_streams();
  file->nb_streams = static_cast<int>(file->ctx->nb_streams);
  for (int i = 0; i < file->nb_streams; ++i) {
    auto ist = std::make_unique<TInputStream>();
    ist->file_index = engine.Fnb_input_files();
    ist->st = file->ctx->streams[i];
    engine.FRec.Finput_streams.push_back(std::move(ist));
  }
  engine.FRec.Finput_files.push_back(std::move(file));
}

// The whole contents of a file ("" when it cannot be read).
inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Collects the logger's lines synchronously while alive.
class LogCapture {
 public:
  LogCapture() {
    TFFLogger& logger = FFLogger();
    logger.SetSynchronous(true);
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llVerbose);
    logger.SetOnLog([this](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() {
    FFLogger().SetOnLog({});
    FFLogger().SetLogLevel(llInfo);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether a line contains `text`.
  bool Has(const std::string& text) const {
    std::lock_guard lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace steadify::testing
