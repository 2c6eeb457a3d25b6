// The window's workflow through every state, with both passes run for real
// by the component and the engine on a generated shaky clip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "../common/small_disk.h"
#include "../loader/temp_dir.h"
#include "runtime/library_setup.h"
#include "workflow/stab_workflow.h"
#include "workflow_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace steadify {
namespace {

namespace fs = std::filesystem;
using testing::FakeView;
using testing::Listing;
using testing::ServeUntil;

// Every character the transforms path has to survive, in the folder's name.
constexpr const char* kOddFolder = "a.b [x]; 'q' \"d\" %c,d:e\\f 视频";

class WorkflowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureLibrariesLoaded();
    clip_dir_ = new testing::TempDir;
    testing::WriteLavfi(testing::ShakyGraph(320, 240, 2), *clip_dir_ / "clip.mp4", "");
  }
  static void TearDownTestSuite() {
    delete clip_dir_;
    clip_dir_ = nullptr;
  }

  void SetUp() override {
    folder_ = dir_.path() / kOddFolder;
    fs::create_directories(folder_);
    clip_ = (folder_ / "clip.mp4").string();
    fs::copy_file(clip_dir_->path() / "clip.mp4", clip_);
    names_ = StabFileNames(clip_);
    // Counted wrappers around the workflow's own terminate handlers.
    flow_.FFEncoder.OnTerminate.Set([this](TCustomEncoder* s, const TTerminateInfo& info) {
      ++terminates1_;
      flow_.FFEncoderTerminate(s, info);
    });
    flow_.FFEncoder2.OnTerminate.Set([this](TCustomEncoder* s, const TTerminateInfo& info) {
      ++terminates2_;
      flow_.FFEncoder2Terminate(s, info);
    });
  }

  void ExpectState(TStabState state) {
    EXPECT_EQ(StabStateName(flow_.State()), std::string(StabStateName(state)));
    EXPECT_EQ(view_.buttons, ButtonStatesOf(state)) << "buttons of " << StabStateName(state);
  }

  // Pass 1 from FileChosen to its end (both terminate events delivered).
  void RunPass1() {
    flow_.Button3Click();
    ASSERT_TRUE(ServeUntil([&] { return terminates1_ >= 2; })) << "pass 1 did not end";
  }
  void RunPass2() {
    flow_.Button2Click();
    ASSERT_TRUE(ServeUntil([&] { return terminates2_ >= 2; })) << "pass 2 did not end";
  }

  static std::set<std::string> Names(std::initializer_list<std::string> names) { return names; }

  static testing::TempDir* clip_dir_;
  testing::TempDir dir_;
  fs::path folder_;
  std::string clip_;
  TStabFileNames names_;
  FakeView view_;
  TStabWorkflow flow_{view_};
  int terminates1_ = 0;
  int terminates2_ = 0;
};

testing::TempDir* WorkflowTest::clip_dir_ = nullptr;

TEST_F(WorkflowTest, FileChoiceAndDefaults) {
  ExpectState(TStabState::Initial);
  EXPECT_TRUE(flow_.InstallLib());
  EXPECT_TRUE(view_.messages.empty());

  flow_.Button1Click();  // the dialog is cancelled
  EXPECT_EQ(view_.dialogs, 1);
  ExpectState(TStabState::Initial);
  flow_.Button3Click();  // disabled: nothing happens
  flow_.Button2Click();
  EXPECT_EQ(flow_.FFEncoder.TasksCount() + flow_.FFEncoder2.TasksCount(), 0);

  view_.dialog_answer = clip_;
  flow_.Button1Click();
  EXPECT_EQ(view_.edit1, clip_);
  EXPECT_EQ(flow_.FileName(), clip_);
  ExpectState(TStabState::FileChosen);

  view_.shakiness = 1;
  view_.accuracy = 2;
  view_.smoothing = 99;
  flow_.Button7Click();
  flow_.Button8Click();
  flow_.Button6Click();
  EXPECT_EQ(view_.shakiness, 5);
  EXPECT_EQ(view_.accuracy, 15);
  EXPECT_EQ(view_.smoothing, 10);
}

