// steadify-cli: the command-line front end.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: steadify-cli [--help] [--version]\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("steadify-cli 0.1.0");
      return 0;
    }
    std::fprintf(stderr, "steadify-cli: unknown argument '%s'\n%s", argv[i], kUsage);
    return 2;
  }
  std::fputs(kUsage, stdout);
  return 0;
}
