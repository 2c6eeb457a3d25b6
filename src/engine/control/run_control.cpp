// Starting a conversion on its own thread or the caller's, the run body with
// its error capture and teardown, and the stop, pause, resume and step
// requests other threads make while it runs.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <future>
#include <thread>

#include "engine/core/ffmpeg.h"
#include "options/error_text.h"
#include "runtime/main_thread.h"

namespace steadify {

// The thread that runs one conversion. Joined when destroyed: it is never
// left to free itself.
class TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg* AOwner, TThreadPriority APriority) : FOwner(AOwner) {
    std::promise<ThreadId> started;
    std::future<ThreadId> id = started.get_future();
    thread_ = std::thread([this, APriority, &started] {
      // Published before the run can reach a handler that asks Stop whether
      // it runs on the conversion thread.
      FOwner->FStatus.FThreadID = CurrentThreadId();
      started.set_value(CurrentThreadId());
      Execute(APriority);
    });
    id_ = id.get();
  }
  ~TConvertThread() { Join(); }
  TConvertThread(const TConvertThread&) = delete;
  TConvertThread& operator=(const TConvertThread&) = delete;

  ThreadId Id() const { return id_; }
  void Join() {
    if (!thread_.joinable()) return;
    // Destroying an engine inside its own run is a misuse; at least do not
    // ask the thread to wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  // FStopEvent was reset before the thread started, so a Stop made at once
  // already waits for this run.
  void Execute(TThreadPriority APriority) {
    if (APriority != tpNormal) (void)SetCurrentThreadPriority(APriority);  // refused: a warning was logged
    FOwner->RunConversion();
    FOwner->FStatus.FStopEvent.Set();
  }

  TCustomFFmpeg* FOwner;
  ThreadId id_ = 0;
  std::thread thread_;
};

// Delivers the termination of a task that never started.
class TDoTerminateThread {
 public:
  explicit TDoTerminateThread(TCustomFFmpeg* AOwner)
      : thread_([AOwner] {
          AOwner->NotifyTerminated();
          AOwner->FStatus.FTermEvent.Set();
        }) {}
  ~TDoTerminateThread() {
    if (thread_.joinable()) thread_.join();
  }
  TDoTerminateThread(const TDoTerminateThread&) = delete;
  TDoTerminateThread& operator=(const TDoTerminateThread&) = delete;

 private:
  std::thread thread_;
};

namespace {

constexpr std::chrono::milliseconds kStopSlice{20};

// A write to a pipe or FIFO whose reader has gone raises SIGPIPE, which
// ends the process unless the host ignores it. While a run is on this
// thread the signal is held back, so such a write is the write error
// (EPIPE) the run reports; one raised meanwhile is dropped at the end.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0 && sigismember(&previous_, SIGPIPE) == 0;
  }
  ~PipeSignalHeld() {
    if (!held_) return;
    const timespec at_once{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &at_once) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool held_ = false;
};

}  // namespace

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg() {
  // Nothing may leave a destructor: a handler's exception ends here, and a
  // teardown cut short leaves the rest to the members' own destructors.
  try {
    if (FEvents.FOnDestroy) FEvents.FOnDestroy(this);
  } catch (...) {
  }
  try {
    Stop(true);
  } catch (...) {
  }
  std::unique_ptr<TConvertThread> convert;
  std::unique_ptr<TDoTerminateThread> term;
  {
    MutexLock lock(FThreadLock);
    convert = std::move(FConvertThread);
    term = std::move(FTermThread);
  }
  convert.reset();
  term.reset();
  try {
    CleanupEngine();
  } catch (...) {
  }
}

void TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  bool idle = false;
  if (FStatus.FTerminated || !FStatus.FConverting.compare_exchange_strong(idle, true)) return;

  if (FRec.Foutput_files.empty()) {
    try {
      CleanupEngine();
      EngineError("At least one output file must be specified");
    } catch (const std::exception& e) {
      CaptureFatal(e.what());
    }
    NotifyTerminated();
    return;
  }

  FControl.FBroken = false;
  FStatus.FFinished = false;
  FStatus.FTerminated = false;
  FRunFailure.clear();
  FReadError = 0;
  FFilterFailure.clear();
  FControl.FSuspended = 0;
  FControl.FStep = 0;
  FControl.FPauseTime = 0;
  FControl.FTotalPauseTime = 0;
  FStatus.FSuspender.ClearSteps();

  if (!AUseThread) {
    FStatus.FThreadID = CurrentThreadId();
    FStatus.FStopEvent.Reset();
    RunConversion();
    FStatus.FStopEvent.Set();
    return;
  }

  MutexLock lock(FThreadLock);
  FStatus.FStopEvent.Reset();
  try {
    FConvertThread = std::make_unique<TConvertThread>(this, APriority);
  } catch (const std::exception& e) {
    // No thread: the run ends here as a failed start.
    FStatus.FStopEvent.Set();
    CaptureFatal(e.what());
    try {
      CleanupEngine();
    } catch (const std::exception& cleanup) {
      CaptureFatal(cleanup.what());
    }
    NotifyTerminated();
  }
}

bool TCustomFFmpeg::TranscodeSynchronously() {
  StartConvert(false);
  return FStatus.FFinished;
}

void TCustomFFmpeg::CaptureFatal(const char* message) {
  Note(llQuiet, message);
  FResults.FFatalException = true;
  FResults.FFatalMessage = message;
  // The engine error stored its text already; a failure raised after the
  // run (trailers) did not, and its specific cause is the better text.
  if (LastError().empty()) RecordFailure(FResults.FFatalMessage);
}

void TCustomFFmpeg::RunConversion() {
  const PipeSignalHeld pipe_signal;
  FStatus.FFinished = false;
  // Every step's exception is captured here: none may leave the thread.
  const auto guarded = [this](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      CaptureFatal(e.what());
    } catch (...) {
      CaptureFatal("Unknown exception in the conversion");
    }
  };
  guarded([this] {
    if (!PrepareTranscode()) throw FFmpegException(LastError());
    RunTranscode();
  });
  guarded([this] { ClosePreviewAudio(); });
  guarded([this] { CloseAllEncoders(); });
  guarded([this] { CloseAllDecoders(); });
  guarded([this] { CleanupEngine(); });
  guarded([this] { NotifyTerminated(); });
  // Ends the library's pending repeated-line count without a line of its own.
  ff::av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

bool TCustomFFmpeg::PrepareTranscode() {
  if (FResults.FTranscodeInitialized) return true;
  if (FRec.FOutputDuration < 0) FRec.FOutputDuration = FRec.FInputDuration;
  ClearLastError();
  try {
    const int ret = transcode_init();
    if (ret < 0) {
      if (LastError().empty()) {
        RecordFailure(AVErrorText("transcode_init() error", ret) +
                      ". Please check error log message(reported by FFLogger) to find out more detail information.");
      }
      ReleaseStreamResources();
      return false;
    }
    FResults.FTranscodeInitialized = true;
    return true;
  } catch (const std::exception& e) {
    RecordFailure(e.what());
    ReleaseStreamResources();
    return false;
  }
}

void TCustomFFmpeg::NotifyTerminated() {
  FStatus.FConverting = false;
  FStatus.FTerminated = true;
  if (FEvents.FOnTerminate) FEvents.FOnTerminate(this);
}

bool TCustomFFmpeg::MayWaitForRun() const {
  if (FStatus.FStopEvent.IsSet()) return true;
  // The run is on this very thread (a handler of a caller's-thread run).
  if (FStatus.FThreadID == CurrentThreadId()) return false;
  // The run waits for the main-thread call this thread is executing.
  return !MainThread().IsServing(FStatus.FThreadID);
}

void TCustomFFmpeg::WaitServingMainThread(Event& ev) {
  MainThreadQueue& main = MainThread();
  const bool on_main = main.IsMainThread();
  while (!ev.WaitFor(kStopSlice)) {
    if (!on_main) continue;
    main.Drain();
    main.ProcessMessages();
  }
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
  int one = 1;
  FControl.FSuspended.compare_exchange_strong(one, 0);
  one = 1;
  FControl.FStep.compare_exchange_strong(one, 0);
  FControl.FBroken = true;
  FStatus.FSuspender.ClearSteps();
  FStatus.FSuspender.Set();
  if (!AWaitForStop || (FControl.FSuspended < 0 && FControl.FStep < 0)) return;
  FControl.FSuspended = 0;
  FControl.FStep = 0;
  if (!MayWaitForRun()) return;
  WaitServingMainThread(FStatus.FStopEvent);
  std::unique_ptr<TConvertThread> thread;
  {
    MutexLock lock(FThreadLock);
    // Only a finished thread is joined here; never this one.
    if (FConvertThread && FConvertThread->Id() != CurrentThreadId()) thread = std::move(FConvertThread);
  }
  thread.reset();
}