TEST_F(WorkflowTest, FailedSetUpShowsWhyAndKeepsTheButtons) {
  const std::string missing = (folder_ / "gone.mp4").string();
  flow_.FileChosen(missing);
  flow_.Button3Click();
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0], "输入的文件不存在");
  ExpectState(TStabState::FileChosen);

  // A text file named .mp4: the engine's reason, nothing left behind.
  const std::string text = (folder_ / "notes.mp4").string();
  std::ofstream(text) << "not a video\n";
  flow_.FileChosen(text);
  flow_.Button3Click();
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_NE(view_.messages[1].find("notes.mp4"), std::string::npos) << view_.messages[1];
  ExpectState(TStabState::FileChosen);
  EXPECT_EQ(flow_.FFEncoder.TasksCount(), 0);
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4", "notes.mp4"}));
}

// Initial -> FileChosen -> Analysing -> Analysed -> Processing -> Idle ->
// FileChosen, with the ten-thread choice and every file checked on the way.
TEST_F(WorkflowTest, BothPassesLeaveExactlyTheResult) {
  std::vector<TStabState> seen;
  view_.on_buttons = [&] { seen.push_back(flow_.State()); };
  view_.settings.threads = 10;
  flow_.FileChosen(clip_);

  flow_.Button3Click();
  ExpectState(TStabState::Analysing);  // OnStart came inside Start
  ASSERT_TRUE(ServeUntil([&] { return terminates1_ >= 2; }));
  ExpectState(TStabState::Analysed);
  EXPECT_TRUE(view_.messages.empty()) << view_.messages.front();
  // The transforms file is at the exact path, in spite of the folder's name.
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4", "clip.trf"}));
  EXPECT_GT(fs::file_size(names_.transforms), 0u);
  EXPECT_EQ(flow_.FFEncoder.TasksCount(), 0);
  ASSERT_FALSE(view_.progress1.empty());
  for (int p : view_.progress1) EXPECT_TRUE(p >= 0 && p <= 100) << p;

  // Analysed: only pass 2 leads on; a new file (a drop) is ignored.
  flow_.FileChosen((folder_ / "other.mp4").string());
  flow_.Button1Click();
  flow_.Button3Click();
  EXPECT_EQ(view_.dialogs, 0);
  ExpectState(TStabState::Analysed);

  RunPass2();
  ExpectState(TStabState::Idle);
  EXPECT_TRUE(view_.messages.empty()) << view_.messages.front();
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4", "clip_steadify.mp4"}));
  EXPECT_EQ(flow_.FFEncoder2.TasksCount(), 0);

  // The result has every frame of the input and its size.
  for (const std::string& file : {clip_, names_.pass2_output}) {
    SCOPED_TRACE(file);
    TFFEncoder probe;
    const int task = probe.AddTask(file);
    ASSERT_GE(task, 0) << probe.LastErrMsg();
    const AVStream* st = probe.InputFiles(task, 0)->streams[0];
    EXPECT_EQ(st->nb_frames, 50);
    EXPECT_EQ(st->codecpar->width, 320);
    EXPECT_EQ(st->codecpar->height, 240);
  }

  flow_.FileChosen(clip_);  // from Idle the same file again
  ExpectState(TStabState::FileChosen);
  // Each pass's end acts once: the run's final terminate event changes nothing.
  const std::vector<TStabState> expected = {TStabState::FileChosen, TStabState::Analysing,  TStabState::Analysed,
                                            TStabState::Processing, TStabState::Processing, TStabState::Idle,
                                            TStabState::FileChosen};
  EXPECT_EQ(seen, expected);
}

// The cancel buttons set UserCancelled before they stop the pass: what the
// encoder serves inside Stop's wait already sees it.
TEST_F(WorkflowTest, CancellingPass1LeavesNothing) {
  bool in_cancel = false;
  std::vector<bool> cancelled_seen_in_stop;
  view_.on_buttons = [&] {
    if (in_cancel) cancelled_seen_in_stop.push_back(flow_.UserCancelled);
  };
  view_.on_progress = [&] {
    if (in_cancel) cancelled_seen_in_stop.push_back(flow_.UserCancelled);
  };
  flow_.FileChosen(clip_);
  flow_.Button3Click();
  ExpectState(TStabState::Analysing);
  in_cancel = true;
  flow_.Button4Click();
  in_cancel = false;
  ASSERT_TRUE(ServeUntil([&] { return terminates1_ >= 2; }));
  ExpectState(TStabState::Idle);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4"}));
  // The run's last progress report is served inside Stop's wait.
  EXPECT_FALSE(cancelled_seen_in_stop.empty());
  for (bool seen : cancelled_seen_in_stop) EXPECT_TRUE(seen);
}

