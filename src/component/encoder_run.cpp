// The encoder's run side: scheduling the tasks, pause/step/stop, the end of
// each task and of the run, and the event dispatchers the engine calls.
#include <exception>

#include "component/encoder.h"
#include "component/task.h"
#include "runtime/logger.h"
#include "runtime/main_thread.h"

namespace steadify {

void TCustomEncoder::Start(int AThreadCount) {
  CheckWorking("StartTask");
  const bool thread_mode = AThreadCount > 0;
  {
    CriticalSectionLock lock(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = TasksCount();
    FTerminated = false;
    FThreadMode = thread_mode;
    FWorking = true;
    FPaused = false;
    FStepped = false;
    FFFmpegList.ForEach([](TFFmpeg& task) { task.FRunDone = false; });
  }
  if (thread_mode) {
    // Held while starting, so a task that ends at once waits with its
    // bookkeeping until the first tasks are started.
    CriticalSectionLock lock(FTerminateLock);
    while (FPendingTasks > 0 && StartNextTask() && --AThreadCount > 0) {
    }
    CheckRunEnded();  // an empty list, or only released slots
    return;
  }
  bool ended = false;
  while (FPendingTasks > 0) {
    StartNextTask();
    ended = DeliverLocal() || ended;
  }
  {
    CriticalSectionLock lock(FTerminateLock);
    CheckRunEnded();
  }
  // Tasks stopped before they ran may report from other threads; the run
  // ends here once its final event is delivered.
  while (!(ended = DeliverLocal() || ended)) {
    MainThread().ServeUntil([this] {
      CriticalSectionLock lock(FTerminateLock);
      return !FLocalTerminates.empty();
    });
  }
}

bool TCustomEncoder::StartNextTask() {
  TFFmpeg* task = nullptr;
  std::uint64_t stops = 0;
  {
    CriticalSectionLock lock(FTerminateLock);
    stops = FStopRequests;
    for (;;) {
      int pending = FPendingTasks;
      while (pending > 0 && !FPendingTasks.compare_exchange_weak(pending, pending - 1)) {
      }
      if (pending <= 0 || FCurrentTask >= TasksCount()) return false;
      const int index = FCurrentTask++;
      task = FFFmpegList.Items(index);
      if (task == nullptr) {
        ++FCompleteTasks;  // a released slot counts as done
        continue;
      }
      if (auto on_start = OnStart.Get()) (*on_start)(this, index);
      break;
    }
  }
  // Thread-less, this runs the whole conversion: outside the lock, which
  // other threads' terminations need meanwhile. A Stop since the pick
  // reports this task without running it.
  if (FStopRequests != stops) return true;
  task->StartConvert(FThreadMode, FThreadPriority);
  return true;
}

void TCustomEncoder::CheckRunEnded() {
  if (FTerminated || !FWorking || FPendingTasks > 0) return;
  const bool open_slot = FFFmpegList.Any([](const TFFmpeg& task) { return !task.FRunDone; });
  if (open_slot) return;
  FTerminated = true;
  QueueTerminate(TTerminateInfo{-1, true, false, {}}, 0);
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg* Sender) {
  CriticalSectionLock lock(FTerminateLock);
  if (Sender == nullptr) {
    if (!FTerminated) {
      FTerminated = true;
      QueueTerminate(TTerminateInfo{-1, true, false, {}}, 0);
    }
    return;
  }
  auto* task = dynamic_cast<TFFmpeg*>(Sender);
  if (task == nullptr || task->FRunDone) return;  // one report per task and run
  task->FRunDone = true;
  const TTerminateInfo info{FFFmpegList.IndexOf(task), task->Finished(), task->FatalException(),
                            task->FatalMessage()};
  ++FCompleteTasks;
  if (FPendingTasks > 0 && FThreadMode) StartNextTask();
  // The bookkeeping is done before anything is delivered: the last task's
  // handler already sees Terminated and may clear the list.
  const bool was_terminated = FTerminated;
  const bool ends_run =
      !was_terminated && FWorking && FPendingTasks == 0 &&
      !FFFmpegList.Any([](const TFFmpeg& t) { return !t.FRunDone; });
  if (ends_run) FTerminated = true;
  // A task freed during its run (the list cleared, the component going
  // away) has no index left to report.
  if (info.TaskIndex >= 0) QueueTerminate(info, task->Serial());
  if (ends_run) QueueTerminate(TTerminateInfo{-1, true, false, {}}, 0);
}

void TCustomEncoder::QueueTerminate(const TTerminateInfo& info, std::uint64_t serial) {
  if (FWorking && !FThreadMode) {
    FLocalTerminates.push_back({info, serial});
  } else {
    FDelivery.Push({info, serial});
  }
}

bool TCustomEncoder::DeliverLocal() {
  bool final_delivered = false;
  for (;;) {
    TerminateDelivery::Item item;
    {
      CriticalSectionLock lock(FTerminateLock);
      if (FLocalTerminates.empty()) break;
      item = std::move(FLocalTerminates.front());
      FLocalTerminates.pop_front();
    }
    DeliverTerminate(item, false);
    if (item.info.TaskIndex < 0) final_delivered = true;
  }
  return final_delivered;
}

void TCustomEncoder::DeliverTerminate(const TerminateDelivery::Item& item, bool via_main) {
  try {
    if (auto handler = OnTerminate.Get()) {
      if (via_main) {
        SyncCall([&] { (*handler)(this, item.info); });
      } else {
        (*handler)(this, item.info);
      }
    }
    if (item.info.TaskIndex >= 0 && FAutoReleaseTask) FFFmpegList.Release(item.info.TaskIndex, item.serial);
  } catch (const std::exception& e) {
    FFLogger().Log(this, llError, e.what());
  }
}

void TCustomEncoder::Pause() {
  if (FWorking && !FPaused && !FStepped) {
    FFFmpegList.PauseAll();
    FPaused = true;
  }
}

void TCustomEncoder::Resume() {
  if (FWorking && (FPaused || FStepped)) {
    FFFmpegList.ResumeAll();
    FPaused = false;
    FStepped = false;
  }
}

void TCustomEncoder::Step() {
  if (FWorking) {
    FFFmpegList.StepAll();
    FPaused = false;
    FStepped = true;
  }
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  {
    // A task is either started before this (StopAll then stops it) or
    // never: starting holds the lock from the pick to StartConvert.
    CriticalSectionLock lock(FTerminateLock);
    FPendingTasks = 0;
    ++FStopRequests;
  }
  if (FWorking) FFFmpegList.StopAll(AWaitForStop);
}

void TCustomEncoder::WaitForTerminateEvents() {
  // The run's end queues its final event together with the last task's, so
  // once it is marked ended the queue holds all that is left to deliver.
  MainThread().ServeUntil([this] { return !FWorking || FTerminated; });
  FDelivery.WaitIdle();
}

void TCustomEncoder::Trigger(const std::function<void()>& fn) const {
  if (FTriggerEventInMainThread) {
    SyncCall(fn);
  } else {
    fn();
  }
}

void TCustomEncoder::DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, std::int64_t ACurrentSize, std::int64_t ACurrentDuration,
                                std::int64_t ATotalDuration) {
  const auto handler = OnProgress.Get();
  if (!handler) return;
  CriticalSectionLock lock(FProgressLock);
  FProgressInfo = TProgressInfo{FFFmpegList.IndexOf(Sender), AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate,
                                ACurrentSize, ACurrentDuration, ATotalDuration};
  TProgressInfo* const info = &FProgressInfo;  // the lock stays held meanwhile
  Trigger([&] { (*handler)(this, info); });
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS) {
  const auto handler = OnPreviewBitmap.Get();
  if (!handler) return;
  CriticalSectionLock lock(FPreviewLock);
  FPreviewInfo = TPreviewInfo{FFFmpegList.IndexOf(Sender), &ABitmap, AFrameNumber, APTS};
  const TPreviewInfo* const info = &FPreviewInfo;  // the lock stays held meanwhile
  Trigger([&] { (*handler)(this, *info); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TCustomFFmpegOpt* Sender, AVFormatContext* AFormatContext) {
  const auto handler = OnBeforeFindStreamInfo.Get();
  if (!handler) return;
  CriticalSectionLock lock(FFindStreamLock);
  FSender = Sender;
  FAVFormatContext = AFormatContext;
  TCustomFFmpegOpt* const sender = FSender;  // the lock stays held meanwhile
  AVFormatContext* const context = FAVFormatContext;
  Trigger([&] { (*handler)(sender, context); });
}

void TCustomEncoder::FireVideoHook(const THandler<TEncVideoHookEvent>& slot, TCustomFFmpeg* Sender,
                                   TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS, bool& AUpdate,
                                   bool& AStopHook) {
  const auto handler = slot.Get();
  if (!handler) return;
  CriticalSectionLock lock(FVideoHookLock);
  FVideoHookInfo = THookInfo{FFFmpegList.IndexOf(Sender), &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  (*handler)(this, &FVideoHookInfo);
  AUpdate = FVideoHookInfo.Update;
  AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
  FireVideoHook(OnVideoInputHook, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber,
                                       std::int64_t APTS, bool& AUpdate, bool& AStopHook) {
  FireVideoHook(OnVideoOutputHook, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::FireFrameHook(const THandler<TEncFrameHookEvent>& slot, TCustomFFmpeg* Sender,
                                   THookPicture* APicture, AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                                   int AHeight, std::int64_t APTS) {
  const auto handler = slot.Get();
  if (!handler) return;
  CriticalSectionLock lock(FFrameHookLock);
  FFrameHookInfo =
      TFrameHookInfo{FFFmpegList.IndexOf(Sender), AFrameNumber, APicture, APixFmt, AWidth, AHeight, APTS};
  (*handler)(this, &FFrameHookInfo);
}

void TCustomEncoder::DoInputFrameHook(TCustomFFmpeg* Sender, THookPicture* APicture, AVPixelFormat APixFmt,
                                      int AFrameNumber, int AWidth, int AHeight, std::int64_t APTS) {
  FireFrameHook(OnFrameInputHook, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(TCustomFFmpeg* Sender, THookPicture* APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, std::int64_t APTS) {
  FireFrameHook(OnFrameOutputHook, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::FireAudioHook(const THandler<TEncAudioHookEvent>& slot, TCustomFFmpeg* Sender,
                                   std::int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate, int AChannels,
                                   AVSampleFormat ASampleFormat) {
  const auto handler = slot.Get();
  if (!handler) return;
  CriticalSectionLock lock(FAudioHookLock);
  (*handler)(this, FFFmpegList.IndexOf(Sender), APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoInputAudioHook(TCustomFFmpeg* Sender, std::int64_t APTS, AVFrame* AFrame, int ASize,
                                      int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
  FireAudioHook(OnAudioInputHook, Sender, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoOutputAudioHook(TCustomFFmpeg* Sender, std::int64_t APTS, AVFrame* AFrame, int ASize,
                                       int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
  FireAudioHook(OnAudioOutputHook, Sender, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

}  // namespace steadify
