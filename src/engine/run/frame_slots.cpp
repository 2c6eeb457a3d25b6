// Which output slots a filtered picture fills (see frame_slots.h).
#include "engine/run/frame_slots.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace steadify {
namespace {

int MedianOf3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The first pass: how many pictures this one becomes and how many copies of
// the previous picture come first; may move the output clock.
void CountSlots(const TFrameSlotInput& in, const TFrameSlotHistory& history, TFrameSlotPlan& plan,
                double& sync_ipts) {
  double duration = in.duration;
  double delta0 = sync_ipts - static_cast<double>(history.sync_opts);  // distance to the next output slot
  double delta = delta0 + duration;

  if (delta0 < 0 && delta > 0 && in.vsync != TVideoSync::Passthrough && in.vsync != TVideoSync::Drop) {
    plan.clipped = true;
    plan.clip_by = -delta0;
    sync_ipts = static_cast<double>(history.sync_opts);
    duration += delta0;
    delta0 = 0;
  }

  switch (in.vsync) {
    case TVideoSync::VsCfr:
      if (history.frame_number == 0 && delta0 >= 0.5) {
        plan.skipped_initial = true;
        plan.initial_slots = std::lrint(delta0);
        delta = duration;
        delta0 = 0;
        plan.sync_opts = std::llrint(sync_ipts);
      }
      [[fallthrough]];
    case TVideoSync::Cfr:
      if (in.frame_drop_threshold != 0 && delta < in.frame_drop_threshold && history.frame_number != 0) {
        plan.nb_frames = 0;
      } else if (delta < -1.1) {
        plan.nb_frames = 0;
      } else if (delta > 1.1) {
        plan.nb_frames = static_cast<int>(std::lrint(delta));
        if (delta0 > 1.1) plan.nb0_frames = static_cast<int>(std::lrint(delta0 - 0.6));
      }
      break;
    case TVideoSync::Vfr:
      if (delta <= -0.6) {
        plan.nb_frames = 0;
      } else if (delta > 0.6) {
        plan.sync_opts = std::llrint(sync_ipts);
      }
      break;
    case TVideoSync::Drop:
    case TVideoSync::Passthrough:
      // Each picture keeps its own time. The input stream's current time is
      // no substitute: with a decoder delay or frame threads it stands ahead
      // of the picture leaving the filters, which stamped pictures a slot
      // late and gave the last ones the same time twice.
      plan.sync_opts = std::llrint(sync_ipts);
      break;
    case TVideoSync::Auto:
      assert(!"the sync method is resolved before");
      break;
  }
}

}  // namespace

TVideoSync ResolveVideoSync(TVideoSync method, const char* muxer_name, int muxer_flags, bool lone_source,
                            bool copy_ts) {
  if (method != TVideoSync::Auto) return method;
  TVideoSync vsync = TVideoSync::Cfr;
  if (std::strcmp(muxer_name, "avi") == 0) {
    vsync = TVideoSync::Vfr;
  } else if (muxer_flags & AVFMT_VARIABLE_FPS) {
    vsync = (muxer_flags & AVFMT_NOTIMESTAMPS) ? TVideoSync::Passthrough : TVideoSync::Vfr;
  }
  if (vsync == TVideoSync::Cfr && (lone_source || copy_ts)) vsync = TVideoSync::VsCfr;
  return vsync;
}

TFrameSlotPlan PlanFrameSlots(const TFrameSlotInput& in, const TFrameSlotHistory& history) {
  TFrameSlotPlan plan;
  plan.sync_opts = history.sync_opts;
  plan.last_dropped = history.last_dropped;
  double sync_ipts = in.sync_ipts;
  if (in.flushing) {
    // As many of the last picture as were recently repeated.
    const auto& last = history.last_nb0_frames;
    plan.nb0_frames = plan.nb_frames = MedianOf3(last[0], last[1], last[2]);
  } else {
    CountSlots(in, history, plan, sync_ipts);
  }

  plan.nb_frames = static_cast<int>(std::min<std::int64_t>(plan.nb_frames, history.max_frames - history.frame_number));
  plan.nb0_frames = std::min(plan.nb0_frames, plan.nb_frames);
  plan.last_nb0_frames = {plan.nb0_frames, history.last_nb0_frames[0], history.last_nb0_frames[1]};

  plan.drop_previous = plan.nb0_frames == 0 && history.last_dropped;
  const int held = plan.nb0_frames > 0 && history.last_dropped ? 1 : 0;  // the held-back picture comes back
  const int fresh = plan.nb_frames > plan.nb0_frames ? 1 : 0;             // the new picture itself
  if (plan.nb_frames > held + fresh) {
    plan.copies = plan.nb_frames - 1;
    if (plan.nb_frames > in.dts_delta_threshold * 30) {
      plan.too_many = true;
      if (in.flushing) {
        plan.abandon = true;
        return plan;
      }
      // Skipping only this picture would leave every later one as far
      // behind the output clock: the clock jumps to this picture instead.
      plan.sync_opts = std::llrint(sync_ipts);
      plan.nb_frames = history.max_frames > history.frame_number ? 1 : 0;
      plan.nb0_frames = 0;
      plan.last_nb0_frames[0] = 0;
    } else {
      plan.duplicates = plan.nb_frames - held - fresh;
    }
  }
  plan.last_dropped = plan.nb_frames == plan.nb0_frames && !in.flushing;
  return plan;
}

}  // namespace steadify
