// steadify-cli stabilize on inputs and outputs it must refuse: a clear
// message naming the file, exit code 1 (2 for usage errors), the files as
// they were and nothing left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "cli_fixture.h"

namespace steadify::testing {
namespace {

// A motion file of a 320x240 picture whose frames could not be measured.
std::string MotionFileText(int frames) {
  // The header states the same number of frames as the loop below writes, so the text agrees with
  // itself whatever count a test asks for.
  std::string text = "STEADIFY-MOTION 1\npicture 320 240\nanalysis 320 240\nscan rows\nbands 8\nframes " +
                     std::to_string(frames) + "\n";
  for (int i = 0; i < frames; ++i) {
    // Frame 0 carries the word "first" and each later one "unreliable": frame 2 becomes "F 2 80000
    // unreliable 0 0 1 0 0 0 0 0".
    text += "F " + std::to_string(i) + " " + std::to_string(i * 40000) + (i == 0 ? " first" : " unreliable") +
            " 0 0 1 0 0 0 0 0\n";
  }
  return text;
}

namespace fs = std::filesystem;

// Every file under a folder with its bytes (folders as "<dir>").
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // The map is sorted by relative path, so two snapshots compare equal whatever order the folder
  // iterator delivers its entries in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // The link test must come first, because is_directory and reading the bytes both follow a
    // link. Recording the link's target also shows when a link was replaced by a plain file with
    // the same content.
    files[name] = entry.is_symlink() ? "<link " + fs::read_symlink(entry.path()).string() + ">"
                  : entry.is_directory() ? "<dir>"
                                         : FileBytes(entry.path());
  }
  return files;
}

// One refusal: setup prepares a fresh folder and builds the command line, and the loop in the test
// checks the exit code and looks for message anywhere in stderr. What setup creates is already
// there when the first snapshot is taken, so it counts as the state to be preserved.
struct BadCase {
  const char* name;
  // Makes what the case needs in the folder; returns the tool's arguments.
  std::function<std::vector<std::string>(const fs::path& dir)> setup;
  int exit_code;
  const char* message;  // a part of stderr
};

using CliBadInput = CliTest;

