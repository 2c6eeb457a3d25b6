// Writes the standard sample (1 s) for the shell checks:
//   write_fixture PATH [ATTACHMENT_NAME]
// the container follows PATH's name; with ATTACHMENT_NAME the file also
// carries a text attachment of that name (Matroska).
#include <cstdio>
#include <exception>

#include "common/media_fixture.h"
#include "runtime/library_setup.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: write_fixture PATH [ATTACHMENT_NAME]\n");
    return 2;
  }
  try {
    steadify::EnsureLibrariesLoaded();
    steadify::testing::MediaFixture fixture = steadify::testing::SampleVideo();
    fixture.seconds = 1;
    if (argc == 3) fixture.attachments = {{argv[2], "text/plain", "attached text"}};
    steadify::testing::WriteMediaFile(argv[1], fixture);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
