// The encoder component's ordered list of tasks. Tasks are named only: a
// holder of the list needs no engine header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace steadify {

class TCustomFFmpeg;
class TFFmpeg;

// The ordered task list. A slot holds nil once its task was destroyed by
// anyone (the task tells the list); later slots keep their indexes. The list
// owns its tasks. Every member is thread-safe. A task removed while a
// broadcast is going on (a Stop that waits serves the main thread, whose
// handlers may clear the list) is destroyed when the outermost broadcast
// ends, so a broadcast never works on a freed task.
class TFFmpegList {
 public:
  TFFmpegList() = default;
  ~TFFmpegList();
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  // Appends (taking ownership) and returns the index.
  int Add(std::unique_ptr<TFFmpeg> task);
  // Destroys every task in index order, then empties the list.
  void Clear();
  // Destroys the task at index (if any) and removes the slot: later
  // indexes move down by one. Throws like Items.
  void Delete(int index);
  // Destroys the task at index when it is still the one with that serial;
  // its slot becomes nil. False when it was not there.
  bool Release(int index, std::uint64_t serial);
  void Exchange(int index1, int index2);
  int IndexOf(const TCustomFFmpeg* task) const;
  // The task or nullptr; std::out_of_range "List index out of bounds (%d)"
  // for an index outside the list.
  TFFmpeg* Items(int index) const;
  // Slots, nil ones included.
  int Count() const;
  // Calls fn for every task, in index order, nil slots skipped. fn may wait
  // and run main-thread calls that change the list.
  void ForEach(const std::function<void(TFFmpeg&)>& fn);
  // Whether some task satisfies pred.
  bool Any(const std::function<bool(const TFFmpeg&)>& pred) const;

  void PauseAll();
  void ResumeAll();
  void StepAll();
  void StopAll(bool AWaitForStop);

  // Called by a task being destroyed: its slot becomes nil.
  void TaskDestroyed(const TCustomFFmpeg* task);

 private:
  void CheckIndex(int index) const;  // lock held
  // Destroys tasks, or parks them while a broadcast runs. Lock not held.
  void Dispose(std::vector<TFFmpeg*> tasks);

  mutable std::recursive_mutex mu_;
  // Protected by mu_:
  std::vector<TFFmpeg*> FList;
  int broadcasts_ = 0;
  std::vector<TFFmpeg*> parked_;
};

}  // namespace steadify
