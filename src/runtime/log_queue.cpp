/*
 * Passes items from logging threads to a reader through a fixed ring in which FHeader chases
 * FTailer. Equal indexes mean empty, so one slot stays unused to tell a full ring apart. The event
 * is set after an item is stored and reset when the last one is taken out.
 */
#include "runtime/log_queue.h"

#include <utility>

namespace steadify {

TLogQueue::TLogQueue() : FList(std::make_unique<TLogItem[]>(kSlots)) {}

TLogQueue::~TLogQueue() { Clear(); }

void TLogQueue::Push(TLogItem&& item) {
  {
    MutexLock lock(FLock);
    const int slot = FTailer;
    FTailer = Next(FTailer);
    // With FHeader 0 and FTailer 127, the push uses slot 127 and FTailer wraps to 0, so slot 0 is
    // dropped and FHeader becomes 1.
    if (FTailer == FHeader) {
      FList[FHeader] = TLogItem();  // drops the oldest and its text
      FHeader = Next(FHeader);
    }
    FList[slot] = std::move(item);
  }
  FEvent.Set();
}

bool TLogQueue::Pop(TLogItem& out) {
  MutexLock lock(FLock);
  if (FHeader == FTailer) return false;
  out = std::move(FList[FHeader]);
  FList[FHeader] = TLogItem();
  FHeader = Next(FHeader);
  if (FHeader == FTailer) FEvent.Reset();
  return true;
}

bool TLogQueue::TakeThreadItem(std::uint32_t thread_id, TLogItem& out) {
  MutexLock lock(FLock);
  int slot = FHeader;
  while (slot != FTailer && FList[slot].ThreadID != thread_id) slot = Next(slot);
  if (slot == FTailer) return false;
  out = std::move(FList[slot]);
  // Close the gap so the other threads' items keep their order.
  for (int next = Next(slot); next != FTailer; slot = next, next = Next(next)) {
    FList[slot] = std::move(FList[next]);
  }
  // slot is now the last occupied position; emptying it and moving FTailer back shortens the ring
  // by one.
  FList[slot] = TLogItem();
  FTailer = slot;
  if (FHeader == FTailer) FEvent.Reset();
  return true;
}

void TLogQueue::Clear() {
  {
    MutexLock lock(FLock);
    for (int i = 0; i < kSlots; ++i) FList[i] = TLogItem();
    FHeader = FTailer = 0;
  }
  FEvent.Set();
}

std::size_t TLogQueue::Count() const {
  MutexLock lock(FLock);
  // Adding kSlots keeps a wrapped difference positive: FHeader 120 and FTailer 5 give 13.
  return static_cast<std::size_t>((FTailer - FHeader + kSlots) % kSlots);
}

}  // namespace steadify
