// A small engine-like host with its own option table, a per-file record, a
// capture of the libraries' log lines and a temporary folder.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "options/diag.h"
#include "options/option_host.h"
#include "options/option_parser.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/logger.h"
#include "../loader/temp_dir.h"

namespace steadify::testing {

// The record that FileField rows write into during a parse. A repeated option overwrites a plain
// member, while a TSpecifierList gains an entry per occurrence with its stream specifier, so "-c:v
// libx264 -c aac" leaves two entries in codec_names, "v" and "".
struct TestRecord {
  // Borrowed from the host's parse context, so the record must not be used with a host that is
  // gone.
  TOptionGroup* g = nullptr;
  // Marks "no -ss given"; 0 would not do, as it is a valid start time.
  std::int64_t start_time = AV_NOPTS_VALUE;
  std::int64_t limit_filesize = std::numeric_limits<std::int64_t>::max();
  std::string format;
  TSpecifierList codec_names;
  TSpecifierList audio_channels;
  TSpecifierList ts_scale;
  TSpecifierList qscale;
  TSpecifierList max_frames;
  TSpecifierList frame_rates;
  TSpecifierList filters;
  int loop = 0;
  float mux_max_delay = 0.7f;
  std::vector<std::string> maps;
};

class TestHost : public OptionHost {
 public:
  // The host's parse reads its rows through this override; the static Table() gives tests the same
  // rows without a host.
  std::span<const TOptionDef> OptionTable() const override { return Table(); }

