// Growing the engine's arrays one record at a time.
#pragma once

#include <climits>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace steadify {

// Grows `arr` to `new_count` value-initialised (zeroed) elements; never
// shrinks. Throws std::runtime_error "Array too big." when new_count reaches
// INT_MAX / sizeof(T), and "Could not alloc buffer." when memory runs out.
template <class T>
void GrowArray(std::vector<T>& arr, std::size_t new_count) {
  if (new_count >= static_cast<std::size_t>(INT_MAX) / sizeof(T)) throw std::runtime_error("Array too big.");
  if (new_count <= arr.size()) return;
  try {
    arr.resize(new_count);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Could not alloc buffer.");
  }
}

}  // namespace steadify
