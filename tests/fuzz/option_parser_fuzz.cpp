// libFuzzer target: one option string (with a presets string) split, sorted
// and applied by a real engine with the engine's own option table.
//
// Input: a mode byte, then the option string, a NUL, the presets string, a
// NUL and the text a preset file or -filter_complex_script would read (any
// part may be missing). Mode bits: 1 the string is an output's (else an
// input's), 2 invalid options are skipped (HaltOnInvalidOption false), 4 a
// lavfi input (video and audio) is opened first, so -map, -map_channel and
// -target find streams.
//
// Nothing is read from or written to the disk: the host replaces the rows
// whose handlers open what the option names (-apre/-vpre/-spre/-fpre,
// -filter_complex_script, -init_hw_device) by handlers that take the
// file's text from the input; every other row is the engine's.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/ffmpeg.h"
#include "options/diag.h"
#include "options/ffmpeg_exception.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/logger.h"

namespace steadify {
namespace {

class FuzzEngine final : public TCustomFFmpeg {
 public:
  explicit FuzzEngine(std::string file_text) : file_text_(std::move(file_text)) {}

  std::span<const TOptionDef> OptionTable() const override { return Table(); }

 private:
  // The engine's rows with the file-opening handlers replaced.
  static std::span<const TOptionDef> Table() {
    static const std::vector<TOptionDef> table = [] {
      std::vector<TOptionDef> rows(OptionDefs().begin(), OptionDefs().end());
      for (TOptionDef& row : rows) {
        if (row.name == nullptr) continue;
        const std::string_view name = row.name;
        if (name == "apre" || name == "vpre" || name == "spre" || name == "fpre") {
          row.u = Handler<&FuzzEngine::PresetFromInput>();
        } else if (name == "filter_complex_script") {
          row.u = Handler<&FuzzEngine::FilterScriptFromInput>();
        } else if (name == "init_hw_device") {
          row.u = Handler<&FuzzEngine::NoDevice>();
        }
      }
      return rows;
    }();
    return table;
  }

  int PresetFromInput(void* o, const char*, const char*) { return ParsePresets(o, file_text_, "preset file"); }
  int FilterScriptFromInput(void* o, const char* opt, const char*) {
    return OptFilterComplex(o, opt, file_text_.c_str());
  }
  int NoDevice(void* o, const char* opt, const char* arg) {
    if (std::string_view(arg) == "list") return OptInitHwDevice(o, opt, arg);
    return Fail(llError, AVERROR(ENOSYS), "no devices while fuzzing");
  }

  const std::string file_text_;
};

// The per-file record around one parse.
struct FileRecord {
  explicit FileRecord(TCustomFFmpeg& e) : engine(e) { engine.InitOptionsContext(o); }
  ~FileRecord() { engine.FreeOptionsContext(o); }
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;
  TCustomFFmpeg& engine;
  TOptionsContext o;
};

// The process-wide settings an option may change (-max_alloc, -cpuflags,
// -loglevel, -debug), put back after each input so inputs stay independent.
class ProcessSettings {
 public:
  ProcessSettings() : level_(FFLogger().LogLevel()), flags_(FFLogger().LogFlags()) {}
  ~ProcessSettings() {
    ff::av_max_alloc(INT_MAX);
    ff::av_force_cpu_flags(-1);
    FFLogger().SetLogLevel(level_);
    FFLogger().SetLogFlags(flags_);
  }
  ProcessSettings(const ProcessSettings&) = delete;
  ProcessSettings& operator=(const ProcessSettings&) = delete;

 private:
  TLogLevel level_;
  int flags_;
};

std::string_view NextPart(std::string_view& rest) {
  const size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

void ParseOne(std::string_view data) {
  const unsigned mode = static_cast<unsigned char>(data[0]);
  std::string_view rest = data.substr(1);
  const std::string options(NextPart(rest));
  const std::string presets(NextPart(rest));
  const bool output = (mode & 1) != 0;

  ProcessSettings settings;
  FuzzEngine engine{std::string(rest)};
  engine.SetHaltOnInvalidOption((mode & 2) == 0);
  try {
    if ((mode & 4) != 0) {
      FileRecord input(engine);
      if (engine.OpenInputFile(input.o, "-f lavfi -nofind_stream_info",
                               "testsrc=size=16x16:rate=5:d=0.2[out0];sine=sample_rate=8000:d=0.2[out1]", "") < 0) {
        std::fprintf(stderr, "the lavfi input did not open: %s\n", engine.LastError().c_str());
        std::abort();
      }
    }
    FileRecord file(engine);
    (void)engine.ParseOptions(&file.o, options, presets, output ? "output file" : "input file",
                              output ? "fuzz.mkv" : "fuzz.avi", output ? ofOutput : ofInput);
  } catch (const std::runtime_error&) {
    // The engine error and the value readers' conversion errors: the
    // parser's documented failures.
  }
}

}  // namespace
}  // namespace steadify

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  steadify::EnsureLibrariesLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  steadify::ParseOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
