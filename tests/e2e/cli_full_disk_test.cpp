// steadify-cli on a disk that fills up while a pass writes: the run fails,
// the tool's line names what could not be written and why, and nothing of
// the run is left behind (the input untouched).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/small_disk.h"

namespace steadify::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The first line of `text` that starts with `start` and says that
// something failed ("" when none): a warning about the video may come first.
std::string LineStartingWith(const std::string& text, const std::string& start) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.starts_with(start) && line.find(" failed") != std::string::npos) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// analyse writes the motion file beside the video; stabilize writes the
// result there, and with its temporary folder on the same disk its motion
// file and plan too.
TEST_F(CliTest, AFullDiskFailsTheRunNamingWhatCouldNotBeWritten) {
  const std::uintmax_t clip_size = fs::file_size(*clips_ / "shaky.mp4");
  // The motion file of the clip is small: the analysis gets less room.
  struct Case {
    const char* command;
    bool temporary_folder_on_the_disk;
    std::uintmax_t room;
  } cases[] = {{"analyse", false, 4 * 1024}, {"stabilize", false, 48 * 1024}, {"stabilize", true, 48 * 1024}};
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.temporary_folder_on_the_disk ? " (TMPDIR on the disk)" : ""));
    SmallDisk disk(dir_.path() / ("disk" + std::to_string(serial++)), clip_size + c.room);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const std::string input = ClipIn(disk.Folder(), "clip.mp4");
    const std::string bytes = FileBytes(input);
    std::string tmpdir = tmp_.path();
    if (c.temporary_folder_on_the_disk) {
      tmpdir = disk.Folder() / "tmp";
      fs::create_directory(tmpdir);
    }
    const CliResult run = RunCli({c.command, input}, {tmpdir, false, {}, {}});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::string line = LineStartingWith(run.err, "steadify-cli: " + input + ": ");
    EXPECT_NE(line.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_NE(line.find("writ"), std::string::npos) << line;
    EXPECT_EQ(line.find("decoding"), std::string::npos) << line;
    EXPECT_EQ(FileBytes(input), bytes);
    if (c.temporary_folder_on_the_disk) {
      EXPECT_TRUE(FolderNames(tmpdir).empty());
      fs::remove(tmpdir);
    }
    EXPECT_EQ(FolderNames(disk.Folder()), Strings{"clip.mp4"});
    ExpectNoTemporaryFiles();
  }
}

// vid.stab writes its file through a buffer and drops the error of the last
// write, made when it closes the file: the analysis of a clip short enough
// to fit that buffer, on a disk without a free byte, reports success while
// its file is empty. The tool sees the file is not whole.
TEST_F(CliTest, AnAnalysisWhoseLastWriteFailedUnseenFails) {
  const std::string made = dir_ / "two_frames.mp4";
  WriteShakyClip(made, 0.08, false);
  SmallDisk disk(dir_.path() / "disk", fs::file_size(made));
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string input = disk.Folder() / "clip.mp4";
  fs::copy_file(made, input);
  const CliResult run = Run({"analyse", "--path", "classic", input});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::string line = LineStartingWith(run.err, "steadify-cli: " + input + ": ");
  EXPECT_NE(line.find("analyse failed: writing the transforms file "), std::string::npos) << run.err;
  EXPECT_TRUE(line.ends_with(" failed: it ends in the middle of a frame: No space left on device")) << line;
  EXPECT_EQ(FolderNames(disk.Folder()), Strings{"clip.mp4"});
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace steadify::testing
