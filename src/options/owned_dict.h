// Ownership of library dictionaries (AVDictionary) held by the option layer and
// handed to the file openers.
#pragma once

#include <cstddef>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

namespace steadify {

// Owns one AVDictionary (null = empty). Frees it through the bound
// av_dict_free; when the libraries are not bound any more the dictionary is
// left alone (it cannot be freed without them). Not thread-safe: used by the
// thread that parses or opens the file.
class OwnedDict {
 public:
  OwnedDict() = default;
  explicit OwnedDict(AVDictionary* dict) : dict_(dict) {}
  OwnedDict(OwnedDict&& other) noexcept : dict_(other.release()) {}
  OwnedDict& operator=(OwnedDict&& other) noexcept;
  OwnedDict(const OwnedDict&) = delete;
  OwnedDict& operator=(const OwnedDict&) = delete;
  ~OwnedDict() { reset(); }

  AVDictionary* get() const { return dict_; }
  // For library calls that add to or replace the dictionary (av_dict_set,
  // av_dict_copy, avformat_open_input ...): the dictionary stays owned here.
  AVDictionary** addr() { return &dict_; }
  // Gives up ownership; the caller frees the result with av_dict_free.
  AVDictionary* release();
  // Frees the held dictionary and takes `dict`.
  void reset(AVDictionary* dict = nullptr);
  bool empty() const;
  // The value of `key` (exact match), or nullptr.
  const char* Value(const char* key) const;

 private:
  AVDictionary* dict_ = nullptr;
};

// One dictionary per stream, laid out as the AVDictionary* array that
// avformat_find_stream_info takes (data()). Owns every dictionary.
class DictArray {
 public:
  DictArray() = default;
  explicit DictArray(std::size_t count) : dicts_(count, nullptr) {}
  DictArray(DictArray&&) noexcept = default;
  DictArray& operator=(DictArray&& other) noexcept;
  DictArray(const DictArray&) = delete;
  DictArray& operator=(const DictArray&) = delete;
  ~DictArray() { Clear(); }

  AVDictionary** data() { return dicts_.empty() ? nullptr : dicts_.data(); }
  std::size_t size() const { return dicts_.size(); }
  bool empty() const { return dicts_.empty(); }
  AVDictionary*& operator[](std::size_t i) { return dicts_[i]; }
  AVDictionary* operator[](std::size_t i) const { return dicts_[i]; }
  void Clear();

 private:
  std::vector<AVDictionary*> dicts_;
};

}  // namespace steadify
