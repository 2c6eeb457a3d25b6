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
  // A pass still running ends like a cancelled one, so its by-products go:
  // its terminate events (queued for the main thread) are served before the
  // handlers are disconnected.
  try {
    const bool running = FFEncoder.Working() || FFEncoder2.Working();
    if (FFEncoder.Working() && !FFEncoder.Terminated()) Button4Click();
    if (FFEncoder2.Working() && !FFEncoder2.Terminated()) Button5Click();
    if (running) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      MainThread().ServeUntil([&] {
        return (!FFEncoder.Working() && !FFEncoder2.Working()) || std::chrono::steady_clock::now() > deadline;
      });
    }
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
  if (FFEncoder.Working() || FFEncoder2.Working() || !ButtonStatesOf(state_).Button1) return;
  if (std::optional<std::string> path = view_.ChooseFile()) FileChosen(*path);
}

void TStabWorkflow::FileChosen(const std::string& P) {
  if (FFEncoder.Working() || FFEncoder2.Working() || !ButtonStatesOf(state_).Button1) return;
  file_name_ = P;
  view_.SetFileName(P);
  SetState(TStabState::FileChosen);
}

void TStabWorkflow::Button3Click() {
  if (!ButtonStatesOf(state_).Button3) return;
  UserCancelled = false;
  pass_failed_ = false;
  StartPass(FFEncoder, TStabPass::Analyse);
}

void TStabWorkflow::Button2Click() {
  if (!ButtonStatesOf(state_).Button2) return;
  UserCancelled = false;
  pass_failed_ = false;
  if (StartPass(FFEncoder2, TStabPass::Process)) SetState(TStabState::Processing);
}

bool TStabWorkflow::StartPass(TFFEncoder& encoder, TStabPass pass) {
  // What the encoder throws for misuse ("FFmpeg libraries not loaded.") is
  // shown like any other failure; nothing unwinds into the host.
  try {
    const TStabSettings settings = view_.ReadSettings();
    const TPassSetupResult setup = AddStabPass(encoder, pass, FileNames(), settings);
    if (!setup) {
      view_.ShowMessageBox(setup.message);
      return false;
    }
    encoder.Start(settings.threads);
    return true;
  } catch (const std::exception& e) {
    view_.ShowMessageBox(e.what());
    return false;
  }
}

void TStabWorkflow::Button4Click() {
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
  const bool failed_or_cancelled = EndPass(FFEncoder, ATerminateInfo) || UserCancelled;
  SetState(failed_or_cancelled ? TStabState::Idle : TStabState::Analysed);
  CleanUpAfterAnalyse(FileNames(), failed_or_cancelled);
}

void TStabWorkflow::FFEncoder2Start(TCustomEncoder*, int) { SetState(TStabState::Processing); }

void TStabWorkflow::FFEncoder2Progress(TCustomEncoder*, PProgressInfo AProgressInfo) {
  if (std::optional<int> position = ProgressPosition(*AProgressInfo)) view_.SetProgress2(*position);
}

void TStabWorkflow::FFEncoder2Terminate(TCustomEncoder*, const TTerminateInfo& ATerminateInfo) {
  EndPass(FFEncoder2, ATerminateInfo);
  SetState(TStabState::Idle);
  CleanUpAfterProcess(FileNames());
}

bool TStabWorkflow::EndPass(TFFEncoder& encoder, const TTerminateInfo& info) {
  if (info.Exception) {
    pass_failed_ = true;
    view_.ShowMessageBox(info.ExceptionMsg);
  }
  // Both terminate events of a run come after its end, when clearing is
  // allowed; anything else (a handler called by hand mid-run) keeps the tasks.
  if (!encoder.Working() || encoder.Terminated()) encoder.ClearTasks();
  return pass_failed_;
}

void TStabWorkflow::SetState(TStabState state) {
  state_ = state;
  view_.SetButtonStates(ButtonStatesOf(state));
}

}  // namespace steadify
