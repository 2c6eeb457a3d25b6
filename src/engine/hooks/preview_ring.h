// The byte ring between the engine, which writes the audio of the preview,
// and the player's data callback, which reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/sync.h"

namespace steadify {

// A fixed-capacity FIFO of bytes. Every member is thread-safe (one lock of
// its own); it is meant for one writer and one reader thread. Bytes leave in
// the order they were written.
class TCircularBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

  explicit TCircularBuffer(std::size_t capacity = kDefaultCapacity);
  TCircularBuffer(const TCircularBuffer&) = delete;
  TCircularBuffer& operator=(const TCircularBuffer&) = delete;

  std::size_t Capacity() const { return capacity_; }
  // Appends all n bytes, or nothing when they do not fit or the buffer has
  // ended (a block is never cut, so sample frames stay whole). Whether they
  // were appended.
  bool Write(const std::uint8_t* data, std::size_t n) EXCLUDES(mu_);
  // Moves up to n of the oldest bytes to out; the count moved.
  std::size_t Read(std::uint8_t* out, std::size_t n) EXCLUDES(mu_);
  // Drops up to n of the oldest bytes; the count dropped.
  std::size_t Discard(std::size_t n) EXCLUDES(mu_);
  // Empties the buffer and takes writes again.
  void Reset() EXCLUDES(mu_);
  // Refuses writes until Reset; what is held can still be read. A reader
  // that finds an ended buffer empty knows that nothing more comes.
  void End() EXCLUDES(mu_);
  bool Ended() const EXCLUDES(mu_);
  // The bytes held.
  std::size_t Size() const EXCLUDES(mu_);

 private:
  const std::size_t capacity_;
  mutable Mutex mu_;
  std::vector<std::uint8_t> bytes_ GUARDED_BY(mu_);
  std::size_t head_ GUARDED_BY(mu_) = 0;  // index of the oldest byte
  std::size_t size_ GUARDED_BY(mu_) = 0;
  bool ended_ GUARDED_BY(mu_) = false;
};

}  // namespace steadify
