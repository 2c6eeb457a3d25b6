/*
 * Creates a task's option records and decoders on first use, and keeps the list that owns the
 * tasks. Removal has two steps: the pointer leaves FList under mu_, then Dispose deletes it, or
 * parks it while broadcasts_ is above zero. ForEach raises that count and walks a snapshot, and
 * the last broadcast to end deletes what was parked. A dying task reports back through the
 * callback set in Add, which empties the slot if it still has one.
 */
#include "component/task.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "options/diag.h"
#include "runtime/base_component.h"

namespace steadify {

namespace {

std::uint64_t NextSerial() {
  static std::atomic<std::uint64_t> serial{0};
  // The first serial is 1, so 0 never belongs to a task.
  return ++serial;
}

}  // namespace

TFFmpeg::TFFmpeg() : serial_(NextSerial()) {}

TFFmpeg::~TFFmpeg() {
  NotifyDestroy();
  // The run must be over before its events go: the conversion thread reads them.
  Stop(true);
  ClearEvents();
  // Each decoder was built on a raw pointer to an input's context, so the decoders go while the
  // engine part still exists.
  FDecoders.clear();
}

const LogSender* TFFmpeg::LogOwner() const { return FParent; }

TInputOptions& TFFmpeg::InputOptions(int index) {
  // Growing may move the records: a reference from an earlier call is not to be kept across a call
  // with a larger index. With one record, index 3 makes four.
  if (index >= static_cast<int>(FInputOptions.size())) FInputOptions.resize(index + 1);
  return FInputOptions[index];
}

TOutputOptions& TFFmpeg::OutputOptions(int index) {
  if (index >= static_cast<int>(FOutputOptions.size())) FOutputOptions.resize(index + 1);
  return FOutputOptions[index];
}

TInputOptions TFFmpeg::InputOptionsCopy(int index) const {
  if (index < 0 || index >= static_cast<int>(FInputOptions.size())) return {};
  return FInputOptions[index];
}

TOutputOptions TFFmpeg::OutputOptionsCopy(int index) const {
  if (index < 0 || index >= static_cast<int>(FOutputOptions.size())) return {};
  return FOutputOptions[index];
}

TFFDecoder* TFFmpeg::Decoders(int file_index) {
  if (file_index < 0 || file_index >= Fnb_input_files()) return nullptr;
  // Growing moves only the owning pointers, so decoders handed out earlier keep their addresses.
  if (file_index >= static_cast<int>(FDecoders.size())) FDecoders.resize(file_index + 1);
  auto& decoder = FDecoders[file_index];
  if (!decoder) decoder = std::make_unique<TFFDecoder>(Records().Finput_files[file_index]->ctx.get());
  return decoder.get();
}

TFFmpegList::~TFFmpegList() { Clear(); }

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task) {
  task->SetOnDestroy([this](TCustomFFmpeg* sender) { TaskDestroyed(sender); });
  std::lock_guard<std::recursive_mutex> lock(mu_);
  FList.push_back(task.release());
  return static_cast<int>(FList.size()) - 1;
}

void TFFmpegList::Clear() {
  std::vector<TFFmpeg*> tasks;
  {
    // Only the swap needs the lock. A task's destructor waits for its run, and holding mu_
    // meanwhile would block every other user of the list.
    std::lock_guard<std::recursive_mutex> lock(mu_);
    tasks.swap(FList);
  }
  std::erase(tasks, nullptr);
  Dispose(std::move(tasks));
}

void TFFmpegList::Delete(int index) {
  TFFmpeg* task;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    CheckIndex(index);
    task = FList[index];
    FList.erase(FList.begin() + index);
  }
  if (task != nullptr) Dispose({task});
}

bool TFFmpegList::Release(int index, std::uint64_t serial) {
  TFFmpeg* task;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (index < 0 || index >= static_cast<int>(FList.size())) return false;
    task = FList[index];
    // Indexes shift: after Delete(0) the task from slot 1 sits in slot 0, and its serial gives it
    // away. Emptying the slot under the same lock lets only one caller take the task.
    if (task == nullptr || task->Serial() != serial) return false;
    FList[index] = nullptr;
  }
  Dispose({task});
  return true;
}

void TFFmpegList::Exchange(int index1, int index2) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FList[index1], FList[index2]);
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* task) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Compares addresses without touching the task, so a pointer to a destroyed one may be asked
  // about. nullptr finds the first empty slot.
  const auto it = std::find(FList.begin(), FList.end(), task);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

TFFmpeg* TFFmpegList::Items(int index) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  CheckIndex(index);
  return FList[index];
}

int TFFmpegList::Count() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return static_cast<int>(FList.size());
}

void TFFmpegList::CheckIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(FList.size())) {
    throw std::out_of_range(FormatText("List index out of bounds (%d)", index));
  }
}

void TFFmpegList::ForEach(const std::function<void(TFFmpeg&)>& fn) {
  std::vector<TFFmpeg*> snapshot;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Counted under the same lock as the copy, so no removal can slip between them and delete a
    // task in the snapshot.
    ++broadcasts_;
    snapshot = FList;
  }
  std::vector<TFFmpeg*> parked;
  try {
    for (TFFmpeg* task : snapshot) {
      if (task == nullptr || IndexOf(task) < 0) continue;  // released or cleared meanwhile
      fn(*task);
    }
  } catch (...) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (--broadcasts_ == 0) parked.swap(parked_);
    for (TFFmpeg* task : parked) delete task;
    throw;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (--broadcasts_ == 0) parked.swap(parked_);
  }
  for (TFFmpeg* task : parked) delete task;
}

bool TFFmpegList::Any(const std::function<bool(const TFFmpeg&)>& pred) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Unlike ForEach, this holds mu_ while pred runs, so pred must not wait for a thread that needs
  // the list.
  return std::any_of(FList.begin(), FList.end(), [&](const TFFmpeg* t) { return t != nullptr && pred(*t); });
}

void TFFmpegList::PauseAll() {
  ForEach([](TFFmpeg& task) { task.Pause(); });
}

void TFFmpegList::ResumeAll() {
  ForEach([](TFFmpeg& task) { task.Resume(); });
}

void TFFmpegList::StepAll() {
  ForEach([](TFFmpeg& task) { task.Step(); });
}

void TFFmpegList::StopAll(bool AWaitForStop) {
  ForEach([AWaitForStop](TFFmpeg& task) { task.StopTask(AWaitForStop); });
}

void TFFmpegList::TaskDestroyed(const TCustomFFmpeg* task) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (TFFmpeg*& slot : FList) {
    if (slot == task) slot = nullptr;
  }
}

void TFFmpegList::Dispose(std::vector<TFFmpeg*> tasks) {
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Checked and parked under one lock; otherwise the last broadcast could end in between and
    // leave the tasks parked.
    if (broadcasts_ > 0) {
      parked_.insert(parked_.end(), tasks.begin(), tasks.end());
      return;
    }
  }
  for (TFFmpeg* task : tasks) delete task;
}

}  // namespace steadify
