// steadify-cli stabilize / analyse / process on generated shaky clips: the
// shake it removes, what it keeps, what it leaves on disk, --jobs and the
// stop signals.
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

#include "cli_fixture.h"

namespace steadify::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(CliTest, StabilizeReportCutsTheShakeAndKeepsFramesAndDuration) {
  const std::string input = Clip("shaky.mp4");
  const std::string plot = dir_ / "path.svg";
  // The clip shakes by up to 14 px of its 320: more than the default crop
  // budget (5 %) can hold still.
  const CliResult run = Run({"stabilize", "--report", "--json", "--crop-ratio", "0.85", "--plot", plot, input});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const double before = JsonNumber(run.out, "shake_before_px");
  const double after = JsonNumber(run.out, "shake_after_px");
  EXPECT_GT(before, 3.0) << run.out;
  EXPECT_LE(after, 0.2 * before) << run.out;
  EXPECT_LE(JsonNumber(run.out, "shake_change_percent"), -80) << run.out;
  EXPECT_EQ(JsonNumber(run.out, "frames_before"), kClipFrames);
  EXPECT_EQ(JsonNumber(run.out, "frames_after"), kClipFrames);
  EXPECT_NE(run.out.find("\"status\": \"ok\""), std::string::npos);
  const size_t shake = run.err.find("shake: ");
  ASSERT_NE(shake, std::string::npos) << run.err;
  const std::string line = run.err.substr(shake, run.err.find('\n', shake) - shake);
  EXPECT_NE(line.find(" px \u2192 "), std::string::npos) << line;
  EXPECT_NE(line.find(" px (\u2212"), std::string::npos) << line;

  const MediaFacts in = ReadMediaFacts(input);
  const MediaFacts out = ReadMediaFacts(dir_ / "shaky_steadify.mp4");
  EXPECT_EQ(out.video_frames, in.video_frames);
  EXPECT_EQ(out.video_frames, kClipFrames);
  EXPECT_NEAR(out.duration, in.duration, 0.05);
  EXPECT_TRUE(out.audio);

  EXPECT_EQ(FolderNames(dir_.path()), (Strings{"path.svg", "shaky.mp4", "shaky_steadify.mp4"}));
  EXPECT_NE(FileBytes(plot).find("<polyline"), std::string::npos);
  ExpectNoTemporaryFiles();
}

// The frames of a transforms file with each frame's entries in a fixed
// order: with vid.stab on several threads the entries of a frame come in
// the order the threads deliver them.
std::string SortedEntries(const std::string& trf) {
  std::istringstream in(trf);
  std::string sorted;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> entries;
    for (size_t at = 0; (at = line.find("(LM ", at)) != std::string::npos;) {
      const size_t end = line.find(')', at);
      entries.push_back(line.substr(at, end - at + 1));
      at = end;
    }
    std::sort(entries.begin(), entries.end());
    sorted += line.substr(0, line.find('[')) + "\n";
    for (const std::string& e : entries) sorted += e + "\n";
  }
  return sorted;
}

