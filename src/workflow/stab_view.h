// What the stabiliser workflow needs of a window (or of anything standing in
// for one: the command-line tool, a test): five buttons whose states follow
// the workflow's state, two progress bars, a message box, the three sliders
// and the thread choice.
//
// Threads: the workflow calls every method on the main thread.
#pragma once

#include <optional>
#include <string>

#include "workflow/stab_settings.h"

namespace steadify {

// The button states of the workflow (E enabled, d disabled), in the order
// Button1 "选择视频", Button3 "分析抖动", Button2 "开始处理", Button4 (cancel
// pass 1), Button5 (cancel pass 2):
//   Initial     E d d d d   the window was created
//   FileChosen  E E d d d   a file was confirmed
//   Analysing   d d d E d   pass 1 started
//   Analysed    d d E d d   pass 1 ended (not cancelled, no error)
//   Processing  d d d d E   pass 2 started
//   Idle        E d d d d   pass 1 cancelled or failed, or pass 2 ended
enum class TStabState { Initial, FileChosen, Analysing, Analysed, Processing, Idle };

struct TButtonStates {
  bool Button1 = false;  // "选择视频"
  bool Button3 = false;  // "分析抖动"
  bool Button2 = false;  // "开始处理"
  bool Button4 = false;  // "取消" beside ProgressBar1
  bool Button5 = false;  // "取消" beside ProgressBar2
  bool operator==(const TButtonStates&) const = default;
};

TButtonStates ButtonStatesOf(TStabState state);
// "Initial", "FileChosen", ...
const char* StabStateName(TStabState state);

class TStabView {
 public:
  virtual ~TStabView() = default;

  // The buttons as the state says (ButtonStatesOf).
  virtual void SetButtonStates(const TButtonStates& states) = 0;
  // Edit1: the chosen path.
  virtual void SetFileName(const std::string& path) = 0;
  // ProgressBar1 (pass 1) and ProgressBar2 (pass 2), 0..100.
  virtual void SetProgress1(int position) = 0;
  virtual void SetProgress2(int position) = 0;
  // A message box (modal in the window; it returns when it was closed).
  virtual void ShowMessageBox(const std::string& text) = 0;
  // The open-file dialog: the confirmed path, or nothing when cancelled.
  virtual std::optional<std::string> ChooseFile() = 0;

  // The sliders and the thread choice, read when a pass is requested:
  // shakiness (TrackBar1), accuracy (TrackBar2), smoothing (TrackBar3) and
  // threads (ComboBox1's item index + 1). A view may fill the extras too.
  virtual TStabSettings ReadSettings() = 0;
  // The "默认" buttons: move one slider.
  virtual void SetShakiness(int position) = 0;  // TrackBar1
  virtual void SetAccuracy(int position) = 0;   // TrackBar2
  virtual void SetSmoothing(int position) = 0;  // TrackBar3
};

}  // namespace steadify