// Closing the window during a pass cancels it and cleans up; every
// terminate event of the pass (the task's and the run's final one) reaches
// the workflow while it still stands, none after its handlers went.
TEST_F(WorkflowTest, ClosingTheWindowDuringAPassServesItsWholeEndFirst) {
  for (const bool second_pass : {false, true}) {
    SCOPED_TRACE(second_pass ? "pass 2" : "pass 1");
    FakeView view;
    auto flow = std::make_unique<TStabWorkflow>(view);
    TStabWorkflow* const alive = flow.get();
    flow->FileChosen(clip_);
    if (second_pass) {
      flow->Button3Click();
      ASSERT_TRUE(ServeUntil([&] { return flow->State() == TStabState::Analysed; }));
    }
    TFFEncoder& encoder = second_pass ? flow->FFEncoder2 : flow->FFEncoder;
    int delivered = 0;
    int after_disconnect = 0;
    encoder.OnTerminate.Set([&, alive, second_pass](TCustomEncoder* s, const TTerminateInfo& info) {
      // Not forwarded once the workflow took its handlers away: it is going.
      if (!encoder.OnTerminate) {
        ++after_disconnect;
        return;
      }
      ++delivered;
      second_pass ? alive->FFEncoder2Terminate(s, info) : alive->FFEncoderTerminate(s, info);
    });
    second_pass ? flow->Button2Click() : flow->Button3Click();
    ASSERT_EQ(flow->State(), second_pass ? TStabState::Processing : TStabState::Analysing);
    flow.reset();
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(after_disconnect, 0);
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    // A cancelled pass 2 leaves its partial result, as the cancel button does.
    EXPECT_EQ(Listing(folder_), second_pass ? Names({"clip.mp4", "clip_steadify.mp4"}) : Names({"clip.mp4"}));
  }
}

// The run's final terminate events held back and handed over late, as a
// busy main thread can: after the next pass started, after a new file was
// chosen and analysed. They change neither the state nor the files.
TEST_F(WorkflowTest, TerminateEventsThatComeAfterTheStateMovedOnChangeNothing) {
  std::optional<TTerminateInfo> held1;
  std::optional<TTerminateInfo> held2;
  // Counts the events and keeps the first final one back from the handler.
  const auto holding = [this](int& count, std::optional<TTerminateInfo>& held,
                              void (TStabWorkflow::*handler)(TCustomEncoder*, const TTerminateInfo&)) {
    return [this, &count, &held, handler](TCustomEncoder* s, const TTerminateInfo& info) {
      ++count;
      if (info.TaskIndex < 0 && !held) {
        held = info;
      } else {
        (flow_.*handler)(s, info);
      }
    };
  };
  flow_.FFEncoder.OnTerminate.Set(holding(terminates1_, held1, &TStabWorkflow::FFEncoderTerminate));
  flow_.FFEncoder2.OnTerminate.Set(holding(terminates2_, held2, &TStabWorkflow::FFEncoder2Terminate));
  flow_.FileChosen(clip_);
  RunPass1();
  ExpectState(TStabState::Analysed);
  flow_.Button2Click();
  ExpectState(TStabState::Processing);
  ASSERT_TRUE(held1);
  flow_.FFEncoderTerminate(&flow_.FFEncoder, *held1);
  ExpectState(TStabState::Processing);
  EXPECT_TRUE(fs::exists(names_.transforms));

  ASSERT_TRUE(ServeUntil([&] { return terminates2_ >= 2; }));
  ExpectState(TStabState::Idle);
  flow_.FileChosen(clip_);
  flow_.Button3Click();
  ExpectState(TStabState::Analysing);
  ASSERT_TRUE(held2);
  flow_.FFEncoder2Terminate(&flow_.FFEncoder2, *held2);
  ExpectState(TStabState::Analysing);
  ASSERT_TRUE(ServeUntil([&] { return terminates1_ >= 4; }));
  ExpectState(TStabState::Analysed);
  EXPECT_TRUE(view_.messages.empty()) << view_.messages.front();
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4", "clip.trf", "clip_steadify.mp4"}));
  EXPECT_TRUE(TransformsFileComplete(names_.transforms));
}

