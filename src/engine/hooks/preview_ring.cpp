/*
 * A byte queue in a fixed block, guarded by a mutex: the data starts at head_ and runs for size_
 * bytes, wrapping at capacity_. Because the write position is derived from both, a full ring and
 * an empty one stay distinct.
 */
#include "engine/hooks/preview_ring.h"

#include <algorithm>
#include <cstring>

namespace steadify {

// The storage is allocated on the first write: most engines never preview
// audio.
TCircularBuffer::TCircularBuffer(std::size_t capacity) : capacity_(capacity) {}

bool TCircularBuffer::Write(const std::uint8_t* data, std::size_t n) {
  MutexLock lock(mu_);
  // Subtracting cannot wrap, since size_ stays within capacity_, whereas size_ + n could overflow.
  if (ended_ || n > capacity_ - size_) return false;
  if (n == 0) return true;
  if (bytes_.empty()) bytes_.resize(capacity_);
  // With capacity_ 10, head_ 7 and size_ 2, tail is 9, so 4 bytes split into 1 at the end and 3 at
  // the front.
  const std::size_t tail = (head_ + size_) % capacity_;
  const std::size_t first = std::min(n, capacity_ - tail);
  std::memcpy(bytes_.data() + tail, data, first);
  std::memcpy(bytes_.data(), data + first, n - first);
  size_ += n;
  return true;
}

std::size_t TCircularBuffer::Read(std::uint8_t* out, std::size_t n) {
  MutexLock lock(mu_);
  n = std::min(n, size_);
  const std::size_t first = std::min(n, capacity_ - head_);
  if (n != 0) {
    std::memcpy(out, bytes_.data() + head_, first);
    std::memcpy(out + first, bytes_.data(), n - first);
    head_ = (head_ + n) % capacity_;
    size_ -= n;
  }
  return n;
}

std::size_t TCircularBuffer::Discard(std::size_t n) {
  MutexLock lock(mu_);
  n = std::min(n, size_);
  // The test also avoids a modulo by zero in a ring of capacity 0.
  if (n != 0) head_ = (head_ + n) % capacity_;
  size_ -= n;
  return n;
}

void TCircularBuffer::Reset() {
  MutexLock lock(mu_);
  head_ = 0;
  size_ = 0;
  ended_ = false;
}

void TCircularBuffer::End() {
  MutexLock lock(mu_);
  ended_ = true;
}

bool TCircularBuffer::Ended() const {
  MutexLock lock(mu_);
  return ended_;
}

std::size_t TCircularBuffer::Size() const {
  MutexLock lock(mu_);
  return size_;
}

}  // namespace steadify
