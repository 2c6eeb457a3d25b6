// The two-pass stabiliser behind the window: pass 1 ("分析抖动") analyses the
// camera shake of the chosen video into a transforms file, pass 2 ("开始处理")
// writes the steadied copy beside it. Each pass is one task of its own
// encoder (FFEncoder, FFEncoder2). The workflow keeps the button states and
// cleans up the by-products; it shows everything through a TStabView.
//
// Threads: create, call and destroy it on the main thread. The encoders
// deliver their events through the main-thread queue (the host drains it:
// Qt through its event loop, a test or a tool with MainThread().Drain or
// ServeUntil).
#pragma once

#include <string>

#include "component/encoder.h"
#include "workflow/stab_names.h"
#include "workflow/stab_passes.h"
#include "workflow/stab_settings.h"
#include "workflow/stab_view.h"

namespace steadify {

class TStabWorkflow {
 public:
  // Sets the view's buttons to Initial and connects the encoders' events.
  // The view must outlive the workflow.
  explicit TStabWorkflow(TStabView& view);
  // A running pass is cancelled (Button4Click/Button5Click) and its end
  // served, so its by-products are cleaned up; every terminate event of the
  // encoders' runs is delivered before the handlers are disconnected, so
  // none can reach the workflow once it is gone. No message box is shown
  // meanwhile.
  ~TStabWorkflow();
  TStabWorkflow(const TStabWorkflow&) = delete;
  TStabWorkflow& operator=(const TStabWorkflow&) = delete;

  // Loads the FFmpeg libraries into both encoders (lib_dir first, the system
  // otherwise). On failure shows FFEncoder's LastErrMsg and returns false.
  bool InstallLib(const std::string& lib_dir);
  // InstallLib(AppPath() + "Libs").
  bool InstallLib();

  // "选择视频": when no encoder is working (and the button is enabled), asks
  // the view for a file; a confirmed one goes to FileChosen. Every click
  // handler does nothing while its button is disabled.
  void Button1Click();
  // A confirmed file (also a file dropped on the window): Edit1 := P, state
  // FileChosen. Ignored while an encoder is working.
  void FileChosen(const std::string& P);
  // "分析抖动": pass 1 on FFEncoder.
  void Button3Click();
  // "开始处理": pass 2 on FFEncoder2; the state is Processing once it started.
  void Button2Click();
  // The cancel buttons: UserCancelled := true, then Stop(true) of FFEncoder
  // (Button4) or FFEncoder2 (Button5).
  void Button4Click();
  void Button5Click();
  // "默认": TrackBar1 := 5 (Button7), TrackBar2 := 15 (Button8), TrackBar3 :=
  // 10 (Button6).
  void Button7Click();
  void Button8Click();
  void Button6Click();

  // The encoders' events (connected by the constructor; public so that a
  // host or a test can see what runs when).
  void FFEncoderStart(TCustomEncoder* Sender, int ATaskIndex);
  void FFEncoderProgress(TCustomEncoder* Sender, PProgressInfo AProgressInfo);
  // The terminate handlers act once per pass, on the first event that comes
  // after the pass's run is over (the task's); the run's final event, and
  // any event that comes after the state moved on (another pass started,
  // a new file chosen), change nothing.
  //
  // Pass 1 ended. Failed (an error, or an end before the end that was not
  // a cancel; a transforms file that is not whole): the cause shown
  // (ExceptionMsg, else kMsgAnalyseFailed; TransformsCutOffMessage), state
  // Idle, transforms file deleted. Cancelled: Idle, transforms file deleted.
  // Otherwise Analysed. Always: tasks cleared, pass 1 output deleted.
  void FFEncoderTerminate(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo);
  void FFEncoder2Start(TCustomEncoder* Sender, int ATaskIndex);
  void FFEncoder2Progress(TCustomEncoder* Sender, PProgressInfo AProgressInfo);
  // Pass 2 ended: a failure shows its cause (ExceptionMsg, else
  // kMsgProcessFailed); always Idle, tasks cleared, transforms file deleted,
  // the result left on disk.
  void FFEncoder2Terminate(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo);

  TStabState State() const { return state_; }
  // The chosen path P (Edit1's text); empty before a file was chosen.
  const std::string& FileName() const { return file_name_; }
  // The names derived from FileName().
  TStabFileNames FileNames() const { return StabFileNames(file_name_); }

  TFFEncoder FFEncoder;   // pass 1
  TFFEncoder FFEncoder2;  // pass 2
  // Set by the cancel buttons, cleared when a pass is requested; read by the
  // terminate handlers.
  bool UserCancelled = false;

 private:
  void SetState(TStabState state);
  // Runs one pass's set-up on `encoder` and starts it; false when a step
  // failed (its message shown, the buttons as they were).
  bool StartPass(TFFEncoder& encoder, TStabPass pass);
  // Whether an event of `encoder` ends the pass the workflow waits for: the
  // pass runs on it and its run is over. Then the pass no longer runs and
  // the tasks are cleared.
  bool TakePassEnd(TFFEncoder& encoder);
  // Whether the ended pass failed: an error, or an end before the end that
  // was not a cancel. The cause (or_else without one) is shown.
  bool PassFailed(const TTerminateInfo& info, const char* or_else);
  void ShowMessage(const std::string& text);

  TStabView& view_;
  TStabState state_ = TStabState::Initial;
  std::string file_name_;
  // The encoder whose pass was started and has not ended yet (nullptr:
  // none); terminate events of any other run change nothing.
  TFFEncoder* running_pass_ = nullptr;
  // The workflow is being destroyed: it ends what runs without showing
  // anything.
  bool closing_ = false;
};

}  // namespace steadify
