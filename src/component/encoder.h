// The encoder component: a list of transcoding tasks, each one engine with
// its inputs and outputs, run up to N at a time with start, progress and
// termination events (on the main thread by default).
//
// Threads: create, set up (AddTask, AddInput, SetOutput, list changes,
// library methods) and destroy the component on the application's thread
// (the main thread). Start, Pause, Resume, Step, Stop and the property
// setters may be called while a run goes on; the setters then write into the
// running tasks. The engine calls the Do... dispatchers on the thread that
// runs a conversion.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "component/encoder_records.h"
#include "component/handler.h"
#include "component/stream_info.h"
#include "component/task_list.h"
#include "component/terminate_delivery.h"
#include "runtime/base_component.h"
#include "runtime/sync.h"
#include "runtime/thread_util.h"

namespace steadify {

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  // Removes every handler, frees the tasks (each stops and waits for its
  // run), delivers what is still queued, then the rest.
  ~TCustomEncoder() override;

  std::string ClassName() const override { return "TCustomEncoder"; }

  // --- Set-up. Results: >= 0 an index, negative a failure with the text in
  // LastErrMsg. Misuse throws std::logic_error: "FFmpeg libraries not
  // loaded." (AddTask), "Cannot %s while working." (a run was started and
  // ClearTasks not called since). A task index outside the list throws
  // std::out_of_range "List index out of bounds (%d)".

