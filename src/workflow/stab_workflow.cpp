/*
 * Drives the two passes behind a view: clicks come in, each pass runs on its own encoder, and the
 * encoder's events move the state on. A click handler checks state_ and calls StartPass; the
 * terminate handlers close the pass, report a failure, set the next state and delete the
 * by-products. running_pass_ marks the pass whose end is still to be handled, and UserCancelled
 * tells a requested stop from a failure. Pass 2 starts only from Analysed, which a complete pass 1
 * alone reaches.
 */
#include "workflow/stab_workflow.h"

#include <chrono>
#include <exception>

#include "runtime/app_path.h"
#include "runtime/main_thread.h"

namespace steadify {

TButtonStates ButtonStatesOf(TStabState state) {
  switch (state) {
    case TStabState::Initial:
    case TStabState::Idle:
      // The values follow the order of the struct's fields, where Button3 stands before Button2:
      // the second value is analyse, the third is process.
      return {true, false, false, false, false};
    case TStabState::FileChosen:
      return {true, true, false, false, false};
    case TStabState::Analysing:
      return {false, false, false, true, false};
    case TStabState::Analysed:
      return {false, false, true, false, false};
    case TStabState::Processing:
      return {false, false, false, false, true};
  }
  // Reached only by a value outside the enum; all buttons are then disabled.
  return {};
}

const char* StabStateName(TStabState state) {
  switch (state) {
    case TStabState::Initial: return "Initial";
    case TStabState::FileChosen: return "FileChosen";
    case TStabState::Analysing: return "Analysing";
    case TStabState::Analysed: return "Analysed";
    case TStabState::Processing: return "Processing";
    case TStabState::Idle: return "Idle";
  }
  return "?";
}

// The view is kept by reference and called from here on, even by terminate handlers that run
// during the destructor, so it must outlive the workflow.
TStabWorkflow::TStabWorkflow(TStabView& view) : view_(view) {
  view_.SetButtonStates(ButtonStatesOf(state_));
  FFEncoder.OnStart.Set([this](TCustomEncoder* s, int i) { FFEncoderStart(s, i); });
  FFEncoder.OnProgress.Set([this](TCustomEncoder* s, PProgressInfo p) { FFEncoderProgress(s, p); });
  FFEncoder.OnTerminate.Set([this](TCustomEncoder* s, const TTerminateInfo& t) { FFEncoderTerminate(s, t); });
  FFEncoder2.OnStart.Set([this](TCustomEncoder* s, int i) { FFEncoder2Start(s, i); });
  FFEncoder2.OnProgress.Set([this](TCustomEncoder* s, PProgressInfo p) { FFEncoder2Progress(s, p); });
  FFEncoder2.OnTerminate.Set([this](TCustomEncoder* s, const TTerminateInfo& t) { FFEncoder2Terminate(s, t); });
}

TStabWorkflow::~TStabWorkflow() {
  // Set first, so that ShowMessage stays silent for the ends handled below.
  closing_ = true;
  // A pass still running ends like a cancelled one, so its by-products go.
  // Its terminate events travel through a delivery thread and the
  // main-thread queue: the handlers stay connected until every one of them
  // has arrived, or one on its way would reach a workflow that is gone.
  try {
    // The click handler also sets UserCancelled, which makes the terminate handler delete the
    // transforms file. A pass that has already terminated keeps its own outcome.
    if (FFEncoder.Working() && !FFEncoder.Terminated()) Button4Click();
    if (FFEncoder2.Working() && !FFEncoder2.Terminated()) Button5Click();
    FFEncoder.WaitForTerminateEvents();
    FFEncoder2.WaitForTerminateEvents();
  } catch (...) {
  }
  for (TFFEncoder* encoder : {&FFEncoder, &FFEncoder2}) {
    encoder->OnStart.Set(nullptr);
    encoder->OnProgress.Set(nullptr);
    encoder->OnTerminate.Set(nullptr);
  }
}

bool TStabWorkflow::InstallLib(const std::string& lib_dir) {
  if (!FFEncoder.LoadAVLib(lib_dir)) {
    view_.ShowMessageBox(FFEncoder.LastErrMsg());
    return false;
  }
  if (!FFEncoder2.LoadAVLib(lib_dir)) {
    view_.ShowMessageBox(FFEncoder2.LastErrMsg());
    return false;
  }
  return true;
}

bool TStabWorkflow::InstallLib() { return InstallLib(AppPath() + "Libs"); }

void TStabWorkflow::Button1Click() {
  // The state alone is not enough: once started, pass 1 stays in FileChosen until its start event
  // arrives, and Button1 is enabled in that state.
  if (FFEncoder.Working() || FFEncoder2.Working() || !ButtonStatesOf(state_).Button1) return;
  if (std::optional<std::string> path = view_.ChooseFile()) FileChosen(*path);
}

void TStabWorkflow::FileChosen(const std::string& P) {
  // Tested again because time passes while the dialog is open.
  if (FFEncoder.Working() || FFEncoder2.Working() || !ButtonStatesOf(state_).Button1) return;
  file_name_ = P;
  view_.SetFileName(P);
  SetState(TStabState::FileChosen);
}

void TStabWorkflow::Button3Click() {
  if (!ButtonStatesOf(state_).Button3) return;
  // Cleared before the start, or an earlier cancel would make this run count as cancelled too.
  UserCancelled = false;
  // The state is not changed here; FFEncoderStart does that. If the set-up fails, FileChosen
  // remains and the user can try again.
  StartPass(FFEncoder, TStabPass::Analyse);
}

void TStabWorkflow::Button2Click() {
  if (!ButtonStatesOf(state_).Button2) return;
  UserCancelled = false;
  if (StartPass(FFEncoder2, TStabPass::Process)) SetState(TStabState::Processing);
}

bool TStabWorkflow::StartPass(TFFEncoder& encoder, TStabPass pass) {
  // What the encoder throws for misuse ("FFmpeg libraries not loaded.") is
  // shown like any other failure; nothing unwinds into the host.
  try {
    const TStabSettings settings = view_.ReadSettings();
    // Nothing is running yet if this fails, so running_pass_ is still untouched.
    const TPassSetupResult setup = AddStabPass(encoder, pass, FileNames(), settings);
    if (!setup) {
      view_.ShowMessageBox(setup.message);
      return false;
    }
    // Before Start: a run on the calling thread ends inside it.
    running_pass_ = &encoder;
    encoder.Start(settings.threads);
    return true;
  } catch (const std::exception& e) {
    // If the run is working in spite of the exception, its terminate event is still to come and
    // needs the mark; otherwise no end will follow and the mark is dropped.
    if (running_pass_ == &encoder && !encoder.Working()) running_pass_ = nullptr;
    view_.ShowMessageBox(e.what());
    return false;
  }
}

void TStabWorkflow::Button4Click() {
  // Set before Stop, so that a terminate event caused by it already finds the flag.
  UserCancelled = true;
  FFEncoder.Stop(true);
}

void TStabWorkflow::Button5Click() {
  UserCancelled = true;
  FFEncoder2.Stop(true);
}

void TStabWorkflow::Button7Click() { view_.SetShakiness(kShakinessRange.Default); }
void TStabWorkflow::Button8Click() { view_.SetAccuracy(kAccuracyRange.Default); }
void TStabWorkflow::Button6Click() { view_.SetSmoothing(kSmoothingRange.Default); }

void TStabWorkflow::FFEncoderStart(TCustomEncoder*, int) { SetState(TStabState::Analysing); }

void TStabWorkflow::FFEncoderProgress(TCustomEncoder*, PProgressInfo AProgressInfo) {
  if (std::optional<int> position = ProgressPosition(*AProgressInfo)) view_.SetProgress1(*position);
}

void TStabWorkflow::FFEncoderTerminate(TCustomEncoder*, const TTerminateInfo& ATerminateInfo) {
  // One run can send several terminate events; the first that finds the run over is handled, the
  // rest return here.
  if (!TakePassEnd(FFEncoder)) return;
  const TStabFileNames names = FileNames();
  // A failure's message box comes before the state change, so the buttons keep their running state
  // while it is open.
  bool failed = PassFailed(ATerminateInfo, kMsgAnalyseFailed);
  // Tested only after an end that looks good; a cancelled or failed pass has its transforms file
  // deleted anyway.
  if (!failed && !UserCancelled && !TransformsFileComplete(names.transforms)) {
    failed = true;
    ShowMessage(TransformsCutOffMessage(names.transforms));
  }
  SetState(failed || UserCancelled ? TStabState::Idle : TStabState::Analysed);
  CleanUpAfterAnalyse(names, failed || UserCancelled);
}

void TStabWorkflow::FFEncoder2Start(TCustomEncoder*, int) { SetState(TStabState::Processing); }

void TStabWorkflow::FFEncoder2Progress(TCustomEncoder*, PProgressInfo AProgressInfo) {
  if (std::optional<int> position = ProgressPosition(*AProgressInfo)) view_.SetProgress2(*position);
}

void TStabWorkflow::FFEncoder2Terminate(TCustomEncoder*, const TTerminateInfo& ATerminateInfo) {
  if (!TakePassEnd(FFEncoder2)) return;
  // The result is not needed, since every end of pass 2 leads to Idle.
  PassFailed(ATerminateInfo, kMsgProcessFailed);
  SetState(TStabState::Idle);
  // The transforms file goes even after a cancel or failure, so another try has to begin with
  // choosing a file and analysing it.
  CleanUpAfterProcess(FileNames());
}

bool TStabWorkflow::TakePassEnd(TFFEncoder& encoder) {
  // An event of an earlier run can arrive while a new one runs on the same
  // encoder: that run is not over yet.
  if (running_pass_ != &encoder || (encoder.Working() && !encoder.Terminated())) return false;
  running_pass_ = nullptr;
  // Emptied so that the next pass on this encoder does not run the old task again.
  encoder.ClearTasks();
  return true;
}

// An exception is a failure even after a cancel. An unfinished end without one is a failure only
// when the user did not ask for it.
bool TStabWorkflow::PassFailed(const TTerminateInfo& info, const char* or_else) {
  // Only the task's event tells the outcome; the run's final one always
  // reads finished.
  const bool failed = info.Exception || (!info.Finished && !UserCancelled);
  if (failed) {
    const TStabFileNames names = FileNames();
    // Both passes come through here, so the names of both outputs are given.
    const std::string files[] = {names.input, names.pass1_output, names.pass2_output};
    ShowMessage(info.ExceptionMsg.empty() ? std::string(or_else) : WithPlainPaths(info.ExceptionMsg, files));
  }
  return failed;
}

void TStabWorkflow::ShowMessage(const std::string& text) {
  if (!closing_) view_.ShowMessageBox(text);
}

void TStabWorkflow::SetState(TStabState state) {
  // Stored before the view is called, so a view that calls back in meets the new state.
  state_ = state;
  view_.SetButtonStates(ButtonStatesOf(state));
}

}  // namespace steadify