TEST_F(CliTest, AnalyseWritesTheWindowsTransformsFileWithoutEncoding) {
  const std::string input = Clip("clip.mp4");
  const std::string window = WindowTransforms(input, dir_ / "window.trf");
  ASSERT_TRUE(window.starts_with("VID.STAB 1\n")) << window;

  // vid.stab on one thread (OpenMP's limit 2: 80 % of it): the same bytes.
  const CliResult one = RunCli({"analyse", "--path", "classic", "--output", dir_ / "one.trf", input},
                               {tmp_.path(), false, {"OMP_NUM_THREADS=2"}, {}});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(FileBytes(dir_ / "one.trf"), window);

  // On every core: the same measurements.
  const CliResult run = Run({"analyse", "--path", "classic", input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(FolderNames(dir_.path()), (Strings{"clip.mp4", "clip.trf", "one.trf", "window.trf"}));  // no video
  EXPECT_EQ(SortedEntries(FileBytes(dir_ / "clip.trf")), SortedEntries(window));
  ExpectNoTemporaryFiles();

  // process reads it and writes the result; the user's transforms file
  // stays unless --remove-trf.
  const CliResult process = Run({"process", "--path", "classic", input});
  ASSERT_EQ(process.exit_code, 0) << process.err;
  EXPECT_EQ(FolderNames(dir_.path()),
            (Strings{"clip.mp4", "clip.trf", "clip_steadify.mp4", "one.trf", "window.trf"}));
  const CliResult again =
      Run({"process", "--path", "classic", "--overwrite", "--remove-trf", "-o", dir_ / "again.mp4", input});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(FolderNames(dir_.path()),
            (Strings{"again.mp4", "clip.mp4", "clip_steadify.mp4", "one.trf", "window.trf"}));
}

TEST_F(CliTest, JobsTwoRunsAtMostTwoFilesAtOnce) {
  const Strings inputs = {Clip("a.mp4"), Clip("b.mp4"), Clip("c.mp4")};
  const CliResult run = Run({"stabilize", "--jobs", "2", inputs[0], inputs[1], inputs[2]});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Every start line tells how many passes run at that moment, itself included.
  int starts = 0;
  int most = 0;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("]: started (");
    if (at == std::string::npos) continue;
    ++starts;
    most = std::max(most, std::stoi(line.substr(at + 12)));
  }
  EXPECT_EQ(starts, 6) << run.err;
  EXPECT_EQ(most, 2) << run.err;
  EXPECT_EQ(FolderNames(dir_.path()),
            (Strings{"a.mp4", "a_steadify.mp4", "b.mp4", "b_steadify.mp4", "c.mp4", "c_steadify.mp4"}));
  ExpectNoTemporaryFiles();
}

// Ctrl-C, a scheduler's SIGTERM, a closed terminal's SIGHUP: each stops
// the run during the correction, leaves the input alone and nothing else,
// and the tool ends by that same signal.
TEST_F(CliTest, StopSignalsRemoveThePartialResultAndTheTransformsFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TempDir folder;
    const std::string input = ClipIn(folder.path(), "clip.mp4");
    const std::string bytes = FileBytes(input);
    bool sent = false;
    const auto stop = [&](const std::string& line, int pid) {
      if (!sent && line.find("[correct]: started") != std::string::npos) {
        sent = true;
        kill(pid, signal);
      }
    };
    const CliResult run = RunCli({"stabilize", input}, {tmp_.path(), false, {}, stop});
    ASSERT_TRUE(sent) << run.err;
    EXPECT_EQ(run.signal, signal) << run.exit_code << "\n" << run.err;
    EXPECT_NE(run.err.find("partial results and temporary files were removed"), std::string::npos) << run.err;
    EXPECT_EQ(FolderNames(folder.path()), (Strings{"clip.mp4"}));
    EXPECT_EQ(FileBytes(input), bytes);
    ExpectNoTemporaryFiles();
  }
}

// A second stop signal while the first one's clean-up runs ends the tool
// at once, by that signal, and still leaves nothing behind: neither the
// hidden partial result beside the input nor the temporary folder.
TEST_F(CliTest, SecondSignalEndsAtOnceAndStillRemovesEverything) {
  const std::pair<int, int> kSignals[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGHUP, SIGTERM}};
  for (const auto& [first, second] : kSignals) {
    SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
    const TempDir folder;
    const std::string input = ClipIn(folder.path(), "clip.mp4");
    int sent = 0;
    const auto stop = [&](const std::string& line, int pid) {
      if (sent == 0 && line.find("[correct]: started") != std::string::npos) {
        sent = 1;
        kill(pid, first);
      } else if (sent == 1 && line.find("; stopping") != std::string::npos) {
        sent = 2;
        kill(pid, second);
      }
    };
    const CliResult run = RunCli({"stabilize", input}, {tmp_.path(), false, {}, stop});
    ASSERT_EQ(sent, 2) << run.err;
    // A clean-up that was done before the second signal came ends by the first.
    EXPECT_TRUE(run.signal == second || run.signal == first) << run.exit_code << "\n" << run.err;
    EXPECT_EQ(FolderNames(folder.path()), (Strings{"clip.mp4"}));
    ExpectNoTemporaryFiles();
  }
}

// A video's result is in place as soon as its correction ends, while the
// rest of the batch runs; a stop then keeps it whole and removes only what
// the unfinished videos began.
TEST_F(CliTest, StoppedBatchKeepsTheResultsThatAreDone) {
  const Strings inputs = {Clip("a.mp4"), Clip("b.mp4"), Clip("c.mp4")};
  const std::string first_result = dir_ / "a_steadify.mp4";
  bool sent = false;
  const auto stop = [&](const std::string& line, int pid) {
    // b's correction, once a's result exists: b has a partial file then.
    if (!sent && std::filesystem::exists(first_result) && line.find("[correct]: started") != std::string::npos) {
      sent = true;
      kill(pid, SIGTERM);
    }
  };
  const CliResult run =
      RunCli({"stabilize", "--json", "--jobs", "1", inputs[0], inputs[1], inputs[2]}, {tmp_.path(), false, {}, stop});
  ASSERT_TRUE(sent) << run.err;
  EXPECT_EQ(run.signal, SIGTERM) << run.err;
  EXPECT_NE(run.err.find("finished results were kept"), std::string::npos) << run.err;
  EXPECT_EQ(FolderNames(dir_.path()), (Strings{"a.mp4", "a_steadify.mp4", "b.mp4", "c.mp4"}));
  EXPECT_EQ(ReadMediaFacts(first_result).video_frames, kClipFrames);
  std::istringstream lines(run.out);
  Strings statuses;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("\"status\": \"");
    if (at != std::string::npos) statuses.push_back(line.substr(at + 11, line.find('"', at + 11) - at - 11));
  }
  EXPECT_EQ(statuses, (Strings{"ok", "interrupted", "interrupted"})) << run.out;
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace steadify::testing

