// A ring of log items that never blocks or grows: a full ring drops its
// oldest item. Every member is thread-safe (one lock per ring).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/log_item.h"
#include "runtime/sync.h"

namespace steadify {

class TLogQueue {
 public:
  static constexpr int kSlots = 128;  // holds at most kSlots - 1 items

  TLogQueue();
  ~TLogQueue();
  TLogQueue(const TLogQueue&) = delete;
  TLogQueue& operator=(const TLogQueue&) = delete;

  // Appends the item, dropping the oldest one when kSlots - 1 items wait;
  // signals Signal().
  void Push(TLogItem&& item);
  // Moves the oldest item out; false when empty. Resets Signal() when the
  // ring becomes empty.
  bool Pop(TLogItem& out);
  // Moves out the oldest item started by that thread, keeping the order of
  // the others; false when there is none.
  bool TakeThreadItem(std::uint32_t thread_id, TLogItem& out);
  // Drops every item and signals Signal() (a waiting reader wakes up).
  void Clear();
  std::size_t Count() const;

  // Manual reset: set by every push, reset when a pop empties the ring.
  Event& Signal() { return FEvent; }

 private:
  static int Next(int slot) { return (slot + 1) % kSlots; }

  mutable Mutex FLock;
  Event FEvent;
  std::unique_ptr<TLogItem[]> FList GUARDED_BY(FLock);
  int FHeader GUARDED_BY(FLock) = 0;  // slot of the oldest item
  int FTailer GUARDED_BY(FLock) = 0;  // slot for the next item
};

}  // namespace steadify
