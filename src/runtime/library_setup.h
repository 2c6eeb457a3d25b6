// One call that makes the FFmpeg libraries usable, for tests and tools.
#pragma once

namespace steadify {

// Loads the FFmpeg libraries and the C runtime (kFFmpegLibraries) unless they
// are loaded already; with no LibraryPath set they come from the system.
// Throws std::runtime_error with the loader's message on failure. Main thread
// (or the test's thread) only, like the loader itself.
void EnsureLibrariesLoaded();

}  // namespace steadify
