// libFuzzer target: real conversions of tiny generated inputs through the
// engine, with the fuzzer choosing the option words.
//
// Input: words, one per line, in sections separated by lines "-i". With n
// separators the first n sections are the options of the inputs (a few
// pictures of testsrc, a few samples of sine, then testsrc2 again), the
// last section those of the output; without one the first two inputs are
// opened without options. An output section whose last word is
// no option names the output (in the scratch folder), otherwise "out.nut".
// Each input is always "-f lavfi" with its own graph (placed after the
// fuzzer's words, so they cannot turn it into another device).
//
// Each case runs on the engine's own thread and is stopped after
// kCaseSeconds (a stop is the engine's ordinary way out, not a finding); the
// fuzzer's -timeout is the check that a stop really ends a run. Whatever the
// words, the run must end without a sanitizer report, and nothing may be
// written outside the scratch folder.
//
// Kept out of reach, as in the dry-run target: names with a '/' that is not
// a ratio's, -cpuflags, -max_alloc, -init_hw_device, and the device muxers
// and demuxers (sound cards, screens, windows).
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/ffmpeg.h"
#include "options/option_parser.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/logger.h"
#include "runtime/main_thread.h"

namespace {

namespace fs = std::filesystem;
using steadify::TCustomFFmpeg;
using steadify::TFileOptions;

constexpr auto kCaseTime = std::chrono::seconds(3);
constexpr const char* kInputs[] = {"testsrc=size=16x12:rate=5:d=0.6", "sine=d=0.3:sample_rate=8000",
                                   "testsrc2=size=8x8:rate=3:d=0.4"};
constexpr size_t kMaxInputs = std::size(kInputs);

fs::path g_scratch;
std::set<std::string, std::less<>> g_devices;  // names of the device (de)muxers

bool Unsafe(std::string_view word) {
  for (const std::string_view banned : {"cpuflags", "max_alloc", "init_hw_device"}) {
    if (word.find(banned) != std::string_view::npos) return true;
  }
  if (g_devices.contains(word)) return true;
  for (size_t at = word.find('/'); at != std::string_view::npos; at = word.find('/', at + 1)) {
    const bool digits_around = at > 0 && at + 1 < word.size() && std::isdigit(static_cast<unsigned char>(word[at - 1])) &&
                               std::isdigit(static_cast<unsigned char>(word[at + 1]));
    if (!digits_around) return true;
  }
  return false;
}

// The sections of one case, or none when the case is skipped.
std::vector<std::vector<std::string>> Sections(std::string_view data) {
  std::vector<std::vector<std::string>> sections(1);
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    const std::string_view word = data.substr(0, lf);
    data = lf == std::string_view::npos ? std::string_view() : data.substr(lf + 1);
    if (word.find('\0') != std::string_view::npos || Unsafe(word)) return {};
    if (word == "-i") {
      if (sections.size() > kMaxInputs) return {};
      sections.emplace_back();
      continue;
    }
    sections.back().emplace_back(word);
  }
  return sections;
}

std::string OptionString(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += steadify::QuoteWord(word);
  }
  return text;
}

// Opens the files of one case; false when the engine refused one (an
// ordinary outcome of random words).
bool OpenFiles(TCustomFFmpeg& engine, std::vector<std::vector<std::string>>& sections) {
  std::vector<std::string> output = std::move(sections.back());
  sections.pop_back();
  if (sections.empty()) sections.resize(2);
  for (size_t i = 0; i < sections.size(); ++i) {
    std::vector<std::string> words = std::move(sections[i]);
    words.insert(words.end(), {"-f", "lavfi"});
    TFileOptions o(engine);
    if (engine.OpenInputFile(o.get(), OptionString(words), kInputs[i], "") < 0) return false;
  }
  std::string name = "out.nut";
  if (!output.empty() && !output.back().empty() && output.back()[0] != '-') {
    name = output.back();
    output.pop_back();
  }
  TFileOptions o(engine);
  return engine.OpenOutputFile(o.get(), OptionString(output), name, "") >= 0;
}

void Convert(TCustomFFmpeg& engine) {
  const auto deadline = std::chrono::steady_clock::now() + kCaseTime;
  engine.StartConvert(true);
  while (!engine.FStatus.FStopEvent.WaitFor(std::chrono::milliseconds(20))) {
    steadify::MainThread().Drain();
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  engine.Stop(true);
}

void EmptyScratch() {
  for (const fs::directory_entry& entry : fs::directory_iterator(g_scratch)) {
    std::error_code ec;
    fs::remove_all(entry.path(), ec);
  }
}

bool IsDevice(const AVClass* cls) {
  return cls != nullptr && cls->category >= AV_CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT &&
         cls->category <= AV_CLASS_CATEGORY_DEVICE_INPUT;
}

void CollectDevices() {
  void* at = nullptr;
  while (const AVOutputFormat* f = steadify::ff::av_muxer_iterate(&at)) {
    if (IsDevice(f->priv_class)) g_devices.emplace(f->name);
  }
  at = nullptr;
  while (const AVInputFormat* f = steadify::ff::av_demuxer_iterate(&at)) {
    if (IsDevice(f->priv_class) && std::string_view(f->name) != "lavfi") g_devices.emplace(f->name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  steadify::EnsureLibrariesLoaded();
  steadify::MainThread().RegisterMainThread();
  steadify::FFLogger().SetTriggerEventInMainThread(false);
  CollectDevices();
  char pattern[] = "/tmp/steadify-fuzz-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
    std::perror("scratch folder");
    std::abort();
  }
  g_scratch = pattern;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_scratch, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::string>> sections =
      Sections(std::string_view(reinterpret_cast<const char*>(data), size));
  if (sections.empty()) return 0;

  const steadify::TLogLevel level = steadify::FFLogger().LogLevel();
  try {
    TCustomFFmpeg engine;
    if (OpenFiles(engine, sections)) Convert(engine);
  } catch (const std::exception&) {
    // The engine's error while opening: an ordinary refusal.
  }
  steadify::FFLogger().SetLogLevel(level);
  steadify::ff::av_max_alloc(INT_MAX);
  EmptyScratch();
  return 0;
}
