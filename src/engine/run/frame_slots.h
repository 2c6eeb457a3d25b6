// The frame-rate conversion of a video output: which output slots a
// filtered picture fills, so that the output keeps its rate (duplicates and
// drops) or its pictures' own times. Pure decisions on values: the caller
// logs, counts and encodes. Any thread.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/records.h"

namespace steadify {

// The sync method -vsync auto comes to for one output: the muxer's name and
// flags decide between a constant rate, variable times and passthrough; a
// constant rate does not fill the slots before the first picture when the
// picture comes from a lone stream of an input without -itsoffset
// (lone_source) or with -copyts. Other methods stay as they are.
TVideoSync ResolveVideoSync(TVideoSync method, const char* muxer_name, int muxer_flags, bool lone_source,
                            bool copy_ts);

// What an output stream remembers between two pictures (its fields of the
// same names).
struct TFrameSlotHistory {
  std::int64_t sync_opts = 0;  // the next output slot, encoder time base
  int frame_number = 0;        // pictures encoded so far
  std::int64_t max_frames = INT64_MAX;
  std::array<int, 3> last_nb0_frames{};  // copies of the previous picture, newest first
  bool last_dropped = false;             // the previous picture has not been encoded
};

struct TFrameSlotInput {
  bool flushing = false;  // no picture: the end of the stream
  double sync_ipts = 0;   // the picture's exact time, encoder time base
  double duration = 0;    // its length in encoder ticks; 0 unknown
  TVideoSync vsync = TVideoSync::Cfr;  // resolved (never Auto) unless flushing
  float frame_drop_threshold = 0;      // -frame_drop_threshold, frames
  float dts_delta_threshold = 10;      // -dts_delta_threshold; 30 times it bounds one duplication
};

struct TFrameSlotPlan {
  int nb_frames = 1;   // pictures to encode now, from slot sync_opts on
  int nb0_frames = 0;  // of which copies of the previous picture, coming first
  std::int64_t sync_opts = 0;
  std::array<int, 3> last_nb0_frames{};
  bool last_dropped = false;  // this picture is held back: the next plan may drop or show it

  bool clipped = false;  // the picture started before its slot and was cut by clip_by ticks
  double clip_by = 0;
  bool skipped_initial = false;  // the slots before the first picture stay empty (initial_slots of them)
  long initial_slots = 0;
  bool drop_previous = false;  // the held-back previous picture is never encoded
  int copies = 0;              // with duplicates or too_many: the copies asked for beyond one picture
  int duplicates = 0;          // pictures added beyond the new one and a held-back one
  bool too_many = false;       // the duplication was too large and was skipped
  bool abandon = false;        // too_many while flushing: nothing more happens for this call
};

// The plan for one picture (or, flushing, for the copies still owed).
TFrameSlotPlan PlanFrameSlots(const TFrameSlotInput& in, const TFrameSlotHistory& history);

}  // namespace steadify