  static std::span<const TOptionDef> Table() {
    using H = TestHost;
    using R = TestRecord;
    // Static storage keeps the returned span valid after the call. The span includes the empty row
    // that ends the table, so a loop over real options has to drop the last element. Rows marked
    // ofPerFile are sorted with the file's options even when their target is a host field or a
    // handler, as with find_stream_info. An alias row such as vcodec has no target of its own and
    // stands for "codec:v".
    static constexpr TOptionDef kTable[] = {
        {"loglevel", ofHasArg, Handler<&ApplyLogLevelOption>(), "set logging level", "loglevel"},
        {"v", ofHasArg, Handler<&ApplyLogLevelOption>(), "set logging level", "loglevel"},
        {"help", ofExit, Handler<&H::Accept>(), "show help"},
        {"-help", ofExit, Handler<&H::Accept>(), "show help"},
        {"y", ofBool, EngineField<&H::file_overwrite>(), "overwrite output files"},
        {"copyts", ofBool | ofExpert, EngineField<&H::copy_ts>(), "copy timestamps"},
        {"async", ofHasArg | ofInt | ofExpert, EngineField<&H::audio_sync_method>(), "audio sync method", ""},
        {"frame_drop_threshold", ofHasArg | ofFloat | ofExpert, EngineField<&H::frame_drop_threshold>(),
         "frame drop threshold", ""},
        {"find_stream_info", ofBool | ofExpert | ofPerFile | ofInput, EngineField<&H::find_stream_info>(),
         "read and decode the streams"},
        {"record_level", ofHasArg, Handler<&H::RecordLevel>(), "remember the log level"},
        {"fails", ofHasArg, Handler<&H::Fails>(), "always fails"},
        {"f", ofHasArg | ofString | ofOffset | ofInput | ofOutput, FileField<&R::format>(), "force format", "fmt"},
        {"ss", ofHasArg | ofTime | ofOffset | ofInput | ofOutput, FileField<&R::start_time>(),
         "set the start time offset", "time_off"},
        {"fs", ofHasArg | ofInt64 | ofOffset | ofOutput, FileField<&R::limit_filesize>(), "set the limit file size",
         "limit_size"},
        {"c", ofHasArg | ofString | ofSpec | ofInput | ofOutput, FileField<&R::codec_names>(), "codec name", "codec"},
        {"codec", ofHasArg | ofString | ofSpec | ofInput | ofOutput, FileField<&R::codec_names>(), "codec name",
         "codec"},
        {"ac", ofHasArg | ofInt | ofSpec | ofInput | ofOutput, FileField<&R::audio_channels>(),
         "set number of audio channels", "channels"},
        {"itsscale", ofHasArg | ofDouble | ofSpec | ofExpert | ofInput, FileField<&R::ts_scale>(),
         "set the input ts scale", "scale"},
        {"q", ofHasArg | ofDouble | ofSpec | ofExpert | ofOutput, FileField<&R::qscale>(), "use fixed quality scale",
         "q"},
        {"frames", ofHasArg | ofInt64 | ofSpec | ofOutput, FileField<&R::max_frames>(), "set the number of frames",
         "number"},
        {"r", ofHasArg | ofString | ofSpec | ofVideo | ofInput | ofOutput, FileField<&R::frame_rates>(),
         "set frame rate", "rate"},
        {"stream_loop", ofHasArg | ofInt | ofOffset | ofExpert | ofInput, FileField<&R::loop>(),
         "set number of times input stream shall be looped", "loop count"},
        {"muxdelay", ofHasArg | ofFloat | ofOffset | ofExpert | ofOutput, FileField<&R::mux_max_delay>(),
         "set the maximum demux-decode delay", "seconds"},
        {"map", ofHasArg | ofPerFile | ofExpert | ofOutput, Handler<&H::Map>(), "set input stream mapping",
         "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
        {"vcodec", ofHasArg | ofPerFile | ofVideo | ofInput | ofOutput, Alias("codec:v"), "force video codec",
         "codec"},
        {"acodec", ofHasArg | ofPerFile | ofAudio | ofInput | ofOutput, Alias("codec:a"), "force audio codec",
         "codec"},
        {"scodec", ofHasArg | ofPerFile | ofSubtitle | ofInput | ofOutput, Alias("codec:s"), "force subtitle codec",
         "codec"},
        {"dcodec", ofHasArg | ofPerFile | ofExpert | ofInput | ofOutput, Alias("codec:d"), "force data codec",
         "codec"},
        {"vpre", ofHasArg | ofPerFile | ofVideo | ofOutput, Handler<&H::ApplyPresetFile>(),
         "set the video options to the indicated preset", "preset"},
        {"fpre", ofHasArg | ofPerFile | ofExpert | ofOutput, Handler<&H::ApplyPresetFile>(),
         "set options from indicated preset file", "filename"},
        {"filter", ofHasArg | ofString | ofSpec | ofOutput, FileField<&R::filters>(), "set stream filtergraph",
         "filter_graph"},
        {},
    };
    return kTable;
  }

  // A fresh record for one file, as the file openers prepare it.
  TestRecord NewRecord() {
    // The context is initialised first, because g takes the address of the file group inside it.
    // Records made by the same host share that context, so parse one file before preparing the
    // next.
    FOptions.init_parse_context();
    TestRecord r;
    r.g = &FOptions.OptionParseContext()->file_opts;
    return r;
  }

  TOptionGroup& FileGroup() { return FOptions.OptionParseContext()->file_opts; }

  // Parses for an output file (ofOutput) or input file (ofInput).
  int ParseOutput(TestRecord& r, const std::string& options, const std::string& presets = "") {
    // The description and file name end up in the parser's message about a misplaced option, so
    // tests that compare that text depend on "output file" and "out.mp4".
    return ParseOptions(&r, options, presets, "output file", "out.mp4", ofOutput);
  }
  int ParseInput(TestRecord& r, const std::string& options, const std::string& presets = "") {
    return ParseOptions(&r, options, presets, "input file", "in.mp4", ofInput);
  }

  // These fields are public because the table binds them by member pointer and the tests read them
  // directly. A switch is stored as an int, 1 for "-y" and 0 for a "-no" form such as "-nocopyts".
  int file_overwrite = 0;
  int copy_ts = 0;
  int audio_sync_method = 0;
  float frame_drop_threshold = 0;
  // Starts at 1, so a plain -find_stream_info changes nothing visible; a test has to use the "-no"
  // form or set another value beforehand.
  int find_stream_info = 1;
  int level_seen = 0;

 private:
  int Accept(void*, const char*, const char*) { return 0; }
  // Takes the level from the library at the moment the handler runs, not after the parse, which
  // lets a test see whether a log level option had already been applied.
  int RecordLevel(void*, const char*, const char*) {
    level_seen = ff::av_log_get_level();
    return 0;
  }
  int Fails(void*, const char*, const char*) {
    // The text passed to Fail comes first in the host's last error, ahead of the parser's own line
    // about the option.
    return Fail(llError, AVERROR(EINVAL), "handler says no");
  }
  // The cast is unchecked: o has to be the TestRecord that was handed to the parse. Appending
  // keeps repeated -map options in the order given.
  int Map(void* o, const char*, const char* arg) {
    static_cast<TestRecord*>(o)->maps.push_back(arg);
    return 0;
  }
};

// The value of `key` in `dict`, or "<none>".
inline std::string DictValue(const OwnedDict& dict, const char* key) {
  const char* v = dict.Value(key);
  return v != nullptr ? v : "<none>";
}

// Collects the libraries' log lines (the parser's diagnostics) while alive.
class LibLogCapture {
 public:
  // Old lines are dropped before the callback is installed, since the storage is static and
  // outlives a capture. The level is saved and then raised to trace so that a lower setting does
  // not hold back detailed lines.
  LibLogCapture() {
    Lines().clear();
    ff::av_log_set_callback(&Callback);
    saved_level_ = FFLogger().LogLevel();
    FFLogger().SetLogLevel(llTrace);
  }
  ~LibLogCapture() {
    FFLogger().SetLogLevel(saved_level_);
    // Installs the logger's standard callback rather than whatever was active before, so captures
    // must not be nested: the end of an inner one would also detach the outer one.
    ff::av_log_set_callback(&AVLogCallback);
  }
  LibLogCapture(const LibLogCapture&) = delete;
  LibLogCapture& operator=(const LibLogCapture&) = delete;

