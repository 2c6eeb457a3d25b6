// libFuzzer target: `steadify-cli transcode --dry-run` with an argument list
// over lavfi inputs, called in-process through the command's entry.
//
// Input: the arguments, one per line. Every "-i" is preceded by "-f lavfi",
// so each input is a lavfi graph (or, where the fuzzer's own words break the
// pairing, a name in the private scratch folder). Whatever the arguments,
// the run must end with a result or one of the documented failures (a usage
// error, or the engine's message as std::runtime_error), and, being a dry
// run, leave nothing behind in the folder it runs in.
//
// Kept out of reach: names outside the scratch folder (inputs with a '/'
// that is not a ratio's are skipped), and the options that change the whole
// process in ways one input cannot undo (-cpuflags may force instructions
// the CPU lacks, -max_alloc the allocation limit of every later input,
// -init_hw_device opens devices). stdin and stdout are /dev/null (the script
// runs the fuzzer with -close_fd_mask=3 and </dev/null).
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "runtime/app_path.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "runtime/logger.h"

namespace {

namespace fs = std::filesystem;

fs::path g_scratch;

bool Unsafe(std::string_view word) {
  for (const std::string_view banned : {"cpuflags", "max_alloc", "init_hw_device"}) {
    if (word.find(banned) != std::string_view::npos) return true;
  }
  for (size_t at = word.find('/'); at != std::string_view::npos; at = word.find('/', at + 1)) {
    const bool digits_around = at > 0 && at + 1 < word.size() && std::isdigit(static_cast<unsigned char>(word[at - 1])) &&
                               std::isdigit(static_cast<unsigned char>(word[at + 1]));
    if (!digits_around) return true;
  }
  return false;
}

// The arguments of one input, or an empty list when the input is skipped.
std::vector<std::string> Arguments(std::string_view data) {
  std::vector<std::string> args{"--dry-run"};
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    const std::string_view word = data.substr(0, lf);
    data = lf == std::string_view::npos ? std::string_view() : data.substr(lf + 1);
    if (word.find('\0') != std::string_view::npos || Unsafe(word)) return {};
    if (word == "-i") {
      args.emplace_back("-f");
      args.emplace_back("lavfi");
    }
    args.emplace_back(word);
  }
  return args;
}

void RemoveLeftovers() {
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(g_scratch)) {
    left.push_back(entry.path().filename().string());
    fs::remove_all(entry.path());
  }
  if (left.empty()) return;
  std::fprintf(stderr, "the dry run left files behind:");
  for (const std::string& name : left) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  steadify::EnsureLibrariesLoaded();
  char pattern[] = "/tmp/steadify-fuzz-XXXXXX";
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
  std::vector<std::string> words = Arguments(std::string_view(reinterpret_cast<const char*>(data), size));
  if (words.empty()) return 0;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());

  steadify::cli::GlobalOptions options;
  options.libs_dir = steadify::AppPath() + "Libs";
  const steadify::TLogLevel level = steadify::FFLogger().LogLevel();
  try {
    const int code = steadify::cli::kTranscodeCommand.run(options, argv);
    if (code != steadify::cli::kExitOk && code != steadify::cli::kExitUsage) {
      std::fprintf(stderr, "unexpected exit code %d\n", code);
      std::abort();
    }
  } catch (const std::runtime_error&) {
    // The engine's message: the command's documented failure.
  }
  steadify::FFLogger().SetLogLevel(level);
  steadify::ff::av_max_alloc(INT_MAX);
  RemoveLeftovers();
  return 0;
}