TEST_F(WorkflowTest, CancellingPass2KeepsThePartialResult) {
  flow_.FileChosen(clip_);
  RunPass1();
  ExpectState(TStabState::Analysed);
  flow_.Button2Click();
  ExpectState(TStabState::Processing);
  flow_.Button5Click();
  ASSERT_TRUE(ServeUntil([&] { return terminates2_ >= 2; }));
  ExpectState(TStabState::Idle);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4", "clip_steadify.mp4"}));
}

// A pass that ends with an error says so once and leads to Idle, however
// often its terminate handler runs.
TEST_F(WorkflowTest, FailedPass1IsShownAndCleanedUp) {
  fs::create_directory(names_.transforms);  // vid.stab cannot write its file
  flow_.FileChosen(clip_);
  RunPass1();
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_FALSE(view_.messages[0].empty());
  ExpectState(TStabState::Idle);
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4", "clip.trf"}));
  EXPECT_TRUE(fs::is_directory(names_.transforms));  // a folder is never deleted
  EXPECT_EQ(flow_.FFEncoder.TasksCount(), 0);
}

// A disk that fills up during pass 1 (the transforms file and the pass 1
// video compete for it) fails the pass with the cause, whichever write met
// it: no "analysed" state with a cut-off transforms file, nothing left.
TEST_F(WorkflowTest, Pass1OnAFullDiskFailsWithTheCauseAndLeavesNothing) {
  testing::SmallDisk disk(dir_.path() / "small", fs::file_size(clip_) + 48 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string clip = (disk.Folder() / "clip.mp4").string();
  fs::copy_file(clip_, clip);
  flow_.FileChosen(clip);
  RunPass1();
  ExpectState(TStabState::Idle);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_NE(view_.messages[0].find("No space left on device"), std::string::npos) << view_.messages[0];
  EXPECT_EQ(view_.messages[0].find("decoding"), std::string::npos) << view_.messages[0];
  EXPECT_EQ(Listing(disk.Folder()), Names({"clip.mp4"}));
  EXPECT_EQ(flow_.FFEncoder.TasksCount(), 0);
}

// vid.stab drops the error of its last write: an analysis can report
// success with its transforms file cut off (as a full disk leaves it, in
// the middle of a frame). That is a failed pass, not an analysed video.
TEST_F(WorkflowTest, AnAnalysisWhoseTransformsFileIsCutOffFails) {
  flow_.FFEncoder.OnTerminate.Set([this](TCustomEncoder* s, const TTerminateInfo& info) {
    ++terminates1_;
    if (info.TaskIndex >= 0) fs::resize_file(names_.transforms, fs::file_size(names_.transforms) / 2);
    flow_.FFEncoderTerminate(s, info);
  });
  flow_.FileChosen(clip_);
  RunPass1();
  ExpectState(TStabState::Idle);
  EXPECT_EQ(view_.messages, std::vector<std::string>{std::string(kMsgTransformsCutOff) + ": " + names_.transforms});
  EXPECT_EQ(Listing(folder_), Names({"clip.mp4"}));
}

// The transforms file a finished analysis leaves is whole only when it ends
// with a complete frame line.
TEST(TransformsFile, WholeOnlyWithACompleteLastFrameLine) {
  testing::TempDir dir;
  struct Case {
    const char* text;
    bool whole;
  } cases[] = {
      {"VID.STAB 1\n#      accuracy = 15\nFrame 1 (List 0 [])\nFrame 2 (List 1 [(LM 0 0 16 16 32 0.9 0)])\n", true},
      {"VID.STAB 1\n#      accuracy = 15\nFrame 1 (List 0 [])\nFrame 2 (List 1 [(LM 0 0 16", false},
      {"VID.STAB 1\n#      accuracy = 15\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir / "a.trf", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(TransformsFileComplete(dir / "a.trf"), c.whole);
  }
  EXPECT_FALSE(TransformsFileComplete(dir / "missing.trf"));
}

TEST_F(WorkflowTest, FailedPass2IsShown) {
  flow_.FileChosen(clip_);
  RunPass1();
  ExpectState(TStabState::Analysed);
  fs::remove(names_.transforms);
  fs::create_directory(names_.transforms);  // nothing vid.stab can read
  RunPass2();
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_FALSE(view_.messages[0].empty());
  ExpectState(TStabState::Idle);
  EXPECT_EQ(flow_.FFEncoder2.TasksCount(), 0);
}

}  // namespace
}  // namespace steadify
