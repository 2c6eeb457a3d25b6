// The encoder's set-up side: tasks, their inputs and outputs, the list,
// queries, properties and the libraries.
#include <stdexcept>

#include "component/encoder.h"
#include "component/hook_options.h"
#include "component/task.h"
#include "engine/options/options_context.h"
#include "options/diag.h"
#include "runtime/loader.h"
#include "runtime/logger.h"

namespace steadify {

namespace {

// Parses and opens one file of task with a fresh option record, released in
// every case; the opener's result.
template <class Opener>
int OpenWithOptionsContext(TFFmpeg& task, Opener open) {
  TOptionsContext o;
  task.InitOptionsContext(o);
  try {
    const int ret = open(o);
    task.FreeOptionsContext(o);
    return ret;
  } catch (...) {
    // This release only lets the exception pass on to AddTask, AddInput or SetOutput, which catch
    // std::exception, keep its text as the last error and return -1.
    task.FreeOptionsContext(o);
    throw;
  }
}

// A default record of the string forms.
template <class Record>
Record FileRecord(const std::string& file_name, const std::string& options, const std::string& presets) {
  Record record;  // the defaults of InitInputOptions / InitOutputOptions
  record.FileName = file_name;
  record.Options = options;
  record.Presets = presets;
  return record;
}

int ClampInterval(int ms) { return ms <= 10 ? 10 : ms; }

}  // namespace

TCustomEncoder::TCustomEncoder()
    : FDelivery([this](const TerminateDelivery::Item& item) { DeliverTerminate(item, FTriggerEventInMainThread); }) {}

// Shuts down in a fixed order. The event slots are emptied first, so events raised while the tasks
// are being cleared find no application handler. The wait comes last because the delivery callback
// uses this object and has to be over before the members are destroyed.
TCustomEncoder::~TCustomEncoder() {
  OnAudioInputHook.Set(nullptr);
  OnAudioOutputHook.Set(nullptr);
  OnBeforeFindStreamInfo.Set(nullptr);
  OnVideoInputHook.Set(nullptr);
  OnVideoOutputHook.Set(nullptr);
  OnPreviewBitmap.Set(nullptr);
  OnProgress.Set(nullptr);
  OnStart.Set(nullptr);
  OnTerminate.Set(nullptr);
  OnFrameInputHook.Set(nullptr);
  OnFrameOutputHook.Set(nullptr);
  FFFmpegList.Clear();
  FDelivery.WaitIdle();
}

// Throws instead of returning an error code, and callers run it outside any try block, so the
// application gets the std::logic_error itself, for example "Cannot AddInput while working."
void TCustomEncoder::CheckWorking(const char* AName) const {
  if (FWorking) throw std::logic_error(FormatText("Cannot %s while working.", AName));
}

// A list entry may be null after its task was released; that leaves an error text here, and the
// caller returns -1.
TFFmpeg* TCustomEncoder::LiveTask(int ATaskIndex) {
  TFFmpeg* task = FFFmpegList.Items(ATaskIndex);
  if (task == nullptr) SetLastErrMsg(FormatText("The task #%d had been released.", ATaskIndex));
  return task;
}

// Runs before each input or output is opened, so the task gets the encoder's present timeouts.
// Clearing the old error first means that a LastError read after a failed open belongs to that
// open.
void TCustomEncoder::PrepareEngine(TFFmpeg& task) {
  task.ClearLastError();
  task.SetHaltOnInvalidOption(FHaltOnInvalidOption);
  task.ApplySettings({.ReadTimeout = ReadTimeout(), .WriteTimeout = WriteTimeout()});
}

// Stores the option record, then opens the file. The number of inputs before the open is the new
// file's slot: with two inputs present the record goes to slot 2. The result is negative for
// failure, otherwise the index used to fetch the decoder.
int TCustomEncoder::OpenTaskInput(TFFmpeg& task, const std::string& AFileName, TInputOptions* AOptions) {
  const int index = task.Fnb_input_files();
  std::string options;
  std::string presets;
  if (AOptions != nullptr) {
    // Writes into the caller's record before the copy is taken, so both hold the name. A FileName
    // already set is kept, but the file opened below is AFileName either way.
    if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
    task.InputOptions(index) = *AOptions;
    options = AOptions->Options;
    presets = AOptions->Presets;
  } else {
    task.InputOptions(index) = TInputOptions{};
  }
  const int ret = OpenWithOptionsContext(
      task, [&](TOptionsContext& o) { return task.OpenInputFile(o, options, AFileName, presets); });
  if (ret >= 0) (void)task.Decoders(ret);  // attaches the stream information now
  return ret;
}

// Builds a task around its first input and returns its index in the list. Until the last step the
// task belongs to the local pointer, so a failed open or an exception destroys it and the list
// stays as it was. Missing libraries and a running encoder throw; later failures return a negative
// value.
int TCustomEncoder::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  if (!AVLibLoaded()) throw std::logic_error("FFmpeg libraries not loaded.");
  CheckWorking("AddTask");
  auto task = std::make_unique<TFFmpeg>();
  try {
    // Milliseconds become microseconds. The cast comes before the multiplication because an int
    // product would overflow above 2,147,483 ms; 3,000,000 ms gives 3,000,000,000.
    task->ApplySettings({.ReportInterval = static_cast<std::int64_t>(FProgressInterval) * 1000,
                         .PreviewInterval = static_cast<std::int64_t>(FPreviewInterval) * 1000,
                         .PreviewAudio = FPreviewAudio.load()});
    // Has to be in place before OpenTaskInput, because stream information is searched for during
    // that open.
    task->SetOnBeforeFindStreamInfo(
        [this](TCustomFFmpegOpt* sender, AVFormatContext* ic) { DoBeforeFindStreamInfo(sender, ic); });
    task->SetOnPreviewBitmap([this](TCustomFFmpeg* sender, TBitmap& bitmap, int frame, std::int64_t pts) {
      DoPreviewBitmap(sender, bitmap, frame, pts);
    });
    task->SetParent(this);
    // SetPreviewVideo and SetPreviewBitmap reach only tasks already in the list, so a new one gets
    // the current flags here.
    PushPostHooks(*task);
    PrepareEngine(*task);
    const int ret = OpenTaskInput(*task, AFileName, AOptions);
    if (ret < 0) {
      SetLastErrMsg(task->LastError());
      return ret;
    }
    // Progress and termination are connected only once the input is open, so a task dropped by the
    // return above reports neither to the encoder.
    task->SetOnProgress([this](TCustomFFmpeg* sender, int file, int frame, int fps, float q, float bitrate,
                               std::int64_t size, std::int64_t duration, std::int64_t total) {
      DoProgress(sender, file, frame, fps, q, bitrate, size, duration, total);
    });
    task->SetOnTerminate([this](TCustomFFmpeg* sender) { DoTerminate(sender); });
    return FFFmpegList.Add(std::move(task));
  } catch (const std::exception& e) {
    SetLastErrMsg(e.what());
    return -1;
  }
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
  TInputOptions options = FileRecord<TInputOptions>(AFileName, AOptions, APresets);
  return AddTask(AFileName, &options);
}

