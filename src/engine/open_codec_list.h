// The lists of streams whose encoder or decoder is open, so that a run that
// ends early (an error, a stop) can still release what it opened.
//
// Every operation on any list of any engine holds one process-wide lock: a
// close-all may call into codecs while another engine adds or removes. The
// list only points at its items; the engine's records own them.
#pragma once

#include <list>
#include <mutex>

namespace steadify {

// The lock shared by the open-codec lists of all engines.
std::mutex& OpenCodecListLock();

template <typename T>
class TOpenCodecList {
 public:
  TOpenCodecList() = default;
  TOpenCodecList(const TOpenCodecList&) = delete;
  TOpenCodecList& operator=(const TOpenCodecList&) = delete;

  // Puts item in front (the newest first).
  void Add(T* item) {
    std::lock_guard lock(OpenCodecListLock());
    items_.push_front(item);
  }

  // Unlinks the first occurrence of item; nothing when it is absent.
  void Remove(T* item) {
    std::lock_guard lock(OpenCodecListLock());
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        items_.erase(it);
        return;
      }
    }
  }

  // Calls close(item) for every item, newest first, then empties the list.
  // close must not throw and must not use any open-codec list.
  template <typename Close>
  void CloseAll(Close&& close) {
    std::lock_guard lock(OpenCodecListLock());
    for (T* item : items_) close(item);
    items_.clear();
  }

  bool Contains(const T* item) const {
    std::lock_guard lock(OpenCodecListLock());
    for (const T* listed : items_) {
      if (listed == item) return true;
    }
    return false;
  }

  size_t Size() const {
    std::lock_guard lock(OpenCodecListLock());
    return items_.size();
  }

 private:
  std::list<T*> items_;
};

}  // namespace steadify