namespace steadify::testing {
namespace {

// The names in `folder` that start with `prefix`.
Strings NamesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
  Strings names;
  for (const std::string& name : FolderNames(folder)) {
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// A run killed by SIGKILL in its correction leaves its partial result, its
// lock file and its temporary folder; the next run removes them before it
// begins. A live run's files (one stopped by SIGSTOP in its correction)
// and those of another host (a folder shared over the network) stay, and
// the live run still finishes.
TEST_F(CliTest, NextRunSweepsWhatAKilledRunLeftButNotALiveRunsOrAnotherHosts) {
  const std::string killed = Clip("killed.mp4");
  const std::string paused = Clip("paused.mp4");
  const std::string next = Clip("next.mp4");
  int killed_pid = 0;
  const CliResult crash = RunCli({"stabilize", killed}, {tmp_.path(), false, {}, [&](const std::string& line, int pid) {
                                   if (killed_pid == 0 && line.find("[correct]: started") != std::string::npos) {
                                     killed_pid = pid;
                                     kill(pid, SIGKILL);
                                   }
                                 }});
  ASSERT_EQ(crash.signal, SIGKILL) << crash.err;
  const Strings dead_hidden = NamesStartingWith(dir_.path(), ".steadify-");
  const Strings dead_temp = FolderNames(tmp_.path());
  ASSERT_EQ(dead_hidden.size(), 2u);  // the partial result and the lock file
  ASSERT_EQ(dead_temp.size(), 1u);

  // The same leftovers, as another host's run would have left them.
  const std::string run_name = "_" + std::to_string(killed_pid);
  const auto elsewhere = [&](const std::string& name) {
    const size_t host = name.find("steadify-") + 9;
    return name.substr(0, host) + "elsewhere" + name.substr(name.find(run_name));
  };
  Strings other_hidden;
  for (const std::string& name : dead_hidden) {
    other_hidden.push_back(elsewhere(name));
    WriteBytes(dir_ / other_hidden.back(), "another host's");
  }
  const std::string other_temp = elsewhere(dead_temp.front());
  std::filesystem::create_directory(tmp_ / other_temp);
  WriteBytes(tmp_ / other_temp + "/1.trf", "another host's");

  // The live run, held still in its correction.
  std::promise<int> paused_pid;
  CliResult live;
  std::thread live_thread([&] {
    bool stopped = false;
    live = RunCli({"stabilize", paused}, {tmp_.path(), false, {}, [&](const std::string& line, int pid) {
                    if (!stopped && line.find("[correct]: started") != std::string::npos) {
                      stopped = true;
                      kill(pid, SIGSTOP);
                      paused_pid.set_value(pid);
                    }
                  }});
    if (!stopped) paused_pid.set_value(0);
  });
  const int live_pid = paused_pid.get_future().get();
  const auto without = [](Strings names, const Strings& gone) {
    for (const std::string& name : gone) names.erase(std::remove(names.begin(), names.end(), name), names.end());
    return names;
  };
  // Everything but what the killed run left.
  const Strings kept_hidden = without(NamesStartingWith(dir_.path(), ".steadify-"), dead_hidden);
  const Strings kept_temp = without(FolderNames(tmp_.path()), dead_temp);

  const CliResult run = Run({"stabilize", next});
  const Strings hidden_after = NamesStartingWith(dir_.path(), ".steadify-");
  const Strings temp_after = FolderNames(tmp_.path());
  if (live_pid != 0) kill(live_pid, SIGCONT);
  live_thread.join();
  ASSERT_NE(live_pid, 0) << live.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hidden_after, kept_hidden);
  EXPECT_EQ(temp_after, kept_temp);
  EXPECT_EQ(kept_hidden.size(), 2u + other_hidden.size());  // the live run's were there
  EXPECT_EQ(kept_temp.size(), 2u);

  EXPECT_EQ(live.exit_code, 0) << live.err;
  EXPECT_EQ(ReadMediaFacts(dir_ / "paused_steadify.mp4").video_frames, kClipFrames);
  // The live run removed its own files when it ended.
  std::sort(other_hidden.begin(), other_hidden.end());
  EXPECT_EQ(NamesStartingWith(dir_.path(), ".steadify-"), other_hidden);
  EXPECT_EQ(FolderNames(tmp_.path()), (Strings{other_temp}));
  EXPECT_EQ(FileBytes(tmp_ / other_temp + "/1.trf"), "another host's");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "next_steadify.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "killed_steadify.mp4"));
}

}  // namespace
}  // namespace steadify::testing