// Adds one more input to an existing task. Unlike in AddTask, a failed open leaves the task itself
// in the list.
int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
  CheckWorking("AddInput");
  TFFmpeg* task = LiveTask(ATaskIndex);
  if (task == nullptr) return -1;
  const int index = task->Fnb_input_files();
  try {
    PrepareEngine(*task);
    const int ret = OpenTaskInput(*task, AFileName, AOptions);
    if (ret < 0) {
      task->InputOptions(index) = TInputOptions{};
      SetLastErrMsg(task->LastError());
    }
    return ret;
  } catch (const std::exception& e) {
    SetLastErrMsg(e.what());
    return -1;
  }
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                             const std::string& APresets) {
  TInputOptions options = FileRecord<TInputOptions>(AFileName, AOptions, APresets);
  return AddInput(ATaskIndex, AFileName, &options);
}

// The slot is the number of outputs so far, 0 for the first and 1 for the second, so a further
// call adds an output instead of replacing one. A negative result puts the slot back to defaults.
int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  CheckWorking("SetOutput");
  TFFmpeg* task = LiveTask(ATaskIndex);
  if (task == nullptr) return -1;
  const int index = task->Fnb_output_files();
  try {
    PrepareEngine(*task);
    std::string options;
    std::string presets;
    if (AOptions != nullptr) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      task->OutputOptions(index) = *AOptions;
      // A callback is installed only for a switch that is on. It belongs to the task and not to
      // one output: a later output with the switch off leaves it installed.
      if (AOptions->AudioInputHook) {
        task->SetOnInputAudioHook([this](TCustomFFmpeg* s, std::int64_t pts, AVFrame* f, int size, int rate,
                                         int channels, AVSampleFormat fmt) {
          DoInputAudioHook(s, pts, f, size, rate, channels, fmt);
        });
      }
      if (AOptions->AudioOutputHook) {
        task->SetOnOutputAudioHook([this](TCustomFFmpeg* s, std::int64_t pts, AVFrame* f, int size, int rate,
                                          int channels, AVSampleFormat fmt) {
          DoOutputAudioHook(s, pts, f, size, rate, channels, fmt);
        });
      }
      if (AOptions->VideoInputHook) {
        task->SetOnInputVideoHook([this](TCustomFFmpeg* s, TBitmap& b, int n, std::int64_t pts, bool& u,
                                         bool& stop) { DoInputVideoHook(s, b, n, pts, u, stop); });
      }
      if (AOptions->VideoOutputHook) {
        task->SetOnOutputVideoHook([this](TCustomFFmpeg* s, TBitmap& b, int n, std::int64_t pts, bool& u,
                                          bool& stop) { DoOutputVideoHook(s, b, n, pts, u, stop); });
      }
      if (AOptions->FrameInputHook) {
        task->SetOnInputFrameHook([this](TCustomFFmpeg* s, THookPicture* p, AVPixelFormat fmt, int n, int w, int h,
                                         std::int64_t pts) { DoInputFrameHook(s, p, fmt, n, w, h, pts); });
      }
      if (AOptions->FrameOutputHook) {
        task->SetOnOutputFrameHook([this](TCustomFFmpeg* s, THookPicture* p, AVPixelFormat fmt, int n, int w, int h,
                                          std::int64_t pts) { DoOutputFrameHook(s, p, fmt, n, w, h, pts); });
      }
      // An invalid layout would leave the converters unusable; the engine's
      // -VideoHookBitsPixel refuses it likewise.
      if (TFormatConverter::ValidBitsPixel(AOptions->VideoHookBitsPixel)) {
        task->SetHookBitsPixel(AOptions->VideoHookBitsPixel);
      }
      options = AOptions->Options;
      presets = AOptions->Presets;
    } else {
      task->OutputOptions(index) = TOutputOptions{};
    }
    // The engine matches hook options by exact case, so -videoinputhook has to become
    // -VideoInputHook before parsing. The stored record keeps the text as the caller wrote it.
    const std::string normalized = NormalizeHookOptions(options);
    const int ret = OpenWithOptionsContext(
        *task, [&](TOptionsContext& o) { return task->OpenOutputFile(o, normalized, AFileName, presets); });
    if (ret < 0) {
      SetLastErrMsg(task->LastError());
      task->OutputOptions(index) = TOutputOptions{};
    }
    return ret;
  } catch (const std::exception& e) {
    SetLastErrMsg(JoinCrLf(task->LastError(), e.what()));
    return -1;
  }
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                              const std::string& APresets) {
  TOutputOptions options = FileRecord<TOutputOptions>(AFileName, AOptions, APresets);
  // The record form installs callbacks by the switches and not by the option text, so they are
  // derived first: "-an -FRAMEINPUTHOOK" turns on FrameInputHook alone.
  HookSwitchesFromOptions(AOptions, options);
  return SetOutput(ATaskIndex, AFileName, &options);
}

