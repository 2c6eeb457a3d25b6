// Shared pieces of the workflow suites: a view that records what the
// workflow shows, clips written through the engine's lavfi input, runs in a
// child process, and the folder listing the clean-up checks compare.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "component/encoder.h"
#include "runtime/main_thread.h"
#include "workflow/stab_view.h"

namespace steadify::testing {

class FakeView : public TStabView {
 public:
  void SetButtonStates(const TButtonStates& states) override {
    buttons = states;
    if (on_buttons) on_buttons();
  }
  void SetFileName(const std::string& path) override { edit1 = path; }
  void SetProgress1(int position) override {
    progress1.push_back(position);
    if (on_progress) on_progress();
  }
  void SetProgress2(int position) override { progress2.push_back(position); }
  void ShowMessageBox(const std::string& text) override { messages.push_back(text); }
  std::optional<std::string> ChooseFile() override {
    ++dialogs;
    return dialog_answer;
  }
  TStabSettings ReadSettings() override {
    TStabSettings s = settings;
    s.shakiness = shakiness;
    s.accuracy = accuracy;
    s.smoothing = smoothing;
    return s;
  }
  void SetShakiness(int position) override { shakiness = position; }
  void SetAccuracy(int position) override { accuracy = position; }
  void SetSmoothing(int position) override { smoothing = position; }

  TButtonStates buttons;
  std::function<void()> on_buttons;   // after every change of the buttons
  std::function<void()> on_progress;  // after every move of ProgressBar1
  std::string edit1;
  std::vector<int> progress1, progress2;
  std::vector<std::string> messages;
  std::optional<std::string> dialog_answer;
  int dialogs = 0;
  TStabSettings settings;  // the thread choice and the extras
  int shakiness = 5, accuracy = 15, smoothing = 10;
};

// Serves the main-thread queue until done() (at most 60 s); whether it came.
inline bool ServeUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  MainThread().ServeUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
  return done();
}

// Converts the lavfi graph into `path` with these output options, in this
// process. Libraries must be loaded.
inline void WriteLavfi(const std::string& graph, const std::string& path, const std::string& options) {
  TFFEncoder encoder;
  TTerminateInfo end;
  encoder.OnTerminate.Set([&](TCustomEncoder*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) end = info;
  });
  const int task = encoder.AddTask(graph, "-f lavfi");
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(task, path, options), 0) << encoder.LastErrMsg();
  encoder.Start(0);
  ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
}

// A textured scene seen through a window that jitters from frame to frame.
inline std::string ShakyGraph(int width, int height, double seconds) {
  return "testsrc2=s=" + std::to_string(width + 80) + "x" + std::to_string(height + 60) +
         ":r=25:d=" + std::to_string(seconds) + ",crop=" + std::to_string(width) + ":" + std::to_string(height) +
         ":x='40+30*sin(n*0.9)':y='30+22*cos(n*1.7)'";
}

// The names in a folder.
inline std::set<std::string> Listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace steadify::testing
