// A folder of damaged and unusual media files for the reliability runs,
// written at test time (small files, a few seconds to make).
//
// Use: EnsureLibrariesLoaded() first, then
//   for (const CorpusFile& file : WriteDamagedCorpus(dir)) ...
// Each entry says what was written, so a run can tell a correct result
// from a wrong one.
#pragma once

#include <string>
#include <vector>

namespace steadify::testing {

struct CorpusFile {
  std::string name;  // file name inside the folder
  std::string what;  // one line for traces
  // false: nothing in it can be read; a run must refuse it.
  bool readable = true;
  // true: part of the file is lost or garbled, so fewer frames than written
  // may be readable; a run's output is compared with what a plain decode
  // of the file gives.
  bool damaged = false;
  bool video = true;
  bool audio = true;
  int frames = 0;       // video frames written
  double seconds = 0;   // length written (the video's, else the audio's)
  int width = 0;        // stored picture size
  int height = 0;
  double rotation = 0;  // display rotation stored with the video, degrees
};

// Writes every file of the corpus into dir (which must exist) and returns
// their descriptions. Throws std::runtime_error when a file cannot be made.
std::vector<CorpusFile> WriteDamagedCorpus(const std::string& dir);

}  // namespace steadify::testing
