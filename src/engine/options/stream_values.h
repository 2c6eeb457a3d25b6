// The per-stream value of a specifier-list option: the value of its last
// occurrence whose specifier matches the stream. An invalid specifier raises
// the engine error (OptionHost::MatchPerStream). Set-up thread.
#pragma once

#include <cstdint>
#include <string>

#include "options/option_def.h"
#include "options/option_host.h"

namespace steadify {

class StreamValues {
 public:
  StreamValues(OptionHost& host, AVFormatContext* s, AVStream* st) : host_(host), s_(s), st_(st) {}

  // nullptr when no occurrence matches.
  const std::string* Str(const TSpecifierList& list) const {
    const TSpecifierValue* v = host_.MatchPerStream(list, s_, st_);
    return v != nullptr ? &v->u.str : nullptr;
  }
  int Int(const TSpecifierList& list, int fallback) const {
    const TSpecifierValue* v = host_.MatchPerStream(list, s_, st_);
    return v != nullptr ? v->u.i : fallback;
  }
  std::int64_t Int64(const TSpecifierList& list, std::int64_t fallback) const {
    const TSpecifierValue* v = host_.MatchPerStream(list, s_, st_);
    return v != nullptr ? v->u.i64 : fallback;
  }
  double Double(const TSpecifierList& list, double fallback) const {
    const TSpecifierValue* v = host_.MatchPerStream(list, s_, st_);
    return v != nullptr ? v->u.dbl : fallback;
  }

 private:
  OptionHost& host_;
  AVFormatContext* s_;
  AVStream* st_;
};

}  // namespace steadify
