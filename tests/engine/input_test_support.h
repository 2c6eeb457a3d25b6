// Opening inputs on an engine the way the encoder component does, for the
// suites that need opened inputs (input files, maps, outputs, graphs).
#pragma once

#include <string>

#include "common/media_fixture.h"
#include "engine/core/ffmpeg.h"
#include "engine_test_support.h"

namespace steadify::testing {

// A lavfi input of two streams: #0:0 video (64x48, 25 fps), #0:1 stereo
// audio at 8 kHz, both 2 s long. Open with the options "-f lavfi".
inline constexpr char kLavfiTwoStreams[] =
    "testsrc=size=64x48:rate=25:d=2[out0];sine=sample_rate=8000:d=2,aformat=channel_layouts=stereo[out1]";

// Calls open(o) with a fresh per-file record of the engine, released
// afterwards whatever happens (exceptions pass through).
template <typename Open>
int WithFileRecord(TCustomFFmpegOpt& engine, Open open) {
  TOptionsContext o;
  engine.InitOptionsContext(o);
  struct Release {
    TCustomFFmpegOpt& engine;
    TOptionsContext& o;
    ~Release() { engine.FreeOptionsContext(o); }
  } release{engine, o};
  return open(o);
}

// OpenInputFile with a fresh per-file record.
inline int OpenInput(TCustomFFmpegOpt& engine, const std::string& options, const std::string& file,
                     const std::string& presets = "") {
  return WithFileRecord(engine, [&](TOptionsContext& o) { return engine.OpenInputFile(o, options, file, presets); });
}

// An engine, a log capture and a folder of its own.
class InputTest : public WithLibraries {
 protected:
  int Open(const std::string& options, const std::string& file) { return OpenInput(engine_, options, file); }
  // Writes a fixture named `name` in the test's folder; returns its path.
  std::string Fixture(const std::string& name, const MediaFixture& fixture = SampleVideo()) {
    const std::string path = dir_ / name;
    WriteMediaFile(path, fixture);
    return path;
  }
  int OpenLavfi(const std::string& options = "") {
    return Open("-f lavfi " + options, kLavfiTwoStreams);
  }

  LogCapture log_;
  TempDir dir_;
  TCustomFFmpeg engine_;
};

}  // namespace steadify::testing