  // A new task with one input; the task's index. A nil record reads back as
  // defaults; a record with an empty FileName gets AFileName (in the
  // caller's record and in the copy the task keeps).
  int AddTask(const std::string& AFileName, TInputOptions* AOptions);
  int AddTask(const std::string& AFileName, const std::string& AOptions = "", const std::string& APresets = "");
  // A further input of a task; the input's index within the task. A
  // released task gives -1 and "The task #%d had been released.".
  int AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions);
  int AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions = "",
               const std::string& APresets = "");
  // An output of a task; the output's index within the task. The record's
  // hook switches connect the matching hook events for the whole task.
  int SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions);
  // The string form switches a hook on exactly when its option (any case,
  // as a whole word) is in AOptions.
  int SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions = "",
                const std::string& APresets = "");
  // Prepares a task's conversion ahead of Start (no working check); false
  // for a released task or when the preparation failed (the task's
  // LastErrMsg() says why).
  bool InitTask(int ATaskIndex);
  // Commands to the task's configured filter graphs (InitTask first).
  bool SendFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd, const std::string& arg,
                         int flags);
  bool QueueFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd,
                          const std::string& arg, int flags, double pts);

  // --- The list. ClearTasks throws "Cannot ClearTasks while working." while
  // a run has not ended; it may be called from a handler of the run's last
  // terminate events.
  void ClearTasks();
  void RemoveTask(int ATaskIndex);
  void Exchange(int ATaskIndex1, int ATaskIndex2);
  int GetTaskIndex(const TFFmpeg* AFFmpeg) const;

  // --- Running. Start(0) (or less) runs every task in list order on the
  // calling thread and returns after the run with all its events
  // delivered; Start(n) starts up to n tasks on conversion threads and
  // returns at once, each task that ends starting the next one. Every run
  // ends with one OnTerminate per task and a final one (TaskIndex -1), also
  // for an empty list; released slots count as done.
  void Start(int AThreadCount);
  void Pause();
  void Resume();
  void Step();
  // Nothing new starts; running tasks stop (with AWaitForStop: waited for,
  // serving the main thread meanwhile), pending ones report their end
  // without running.
  void Stop(bool AWaitForStop);
  // Main thread, outside the encoder's handlers: until the run (if one was
  // started) has ended and every terminate event queued for it has been
  // delivered, serving the main-thread queue meanwhile. After it, no
  // terminate event of that run is on its way to a handler. Stop the run
  // first unless it is meant to run to its end.
  void WaitForTerminateEvents();

  // --- Libraries (the process-wide loader). LoadAVLib takes non-system
  // libraries from APath when they are there, else from the system; false
  // with LastErrMsg on failure. The optional hardware library does not
  // apply on this system: nothing is loaded or reported for it.
  bool LoadAVLib(const std::string& APath);
  bool AVLibLoaded() const;
  // Unloads the FFmpeg libraries for every component of the process.
  void UnloadAVLib();

  // --- Queries; every index outside the list or a task's files gives
  // nullptr, -1 or defaults, except FFmpegs, which throws like the list.
  int TasksCount() const { return FFFmpegList.Count(); }
  TFFmpeg* FFmpegs(int Index) const { return FFFmpegList.Items(Index); }
  int InputCount(int TaskIndex) const;
  AVFormatContext* InputFiles(int TaskIndex, int FileIndex) const;
  AVFormatContext* OutputFiles(int TaskIndex, int FileIndex) const;
  TInputOptions InputOptions(int TaskIndex, int FileIndex) const;
  TOutputOptions OutputOptions(int TaskIndex, int FileIndex) const;
  TFFDecoder* Decoders(int TaskIndex, int FileIndex) const;
  TFFDecoder& Decoder() { return FDecoder; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }

  // --- Run flags (any thread).
  bool Working() const { return FWorking; }
  bool Paused() const { return FPaused; }
  bool Stepped() const { return FStepped; }
  bool Terminated() const { return FTerminated; }

  // --- Properties. Setters push into every task, running ones included.
  bool AutoReleaseTask() const { return FAutoReleaseTask; }
  void SetAutoReleaseTask(bool value) { FAutoReleaseTask = value; }
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool value) { FHaltOnInvalidOption = value; }
  // Whether some task reads its inputs in real time / switch all of them.
  bool FrameRateEmulation() const;
  void SetFrameRateEmulation(bool value);
  void* UserData() const { return FData; }
  void SetUserData(void* value) { FData = value; }
  bool PreviewAudio() const { return FPreviewAudio; }
  void SetPreviewAudio(bool value);
  bool PreviewVideo() const { return FPreviewVideo; }
  void SetPreviewVideo(bool value);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool value);
  // Milliseconds; 10 or less is stored as 10.
  int PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int value);
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int value);
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority value) { FThreadPriority = value; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }
  void SetReadTimeout(int value) override;
  void SetWriteTimeout(int value) override;

  // --- Events. Hooks run on the conversion thread (handlers must be
  // thread-safe); OnStart on the thread that starts the task (in thread
  // mode the conversion thread of the task that just ended, for every task
  // after the first ones), holding the run's bookkeeping lock: it must not
  // wait for the main thread. The others run on the main thread while
  // TriggerEventInMainThread, else where they arise.
  THandler<TEncAudioHookEvent> OnAudioInputHook;
  THandler<TEncAudioHookEvent> OnAudioOutputHook;
  THandler<TBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
  THandler<TEncVideoHookEvent> OnVideoInputHook;
  THandler<TEncVideoHookEvent> OnVideoOutputHook;
  THandler<TEncPreviewBitmapEvent> OnPreviewBitmap;
  THandler<TEncProgressEvent> OnProgress;
  THandler<TStartEvent> OnStart;
  THandler<TTerminateEvent> OnTerminate;
  THandler<TEncFrameHookEvent> OnFrameInputHook;
  THandler<TEncFrameHookEvent> OnFrameOutputHook;

  // --- Dispatchers the engine calls (Sender: the task).
  void DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS,
                        bool& AUpdate, bool& AStopHook);
  void DoOutputVideoHook(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS,
                         bool& AUpdate, bool& AStopHook);
  void DoInputFrameHook(TCustomFFmpeg* Sender, THookPicture* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                        int AWidth, int AHeight, std::int64_t APTS);
  void DoOutputFrameHook(TCustomFFmpeg* Sender, THookPicture* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                         int AWidth, int AHeight, std::int64_t APTS);
  void DoInputAudioHook(TCustomFFmpeg* Sender, std::int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate,
                        int AChannels, AVSampleFormat ASampleFormat);
  void DoOutputAudioHook(TCustomFFmpeg* Sender, std::int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate,
                         int AChannels, AVSampleFormat ASampleFormat);
  void DoPreviewBitmap(TCustomFFmpeg* Sender, TBitmap& ABitmap, int AFrameNumber, std::int64_t APTS);
  void DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                  float ABitRate, std::int64_t ACurrentSize, std::int64_t ACurrentDuration,
                  std::int64_t ATotalDuration);
  void DoBeforeFindStreamInfo(TCustomFFmpegOpt* Sender, AVFormatContext* AFormatContext);
  // The end of a task's run (nullptr: end the run). Bookkeeping first, then
  // the delivery, so the last task's handler already sees Terminated.
  void DoTerminate(TCustomFFmpeg* Sender);

  // "Cannot %s while working." with AName when Working.
  void CheckWorking(const char* AName) const;

 private:
  // The task at ATaskIndex (throws outside the list); nullptr with -1 and
  // LastErrMsg when it was released.
  TFFmpeg* LiveTask(int ATaskIndex);
  // Copies the component's settings into a task's engine before a parse.
  void PrepareEngine(TFFmpeg& task);
  // Parses and opens one input of task into slot `index`; the open result.
  int OpenTaskInput(TFFmpeg& task, const std::string& AFileName, TInputOptions* AOptions);
  void PushPostHooks(TFFmpeg& task);
  // Fires OnStart and starts the next pending task (released slots are
  // skipped and counted as done). Bookkeeping under FTerminateLock; false
  // when nothing was left to start.
  bool StartNextTask();
  // Marks the run ended and queues its final event once every slot is done.
  void CheckRunEnded() REQUIRES(FTerminateLock);
  // Hands a terminate event to the application (thread-less: kept for the
  // thread running Start).
  void QueueTerminate(const TTerminateInfo& info, std::uint64_t serial) REQUIRES(FTerminateLock);
  // Delivers the events a thread-less run queued (thread running Start).
  // Whether the run's final event was among them.
  bool DeliverLocal();
  // Calls OnTerminate (through the main thread with via_main), then frees
  // the task with AutoReleaseTask. Exceptions of the handler are logged.
  void DeliverTerminate(const TerminateDelivery::Item& item, bool via_main);
  void FireVideoHook(const THandler<TEncVideoHookEvent>& handler, TCustomFFmpeg* Sender, TBitmap& ABitmap,
                     int AFrameNumber, std::int64_t APTS, bool& AUpdate, bool& AStopHook);
  void FireFrameHook(const THandler<TEncFrameHookEvent>& handler, TCustomFFmpeg* Sender, THookPicture* APicture,
                     AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight, std::int64_t APTS);
  void FireAudioHook(const THandler<TEncAudioHookEvent>& handler, TCustomFFmpeg* Sender, std::int64_t APTS,
                     AVFrame* AFrame, int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat);
  // Runs fn on the main thread when TriggerEventInMainThread, else here.
  void Trigger(const std::function<void()>& fn) const;

  // The one writer of FLastErrMsg.
  void SetLastErrMsg(std::string text) { FLastErrMsg = std::move(text); }

  std::string FLastErrMsg;  // set-up thread, written only through SetLastErrMsg
  void* FData = nullptr;
  std::atomic<bool> FAutoReleaseTask{false};
  bool FHaltOnInvalidOption = true;
  std::atomic<bool> FPreviewAudio{false};
  std::atomic<bool> FPreviewVideo{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int> FPreviewInterval{100};
  std::atomic<int> FProgressInterval{500};
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};
  std::atomic<bool> FTriggerEventInMainThread{true};

  // One buffer per event kind, written and read only under its lock. The
  // audio hook has no buffer: its lock only serialises the handler calls.
  CriticalSection FAudioHookLock;
  CriticalSection FPreviewLock;
  CriticalSection FProgressLock;
  CriticalSection FVideoHookLock;
  CriticalSection FFrameHookLock;
  CriticalSection FFindStreamLock;
  TCustomFFmpegOpt* FSender GUARDED_BY(FFindStreamLock) = nullptr;
  AVFormatContext* FAVFormatContext GUARDED_BY(FFindStreamLock) = nullptr;
  TProgressInfo FProgressInfo GUARDED_BY(FProgressLock);
  TPreviewInfo FPreviewInfo GUARDED_BY(FPreviewLock);
  THookInfo FVideoHookInfo GUARDED_BY(FVideoHookLock);
  TFrameHookInfo FFrameHookInfo GUARDED_BY(FFrameHookLock);
  // The run's bookkeeping (counters, the start of tasks, the end of the
  // run). Never held while waiting for the main thread.
  CriticalSection FTerminateLock;

  TFFDecoder FDecoder;
  TFFmpegList FFFmpegList;

  // Protected by FTerminateLock (atomics where read without it, which need
  // no annotation; so does each task's FRunDone, which the annotation cannot
  // name from the task):
  int FCompleteTasks GUARDED_BY(FTerminateLock) = 0;
  int FCurrentTask GUARDED_BY(FTerminateLock) = -1;
  std::atomic<int> FPendingTasks{0};
  std::atomic<std::uint64_t> FStopRequests{0};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FThreadMode{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStepped{false};
  std::deque<TerminateDelivery::Item> FLocalTerminates GUARDED_BY(FTerminateLock);

  // Last: it is ended before anything it delivers from goes away.
  TerminateDelivery FDelivery;
};

// The component an application places: everything of TCustomEncoder.
class TFFEncoder : public TCustomEncoder {
 public:
  std::string ClassName() const override { return "TFFEncoder"; }
};

}  // namespace steadify
