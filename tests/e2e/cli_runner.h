// Runs steadify-cli as a child process and collects what it prints; makes
// the shaky clips the tests stabilise (through the tool's own transcode with
// the engine's lavfi input: a static texture seen through a window that
// jitters from frame to frame).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace steadify::testing {

struct CliResult {
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;      // the signal that ended it
  std::string out;
  std::string err;
};

struct CliRunOptions {
  // TMPDIR of the tool when not empty (so a test sees what the tool leaves in
  // its temporary folder).
  std::string tmpdir;
  // Run the tool as the user nobody (through setpriv): for permission checks
  // when the tests run as root.
  bool as_nobody = false;
  // More environment, "NAME=VALUE" each.
  std::vector<std::string> env;
  // Sees every line of stderr as it comes, with the child's pid (e.g. to
  // interrupt it).
  std::function<void(const std::string& line, int pid)> on_err_line;
};

CliResult RunCli(const std::vector<std::string>& args, const CliRunOptions& options = {});

// A shaky clip: a 320x240 static texture at 25 fps, `seconds` long, moved
// by up to about 14 px per frame; with audio a 440 Hz sine too.
void WriteShakyClip(const std::string& path, double seconds, bool audio = true);

// The names in a folder, sorted (hidden ones included).
std::vector<std::string> FolderNames(const std::filesystem::path& folder);
std::string FileBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// Media facts read through the libraries (loaded on first use).
struct MediaFacts {
  double duration = 0;  // seconds, of the container
  int video_frames = 0;  // packets of the best video stream
  bool audio = false;
};
MediaFacts ReadMediaFacts(const std::string& path);

// The number after "key": in a one-line JSON object; NaN when missing.
double JsonNumber(const std::string& json, const std::string& key);

}  // namespace steadify::testing
