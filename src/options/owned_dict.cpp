/*
 * Frees dictionaries through the bound library functions, for a single one or an array with one
 * per stream. Move assignment frees what the target held and empties the source, so a dictionary
 * has one owner.
 */
#include "options/owned_dict.h"

#include "runtime/ffapi.h"

namespace steadify {

OwnedDict& OwnedDict::operator=(OwnedDict&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

AVDictionary* OwnedDict::release() {
  AVDictionary* d = dict_;
  dict_ = nullptr;
  return d;
}

void OwnedDict::reset(AVDictionary* dict) {
  // Passing the pointer already held must not free it, or dict_ would dangle.
  if (dict_ != dict && dict_ != nullptr && ff::av_dict_free != nullptr) ff::av_dict_free(&dict_);
  dict_ = dict;
}

bool OwnedDict::empty() const { return dict_ == nullptr || ff::av_dict_count == nullptr || ff::av_dict_count(dict_) == 0; }

const char* OwnedDict::Value(const char* key) const {
  if (dict_ == nullptr || ff::av_dict_get == nullptr) return nullptr;
  const AVDictionaryEntry* e = ff::av_dict_get(dict_, key, nullptr, AV_DICT_MATCH_CASE);
  return e != nullptr ? e->value : nullptr;
}

DictArray& DictArray::operator=(DictArray&& other) noexcept {
  if (this != &other) {
    Clear();
    dicts_ = std::move(other.dicts_);
    // Makes sure the source keeps no pointer that its destructor would free again.
    other.dicts_.clear();
  }
  return *this;
}

void DictArray::Clear() {
  for (AVDictionary*& d : dicts_) {
    if (d != nullptr && ff::av_dict_free != nullptr) ff::av_dict_free(&d);
  }
  dicts_.clear();
}

}  // namespace steadify