void TCustomFFmpeg::StopTask(bool AWaitForStop) {
  if (FStatus.FConverting) {
    Stop(AWaitForStop);
    return;
  }
  if (FStatus.FTerminated) return;
  {
    MutexLock lock(FThreadLock);
    if (!FTermThread) {
      FStatus.FTermEvent.Reset();
      FTermThread = std::make_unique<TDoTerminateThread>(this);
    }
  }
  if (AWaitForStop) WaitServingMainThread(FStatus.FTermEvent);
}

void TCustomFFmpeg::Pause() {
  if (FControl.FSuspended != 0 || FControl.FStep != 0) return;
  FControl.FSuspended = 1;
  FControl.FPauseTime = ff::av_gettime_relative();
  FStatus.FSuspender.ClearSteps();
  FStatus.FSuspender.Reset();
  PausePreviewPlayer();
}

void TCustomFFmpeg::Resume() {
  if (FControl.FSuspended != 1 && FControl.FStep != 1) return;
  // A step whose frame is still coming has not stood still yet: its last
  // pause was counted when it was stepped.
  const bool stood_still = !FStatus.FSuspender.IsSet();
  FControl.FSuspended = 0;
  FControl.FStep = 0;
  if (stood_still) FControl.FTotalPauseTime += ff::av_gettime_relative() - FControl.FPauseTime;
  FStatus.FSuspender.ClearSteps();
  FStatus.FSuspender.Set();
  ResumePreviewPlayer();
}

void TCustomFFmpeg::Step() {
  if (FControl.FStep < 0) return;
  if ((FControl.FSuspended == 1 || FControl.FStep == 1) && !FStatus.FSuspender.IsSet()) {
    FControl.FTotalPauseTime += ff::av_gettime_relative() - FControl.FPauseTime;
  }
  FControl.FSuspended = 0;
  FControl.FStep = 1;
  FStatus.FSuspender.GrantStep();
  ResumePreviewPlayer();
}

void TCustomFFmpeg::StepFrameEncoded() {
  if (FControl.FStep != 1 || FControl.FBroken) return;
  FControl.FPauseTime = ff::av_gettime_relative();
  if (FStatus.FSuspender.FrameDone()) PausePreviewPlayer();
}

void TCustomFFmpeg::SetRateEmulation(int AValue) {
  // The inputs' timestamps belong to the conversion thread.
  if (FStatus.FConverting && FStatus.FThreadID != CurrentThreadId()) {
    FRateEmuRequest = AValue;
    return;
  }
  ApplyRateEmulation(AValue);
}

void TCustomFFmpeg::ServeRateEmulationRequest() {
  const int request = FRateEmuRequest.exchange(kNoRateRequest);
  if (request != kNoRateRequest) ApplyRateEmulation(request);
}

void TCustomFFmpeg::ApplyRateEmulation(int AValue) {
  if (FControl.Frate_emu == AValue) return;
  const auto dts_us = [this](const TInputFile& f, int k) {
    const std::int64_t dts = FRec.Finput_streams[static_cast<size_t>(f.ist_index + k)]->dts;
    return dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale(dts, 1000000, AV_TIME_BASE);
  };
  if (AValue == 0) {
    for (const auto& f : FRec.Finput_files) {
      for (int k = 0; k < f->nb_streams; ++k) {
        const std::int64_t pts = dts_us(*f, k);
        if (pts == AV_NOPTS_VALUE) continue;
        f->last_pts = pts;
        break;
      }
    }
  } else {
    bool found = false;
    for (const auto& f : FRec.Finput_files) {
      for (int k = 0; k < f->nb_streams && !found; ++k) {
        const std::int64_t pts = dts_us(*f, k);
        if (pts == AV_NOPTS_VALUE) continue;
        FControl.FTotalPauseTime -= f->last_pts == AV_NOPTS_VALUE ? pts : pts - f->last_pts;
        found = true;
      }
      if (found) break;
    }
  }
  FControl.Frate_emu = AValue;
  for (const auto& f : FRec.Finput_files) f->rate_emu = AValue;
}

}  // namespace steadify
