// What the corpus runs share: steadify-cli run as a child process under a
// time limit, and the facts of a media file read back through the libraries.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace steadify::testing {

struct ChildResult {
  bool timed_out = false;
  int signal = 0;      // the signal that ended the child, 0 when it exited
  int exit_code = -1;  // when it exited
  std::string err;     // its stderr
};

// Runs steadify-cli with args in folder `cwd`, stdin from /dev/null, stdout
// dropped; kills it after timeout_s seconds.
ChildResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& cwd, int timeout_s);

struct MediaFacts {
  bool opened = false;
  bool video = false;
  bool audio = false;
  int frames = 0;          // video frames a plain decode gives
  double video_seconds = 0;  // from the first frame's start to the last one's end
  double audio_seconds = 0;  // the samples decoded, over the sample rate
  int width = 0;
  int height = 0;
  double rotation = 0;     // the display matrix's, 0 without one
};

// Opens and decodes the whole file (the best video and audio streams).
MediaFacts ReadMediaFacts(const std::string& path);

// The names of the entries of dir.
std::set<std::string> Listing(const std::filesystem::path& dir);

// The file's bytes.
std::string Bytes(const std::filesystem::path& path);

}  // namespace steadify::testing
