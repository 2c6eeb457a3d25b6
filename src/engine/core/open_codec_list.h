// The lists of streams whose encoder or decoder is open, so that a run that
// ends early (an error, a stop) can still release what it opened.
//
// Every operation on any list of any engine holds one process-wide lock: a
// close-all may call into codecs while another engine adds or removes. The
// list only points at its items; the engine's records own them.
#pragma once

#include <list>

#include "runtime/sync.h"

namespace steadify {

// The lock shared by the open-codec lists of all engines (constant-
// initialised, so it outlives every engine).
extern Mutex g_open_codec_list_lock;

template <typename T>
class TOpenCodecList {
 public:
  TOpenCodecList() = default;
  TOpenCodecList(const TOpenCodecList&) = delete;
  TOpenCodecList& operator=(const TOpenCodecList&) = delete;

  // Puts item in front (the newest first).
  void Add(T* item) {
    MutexLock lock(g_open_codec_list_lock);
    items_.push_front(item);
  }

  // Unlinks the first occurrence of item; nothing when it is absent.
  void Remove(T* item) {
    MutexLock lock(g_open_codec_list_lock);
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
    MutexLock lock(g_open_codec_list_lock);
    for (T* item : items_) close(item);
    items_.clear();
  }

  bool Contains(const T* item) const {
    MutexLock lock(g_open_codec_list_lock);
    for (const T* listed : items_) {
      if (listed == item) return true;
    }
    return false;
  }

  size_t Size() const {
    MutexLock lock(g_open_codec_list_lock);
    return items_.size();
  }

 private:
  std::list<T*> items_ GUARDED_BY(g_open_codec_list_lock);
};

}  // namespace steadify
