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
  // The folder the tool runs in when not empty (for relative names).
  std::string cwd = {};
};

CliResult RunCli(const std::vector<std::string>& args, const CliRunOptions& options = {});

// A shaky clip: a 320x240 static texture at 25 fps, `seconds` long, moved
// by up to about 14 px per frame; with audio a 440 Hz sine too.
void WriteShakyClip(const std::string& path, double seconds, bool audio = true);

// A camera path a clip is filmed along, each with a hand's jitter of a few
// pixels on top.
enum class FilmedPath {
  Hold,  // the camera held still
  Pan,   // a steady pan to the right, 2 px per frame (at most 4 s)
  Walk,  // a walker's sway: 14 px to and fro every 2 s, a 7 px bob twice a second
};
const char* FilmedPathName(FilmedPath path);

// A 1280x720 25 fps clip with a 440 Hz tone, `seconds` long: a still
// texture (luma 40..240, never black) seen through a window that follows
// the path. The jitter and the sway fit inside a 5 % crop.
void WriteFilmedClip(const std::string& path, FilmedPath filmed, double seconds);

// The largest share, over every decoded frame and each of its four sides,
// of the pixels within `border` pixels of that edge whose luma is below
// `dark`: 0 without a dark border, about 1 / border per black column.
double DarkBorderShare(const std::string& path, int border, int dark);

// The transforms file the window's pass 1 (with its throw-away encode)
// writes for `input`, made through the workflow at `transforms`; its bytes,
// or "set-up failed: ...".
std::string WindowTransforms(const std::string& input, const std::string& transforms);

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