// False for a null entry, without an error text. Both filter command calls come through here each
// time, so PrepareTranscode has to accept a task that is already prepared.
bool TCustomEncoder::InitTask(int ATaskIndex) {
  TFFmpeg* task = FFFmpegList.Items(ATaskIndex);
  return task != nullptr && task->PrepareTranscode();
}

bool TCustomEncoder::SendFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd,
                                       const std::string& arg, int flags) {
  if (!InitTask(ATaskIndex)) return false;
  return FFFmpegList.Items(ATaskIndex)->SendFilterCommand(target, cmd, arg, flags);
}

bool TCustomEncoder::QueueFilterCommand(int ATaskIndex, const std::string& target, const std::string& cmd,
                                        const std::string& arg, int flags, double pts) {
  if (!InitTask(ATaskIndex)) return false;
  return FFFmpegList.Items(ATaskIndex)->QueueFilterCommand(target, cmd, arg, flags, pts);
}

void TCustomEncoder::ClearTasks() {
  // A run that has been terminated may be cleared although FWorking is still set; the flag is
  // reset below.
  if (FWorking && !FTerminated) throw std::logic_error("Cannot ClearTasks while working.");
  // Cleared before FTerminateLock is taken, so nothing that runs while a task is destroyed meets
  // the lock held by this call.
  FFFmpegList.Clear();
  SetLastErrMsg({});
  CriticalSectionLock lock(FTerminateLock);
  FCompleteTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
  FStepped = false;
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckWorking("RemoveTask");
  FFFmpegList.Delete(ATaskIndex);
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

int TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const { return FFFmpegList.IndexOf(AFFmpeg); }

bool TCustomEncoder::LoadAVLib(const std::string& APath) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(APath);
  if (!loader.Load(kFFmpegLibraries)) {
    SetLastErrMsg(loader.LastErrMsg());
    return false;
  }
  // The hardware dispatcher is optional: only a warning when it fails (on
  // this system it does not apply, and its load always succeeds).
  if (!loader.Load(libMFX)) FFLogger().Log(this, llWarning, loader.LastErrMsg());
  return true;
}