  bool Has(const std::string& line) const {
    std::lock_guard lock(Mutex());
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::string All() const {
    std::lock_guard lock(Mutex());
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  // Static because the library's log callback is a plain function pointer that cannot carry a
  // capture object. All captures therefore share one list and one mutex.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mu;
    return mu;
  }
  // Formats the message, strips trailing line breaks and stores the rest, so Has() compares
  // against text without "\n". The level is ignored. Text beyond 4095 characters is cut off by the
  // buffer. The mutex is taken late, only for the append, because libraries may log from several
  // threads.
  static void Callback(void*, int, const char* fmt, va_list vl) {
    char buf[4096];
    std::vsnprintf(buf, sizeof(buf), fmt, vl);
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard lock(Mutex());
    Lines().push_back(line);
  }

  TLogLevel saved_level_ = llInfo;
};

// Collects the logger's lines (the engine-reported ones) while alive,
// delivered synchronously on the logging thread.
class LoggerCapture {
 public:
  // The delivery mode is set before the handler, so lines reach it directly and no main-thread
  // event loop has to run in the test. The handler holds this object's address, which is why
  // copying is disabled.
  LoggerCapture() {
    FFLogger().SetSynchronous(true);
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetOnLog([this](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LoggerCapture() {
    // The handler is removed first, while mu_ and lines_ still exist. The two modes then go back
    // to fixed values, not to the ones found at construction.
    FFLogger().SetOnLog({});
    FFLogger().SetTriggerEventInMainThread(true);
    FFLogger().SetSynchronous(false);
  }
  LoggerCapture(const LoggerCapture&) = delete;
  LoggerCapture& operator=(const LoggerCapture&) = delete;

  std::string All() const {
    std::lock_guard lock(mu_);
    std::string all;
    // The bar marks where a logged line ends, as a message may itself contain line breaks.
    for (const std::string& l : lines_) all += l + "|\n";
    return all;
  }
  // The number of lines that contain `text`.
  int Count(const std::string& text) const {
    std::lock_guard lock(mu_);
    int n = 0;
    // A line counts once even if the text occurs in it several times.
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Loads the system's FFmpeg libraries once for the suite.
class WithLibraries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureLibrariesLoaded(); }
};

// Writes `bytes` to a file `name` in `dir`; returns its path.
inline std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir / name;
  // Binary mode keeps line endings exactly as given on every platform; an existing file of that
  // name is replaced.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// A host and a fresh record for an output or input file.
class HostTest : public WithLibraries {
 protected:
  // Must stay declared before rec, whose initialiser calls host.NewRecord(); members are built in
  // declaration order.
  TestHost host;
  TestRecord rec = host.NewRecord();
};

}  // namespace steadify::testing