TEST_F(CliBadInput, RefusesWithAClearMessageAndLeavesEverythingAsItWas) {
  const BadCase kCases[] = {
      {"missing file", [](const fs::path& d) -> std::vector<std::string> {
         // Nothing is created here, so the snapshot is empty and must still be empty after the
         // run.
         return {"stabilize", d / "missing.mp4"};
       }, 1, "missing.mp4: no such file"},
      {"folder", [](const fs::path& d) -> std::vector<std::string> {
         fs::create_directory(d / "folder.mp4");
         return {"stabilize", d / "folder.mp4"};
       }, 1, "folder.mp4: is a folder, not a video file"},
      {"0-byte file", [](const fs::path& d) -> std::vector<std::string> {
         WriteBytes(d / "empty.mp4", "");
         return {"stabilize", d / "empty.mp4"};
       }, 1, "empty.mp4: is empty (0 bytes)"},
      {"text named .mp4", [](const fs::path& d) -> std::vector<std::string> {
         WriteBytes(d / "notes.mp4", "just some text\nnot a video\n");
         return {"stabilize", d / "notes.mp4"};
       }, 1, "Invalid data found when processing input"},
      {"audio only", [](const fs::path& d) -> std::vector<std::string> {
         // The tool makes its own audio-only input. A failure is reported with EXPECT because the
         // ASSERT macros return without a value, which a function returning the arguments cannot
         // do.
         const CliResult made = RunCli({"transcode", "-v", "error", "-f", "lavfi", "-i", "sine=d=1", d / "tone.m4a"});
         EXPECT_EQ(made.exit_code, 0) << made.err;
         return {"stabilize", d / "tone.m4a"};
       }, 1, "tone.m4a: has no video stream to stabilise"},
      {"cannot be opened (cut off)", [](const fs::path& d) -> std::vector<std::string> {
         // The first 2000 bytes of a real clip are kept and the whole clip is removed, leaving
         // cut.mp4 as the only file. The expected message is just the name and a colon, so the
         // test does not depend on the wording of the reason.
         const std::string whole = FileBytes(ClipIn(d, "whole.mp4"));
         fs::remove(d / "whole.mp4");
         WriteBytes(d / "cut.mp4", whole.substr(0, 2000));
         return {"stabilize", d / "cut.mp4"};
       }, 1, "cut.mp4: "},
      {"existing result", [](const fs::path& d) -> std::vector<std::string> {
         // The default result name for clip.mp4 is taken before the run; the snapshot then proves
         // that the older content survived the refusal.
         WriteBytes(d / "clip_steadify.mp4", "an older result");
         return {"stabilize", ClipIn(d, "clip.mp4")};
       }, 1, "clip_steadify.mp4 exists already; --overwrite replaces it"},
      {"result is the input", [](const fs::path& d) -> std::vector<std::string> {
         // --overwrite is given on purpose: it allows replacing an older result, but must not
         // allow replacing the input.
         const std::string input = ClipIn(d, "clip.mp4");
         return {"stabilize", "--overwrite", "--output", input, input};
       }, 1, "would replace the input"},
      {"result links to the input", [](const fs::path& d) -> std::vector<std::string> {
         const std::string input = ClipIn(d, "clip.mp4");
         // The two paths differ as text and meet only through the link, so comparing names would
         // not be enough to notice that the result is the input.
         fs::create_symlink(input, d / "clip_steadify.mp4");
         return {"stabilize", "--overwrite", input};
       }, 1, "would replace the input"},
      {"no file", [](const fs::path&) -> std::vector<std::string> { return {"stabilize"}; }, 2,
       "no video file given"},
      {"shakiness out of range", [](const fs::path& d) -> std::vector<std::string> {
         // 11 is the first value above the range. any.mp4 does not exist, so exit code 2 also
         // shows that options are checked before the input is looked for.
         return {"stabilize", "--shakiness", "11", d / "any.mp4"};
       }, 2, "--shakiness must be 1..10, not 11"},
      {"crop word", [](const fs::path& d) -> std::vector<std::string> {
         return {"stabilize", "--crop", "grey", d / "any.mp4"};
       }, 2, "--crop must be keep or black"},
      {"--output for two files", [](const fs::path& d) -> std::vector<std::string> {
         return {"stabilize", "--output", d / "o.mp4", d / "a.mp4", d / "b.mp4"};
       }, 2, "--output names one file"},
      {"unknown option", [](const fs::path& d) -> std::vector<std::string> {
         // The option is refused for this command only; stabilize knows it, as the case about the
         // planned path shows.
         return {"analyse", "--smoothing", "3", d / "a.mp4"};
       }, 2, "unknown option '--smoothing'"},
      {"path word", [](const fs::path& d) -> std::vector<std::string> {
         return {"stabilize", "--path", "wobbly", d / "a.mp4"};
       }, 2, "--path must be smooth or classic, not 'wobbly'"},
      {"crop ratio too small", [](const fs::path& d) -> std::vector<std::string> {
         // 0.4 is a valid number below the lower bound of 0.5, so this reaches the range check and
         // not the number check.
         return {"stabilize", "--crop-ratio", "0.4", d / "a.mp4"};
       }, 2, "--crop-ratio must be 0.5..1"},
      {"crop ratio not a number", [](const fs::path& d) -> std::vector<std::string> {
         return {"process", "--crop-ratio", "", d / "a.mp4"};
       }, 2, "--crop-ratio needs a number"},
      {"crop ratio with the classic path", [](const fs::path& d) -> std::vector<std::string> {
         // 0.9 lies within 0.5..1, so the refusal comes from combining the option with the classic
         // path, not from its value.
         return {"stabilize", "--path", "classic", "--crop-ratio", "0.9", d / "a.mp4"};
       }, 2, "--crop-ratio is the planner's budget"},
      {"smoothing with the planned path", [](const fs::path& d) -> std::vector<std::string> {
         // No --path is given, so this case also pins the planned path as the default.
         return {"stabilize", "--smoothing", "30", d / "a.mp4"};
       }, 2, "--smoothing belongs to vid.stab's own path; add --path classic"},
      {"analysis width too small", [](const fs::path& d) -> std::vector<std::string> {
         // 64 is neither the special value 0 nor inside 128..16384, so it falls into the gap
         // between the two.
         return {"analyse", "--analysis-width", "64", d / "a.mp4"};
       }, 2, "--analysis-width must be 0 (full resolution) or 128..16384, not 64"},
      {"motion file of another video", [](const fs::path& d) -> std::vector<std::string> {
         // The command line names only the clip; the motion file is found beside it by name. Its
         // 10 frames are consistent within the file, so only the comparison with the video's 75
         // can refuse it.
         WriteBytes(d / "clip.motion", MotionFileText(10));
         return {"process", ClipIn(d, "clip.mp4")};
       }, 1, "clip.motion describes 10 frames, but the video has 75: it was analysed from another video"},
      {"-o for two files", [](const fs::path& d) -> std::vector<std::string> {
         // The short form is reported under the long name, so the message matches that of the
         // --output case above.
         return {"stabilize", "-o", d / "o.mp4", d / "a.mp4", d / "b.mp4"};
       }, 2, "--output names one file"},
      {"-o without a name", [](const fs::path& d) -> std::vector<std::string> {
         // The option is the last word, so there is nothing left to take as its value.
         return {"stabilize", d / "a.mp4", "-o"};
       }, 2, "--output needs a value"},
      {"--remove-trf where no transforms file is read", [](const fs::path& d) -> std::vector<std::string> {
         return {"stabilize", "--remove-trf", d / "a.mp4"};
       }, 2, "unknown option '--remove-trf'"},
      {"a file named --help", [](const fs::path&) -> std::vector<std::string> {
         // After "--" each word is a file name. The run must therefore look for a file called
         // --help and fail with 1, where the option would show the help and give 0.
         return {"stabilize", "--", "--help"};
       }, 1, "--help: no such file"},
      {"input without an extension", [](const fs::path& d) -> std::vector<std::string> {
         // The clip itself is sound; the derived result name noext_steadify inherits the missing
         // extension, which leaves nothing to choose a container by.
         return {"stabilize", ClipIn(d, "noext")};
       }, 1, "noext_steadify in: its name has no extension; give the result a video file's name with --output (-o)"},
      {"result with an unknown extension", [](const fs::path& d) -> std::vector<std::string> {
         return {"stabilize", "-o", d / "out.xyz", ClipIn(d, "clip.mp4")};
       }, 1, "no container is known for the extension .xyz of the result"},
      {"result without an extension", [](const fs::path& d) -> std::vector<std::string> {
         return {"stabilize", "-o", d / "outnoext", ClipIn(d, "clip.mp4")};
       }, 1, "outnoext in: its name has no extension"},
      {"result in an audio container", [](const fs::path& d) -> std::vector<std::string> {
         // Unlike .xyz, this extension does lead to a container, so the refusal has to come from
         // what that container can hold.
         return {"stabilize", "-o", d / "out.wav", ClipIn(d, "clip.mp4")};
       }, 1, "(wav) holds no video"},
      {"existing plot", [](const fs::path& d) -> std::vector<std::string> {
         // The plot is protected in the same way as the result: a file already under its name
         // stays unless --overwrite is given.
         WriteBytes(d / "notes.svg", "<svg>my notes</svg>");
         return {"stabilize", "--plot", d / "notes.svg", ClipIn(d, "clip.mp4")};
       }, 1, "notes.svg exists already; --overwrite replaces it"},
      {"plot links to the input", [](const fs::path& d) -> std::vector<std::string> {
         const std::string input = ClipIn(d, "clip.mp4");
         // The plot's name leads to the input through a link, so --overwrite must not let the plot
         // through either.
         fs::create_symlink(input, d / "path.png");
         return {"stabilize", "--overwrite", "--plot", d / "path.png", input};
       }, 1, "would replace the input"},
      {"log file is the input", [](const fs::path& d) -> std::vector<std::string> {
         const std::string input = ClipIn(d, "clip.mp4");
         // The global option stands before the command, yet its value must be checked against the
         // files named after it. The snapshot would show even a single log line written into the
         // input.
         return {"--log-file", input, "stabilize", "-o", d / "r.mp4", input};
       }, 2, "would write the log into"},
      {"log file is the result", [](const fs::path& d) -> std::vector<std::string> {
         // The "./" makes the two spellings of one path differ, so a plain text comparison would
         // miss the clash. Neither file exists yet, and a log created before the refusal would
         // show up in the snapshot.
         return {"--log-file", d / "clip_steadify.mp4", "analyse", "-o", d / "./clip_steadify.mp4", ClipIn(d, "clip.mp4")};
       }, 2, "would write the log into"},
      {"log file is the plot", [](const fs::path& d) -> std::vector<std::string> {
         // This case uses the joined form --log-file=value, where the others pass the value as a
         // separate word.
         return {"--log-file=" + (d / "p.svg").string(), "stabilize", "--plot", d / "p.svg", ClipIn(d, "clip.mp4")};
       }, 2, "would write the log into"},
      {"log file is the motion file process reads", [](const fs::path& d) -> std::vector<std::string> {
         // The frame count matches the clip this time, so the motion file gives no reason of its
         // own to refuse and the log file is the only conflict.
         WriteBytes(d / "clip.motion", MotionFileText(kClipFrames));
         return {"--log-file", d / "clip.motion", "process", ClipIn(d, "clip.mp4")};
       }, 2, "would write the log into"},
      {"log file is the transforms file process reads", [](const fs::path& d) -> std::vector<std::string> {
         // With the classic path, process reads clip.trf in place of the motion file, again
         // without its being named on the command line.
         WriteBytes(d / "clip.trf", "VID.STAB 1\n");
         return {"--log-file", d / "clip.trf", "process", "--path", "classic", ClipIn(d, "clip.mp4")};
       }, 2, "would write the log into"},
      {"log file is a conversion's input", [](const fs::path& d) -> std::vector<std::string> {
         const std::string input = ClipIn(d, "clip.mp4");
         // For transcode the input is the word after -i, so the check has to find it among a
         // conversion's own options.
         return {"--log-file", input, "transcode", "-i", input, d / "out.mkv"};
       }, 2, "would write the log into"},
  };
  for (const BadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so files left by one setup cannot decide the outcome of the
    // next.
    const TempDir folder;
    const std::vector<std::string> args = c.setup(folder.path());
    // The snapshot has to follow setup and precede the run; taken earlier, it would report the
    // prepared files as changes.
    const auto before = Snapshot(folder.path());
    const CliResult run = Run(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Refused before any pass began, in the names the user gave.
    EXPECT_EQ(run.err.find("started"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("file:"), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(folder.path()), before);
    ExpectNoTemporaryFiles();
  }
}

// --help (or -h) anywhere among a command's words shows that command's help
// and does nothing else, whatever the other words say.
TEST_F(CliBadInput, HelpAnywhereShowsTheCommandsHelpAndRunsNothing) {
  const std::string input = Clip("clip.mp4");
  const std::string output = dir_ / "out.mp4";
  // The words around the help option are chosen to matter if they were acted on: --shakiness 11
  // alone is a usage error with exit code 2, and the process and transcode lines name an output
  // that would appear in the folder.
  const struct {
    std::vector<std::string> args;
    const char* command;
  } kCases[] = {
      {{"stabilize", input, "--help"}, "stabilize"},
      {{"stabilize", "--shakiness", "11", "--help", input}, "stabilize"},
      {{"process", "-o", output, input, "-h"}, "process"},
      {{"--log-level", "info", "analyse", input, "--jobs", "2", "--help"}, "analyse"},
      {{"transcode", "-f", "lavfi", "-i", "testsrc=d=1", "--help", output}, "transcode"},
  };
  // One snapshot serves all the cases, because none of them may change the folder.
  const auto before = Snapshot(dir_.path());
  for (const auto& c : kCases) {
    std::string line;
    for (const std::string& word : c.args) line += word + " ";
    SCOPED_TRACE(line);
    const CliResult run = Run(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The help goes to stdout and must begin with the usage line of this very command; the space
    // after the name keeps a longer command name from matching.
    EXPECT_TRUE(run.out.starts_with(std::string("usage: steadify-cli [global options] ") + c.command + " "))
        << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Snapshot(dir_.path()), before);
  }
  ExpectNoTemporaryFiles();
}

TEST_F(CliBadInput, ReadOnlyOutputFolder) {
  const std::string input = Clip("clip.mp4");
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  // The write bits are left out for everyone, but read and search stay, so Snapshot can still list
  // the folder.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // root writes anywhere: then the tool runs as nobody, who may read the clip.
  const bool as_nobody = geteuid() == 0;
  if (as_nobody) {
    // The other user must be able to reach the clip and the temporary folder, so that the locked
    // folder is the only obstacle left. The bits are added to the existing ones, and locked itself
    // is not in the list.
    for (const fs::path& folder : {fs::path(dir_.path()).parent_path(), dir_.path(), tmp_.path()}) {
      fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    }
  }
  const auto before = Snapshot(dir_.path());
  const CliResult run = Run({"stabilize", "--output", (locked / "out.mp4").string(), input}, as_nobody);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write into the result's folder " + locked.string() + ": Permission denied"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Snapshot(dir_.path()), before);
  ExpectNoTemporaryFiles();
}

TEST_F(CliBadInput, OverwriteReplacesAnOlderResultOnlyWhenAsked) {
  // The older result is plain text, so reading the full number of frames from that name afterwards
  // proves that it was really replaced by a video.
  const std::string input = Clip("clip.mp4");
  WriteBytes(dir_ / "clip_steadify.mp4", "an older result");
  const CliResult run = Run({"stabilize", "--overwrite", input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadMediaFacts(dir_ / "clip_steadify.mp4").video_frames, kClipFrames);
  // The exact list of names shows that both passes left no by-product beside the input and the
  // result.
  EXPECT_EQ(FolderNames(dir_.path()), (std::vector<std::string>{"clip.mp4", "clip_steadify.mp4"}));
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace steadify::testing