// Asks the loader each time instead of remembering what LoadAVLib returned, so after UnloadAVLib
// the next AddTask throws.
bool TCustomEncoder::AVLibLoaded() const { return FFLoader().Loaded(kFFmpegLibraries); }

void TCustomEncoder::UnloadAVLib() { FFLoader().Unload(kFFmpegLibraries); }

namespace {

// A task's file index check for the queries.
bool InRange(int index, int count) { return index >= 0 && index < count; }

// A bad index and a released entry both give null. Unlike LiveTask it writes no error text, so a
// query does not overwrite the reason of an earlier failure. With three tasks, -1 and 3 stop at
// the range check.
TFFmpeg* TaskOrNull(const TFFmpegList& list, int TaskIndex) {
  return InRange(TaskIndex, list.Count()) ? list.Items(TaskIndex) : nullptr;
}

}  // namespace

int TCustomEncoder::InputCount(int TaskIndex) const {
  const TFFmpeg* task = TaskOrNull(FFFmpegList, TaskIndex);
  // -1 tells a missing task from one without inputs.
  return task == nullptr ? -1 : task->InputCount();
}

AVFormatContext* TCustomEncoder::InputFiles(int TaskIndex, int FileIndex) const {
  const TFFmpeg* task = TaskOrNull(FFFmpegList, TaskIndex);
  if (task == nullptr || !InRange(FileIndex, task->Fnb_input_files())) return nullptr;
  // The pointer is borrowed: the task's file record owns the context, so it is valid only as long
  // as that input stays open.
  return task->Records().Finput_files[FileIndex]->ctx.get();
}

AVFormatContext* TCustomEncoder::OutputFiles(int TaskIndex, int FileIndex) const {
  const TFFmpeg* task = TaskOrNull(FFFmpegList, TaskIndex);
  if (task == nullptr || !InRange(FileIndex, task->Fnb_output_files())) return nullptr;
  return task->Records().Foutput_files[FileIndex]->ctx.get();
}

TInputOptions TCustomEncoder::InputOptions(int TaskIndex, int FileIndex) const {
  const TFFmpeg* task = TaskOrNull(FFFmpegList, TaskIndex);
  return task == nullptr ? TInputOptions{} : task->InputOptionsCopy(FileIndex);
}

TOutputOptions TCustomEncoder::OutputOptions(int TaskIndex, int FileIndex) const {
  const TFFmpeg* task = TaskOrNull(FFFmpegList, TaskIndex);
  return task == nullptr ? TOutputOptions{} : task->OutputOptionsCopy(FileIndex);
}

TFFDecoder* TCustomEncoder::Decoders(int TaskIndex, int FileIndex) const {
  TFFmpeg* task = TaskOrNull(FFFmpegList, TaskIndex);
  return task == nullptr ? nullptr : task->Decoders(FileIndex);
}

void TCustomEncoder::PushPostHooks(TFFmpeg& task) {
  // Without the task's hook lock: a preview event of the task may be waiting
  // for this (main) thread while holding it.
  auto hooks = task.PostHooks();
  // Changes one bit and leaves the rest, so hooks switched on elsewhere survive: with 0101 in
  // place, turning off bit 0100 leaves 0001.
  const auto set = [&hooks](TPostHook hook, bool on) {
    const TPostHooks bit = PostHookBit(hook);
    hooks = static_cast<TPostHooks>(on ? (hooks | bit) : (hooks & ~bit));
  };
  set(TPostHook::phPreview, FPreviewVideo);
  set(TPostHook::phBitmap, FPreviewBitmap);
  task.SetPostHooks(hooks);
}

void TCustomEncoder::SetPreviewAudio(bool value) {
  // Stored before the tasks are walked: existing tasks get the value here, later ones read the
  // field in AddTask. The other preview and interval setters keep this order.
  FPreviewAudio = value;
  FFFmpegList.ForEach([value](TFFmpeg& task) { task.ApplySettings({.PreviewAudio = value}); });
}

void TCustomEncoder::SetPreviewVideo(bool value) {
  FPreviewVideo = value;
  FFFmpegList.ForEach([this](TFFmpeg& task) { PushPostHooks(task); });
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
  FPreviewBitmap = value;
  FFFmpegList.ForEach([this](TFFmpeg& task) { PushPostHooks(task); });
}

void TCustomEncoder::SetPreviewInterval(int value) {
  FPreviewInterval = ClampInterval(value);
  // Worked out from the stored field and not from value, so tasks get the clamped interval: 3 is
  // stored as 10 and sent as 10,000 microseconds.
  const std::int64_t us = static_cast<std::int64_t>(FPreviewInterval) * 1000;
  FFFmpegList.ForEach([us](TFFmpeg& task) { task.ApplySettings({.PreviewInterval = us}); });
}

void TCustomEncoder::SetProgressInterval(int value) {
  FProgressInterval = ClampInterval(value);
  const std::int64_t us = static_cast<std::int64_t>(FProgressInterval) * 1000;
  FFFmpegList.ForEach([us](TFFmpeg& task) { task.ApplySettings({.ReportInterval = us}); });
}

void TCustomEncoder::SetReadTimeout(int value) {
  TFFBaseComponent::SetReadTimeout(value);
  FFFmpegList.ForEach([value](TFFmpeg& task) { task.ApplySettings({.ReadTimeout = value}); });
}

void TCustomEncoder::SetWriteTimeout(int value) {
  TFFBaseComponent::SetWriteTimeout(value);
  FFFmpegList.ForEach([value](TFFmpeg& task) { task.ApplySettings({.WriteTimeout = value}); });
}

bool TCustomEncoder::FrameRateEmulation() const {
  // True as soon as one task has it on; false for an empty list.
  return FFFmpegList.Any([](const TFFmpeg& task) { return task.RateEmulation(); });
}

// Nothing is stored in the encoder, so this reaches only the tasks present at the call, not those
// added later.
void TCustomEncoder::SetFrameRateEmulation(bool value) {
  FFFmpegList.ForEach([value](TFFmpeg& task) { task.SetRateEmulation(value ? 1 : 0); });
}

// Replaces the whole record, so no field keeps an earlier value. AOptions must not be null.
void InitInputOptions(TInputOptions* AOptions) { *AOptions = TInputOptions{}; }

void InitOutputOptions(TOutputOptions* AOptions) { *AOptions = TOutputOptions{}; }

}  // namespace steadify
