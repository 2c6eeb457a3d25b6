// The frame-rate conversion's decision on plain values: which output slots
// a picture fills under each sync method, when the previous picture is
// repeated or dropped, the first picture, large gaps, -frames and the end
// of the stream; and the method -vsync auto comes to for a muxer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/run/frame_slots.h"

namespace steadify {
namespace {

// Each test builds an input and a history by hand, passes them to PlanFrameSlots and checks the
// returned plan; no media is opened. Picture and At supply the ordinary values, so a case spells
// out just what differs. Times and durations count output slots, not seconds. The plan changes no
// history itself: the caller stores its results and advances the clock for each copy, which the
// regular-input test does over whole streams. The last test covers ResolveVideoSync, which settles
// the method before planning.
struct PlanCase {
  std::string name;
  TFrameSlotInput in;
  TFrameSlotHistory history;
  // Expected:
  int nb_frames;
  // How many of nb_frames show the previous picture. These copies come first, and the new picture
  // takes the rest.
  int nb0_frames;
  // The slot of the first copy, before the copies are counted: a gap that fills slots 5 to 8 still
  // expects 5 here.
  std::int64_t sync_opts;
  // True when the new picture got no slot, that is when nb_frames equals nb0_frames. It is then
  // held back and may still fill slots in the next plan.
  bool last_dropped;
  // A picture held back earlier is lost for good, because this plan gives it no copy either.
  bool drop_previous;
  // Copies beyond the first showing of a picture. A held-back picture's first copy is not a
  // duplicate: 3 copies with 1 of the held-back picture make 1 duplicate, not 2.
  int duplicates;
  bool too_many = false;
};

TFrameSlotInput Picture(TVideoSync vsync, double time, double duration = 1) {
  TFrameSlotInput in;
  in.vsync = vsync;
  in.sync_ipts = time;
  in.duration = duration;
  return in;
}

// A frame_number of 0 marks the first picture of the stream, which some rules treat differently,
// so the default is a stream already running.
TFrameSlotHistory At(std::int64_t slot, int frame_number = 5, bool last_dropped = false) {
  TFrameSlotHistory history;
  history.sync_opts = slot;
  history.frame_number = frame_number;
  history.last_dropped = last_dropped;
  return history;
}

TEST(FrameSlotsTest, PlanForOnePicture) {
  auto threshold = [](TFrameSlotInput in, float frames) {
    in.frame_drop_threshold = frames;
    return in;
  };
  auto capped = [](TFrameSlotHistory history, std::int64_t max_frames) {
    history.max_frames = max_frames;
    return history;
  };
  auto delta_limit = [](TFrameSlotInput in) {
    in.dts_delta_threshold = 0.1f;  // at most 3 pictures at once
    return in;
  };
  using V = TVideoSync;
  // A picture covers the slots from its time to time plus duration. At time 8 with the clock at 5
  // it ends at 9, so 4 slots are owed: 2 repeat the previous picture and 2 show the new one. At
  // 2.5 it ends at 3.5, 1.5 slots behind the clock, and is held back. With the threshold at 0.8, a
  // picture at 4.5 has just 0.5 of a slot left after the clock and is dropped, unless nothing has
  // been encoded yet.
  const PlanCase cases[] = {
      // name, input, history: nb, nb0, slot, last_dropped, drop_previous, duplicates
      {"cfr on time", Picture(V::Cfr, 5), At(5), 1, 0, 5, false, false, 0},
      {"cfr gap: previous picture repeated, then the new one", Picture(V::Cfr, 8), At(5), 4, 2, 5, false, false, 3},
      {"cfr picture too early is held back", Picture(V::Cfr, 2.5), At(5), 0, 0, 5, true, false, 0},
      {"cfr held-back picture fills the gap", Picture(V::Cfr, 7), At(5, 5, true), 3, 1, 5, false, false, 1},
      {"cfr held-back picture replaced is dropped", Picture(V::Cfr, 5), At(5, 5, true), 1, 0, 5, false, true, 0},
      {"cfr late start clipped to its slot", Picture(V::Cfr, 4.7), At(5), 1, 0, 5, false, false, 0},
      {"drop threshold drops a short picture", threshold(Picture(V::Cfr, 4.5), 0.8f), At(5), 0, 0, 5, true, false,
       0},
      {"drop threshold spares the first picture", threshold(Picture(V::Cfr, 4.5), 0.8f), At(5, 0), 1, 0, 5, false,
       false, 0},
      {"cfr first picture late: slots before it filled", Picture(V::Cfr, 3), At(0, 0), 4, 2, 0, false, false, 3},
      {"vscfr first picture late: clock starts at it", Picture(V::VsCfr, 3), At(0, 0), 1, 0, 3, false, false, 0},
      {"vscfr later gap duplicates as cfr", Picture(V::VsCfr, 8), At(5), 4, 2, 5, false, false, 3},
      {"vfr gap: clock jumps to the picture", Picture(V::Vfr, 9.4), At(5), 1, 0, 9, false, false, 0},
      {"vfr small step keeps the slot", Picture(V::Vfr, 5.4), At(5), 1, 0, 5, false, false, 0},
      {"vfr late picture dropped", Picture(V::Vfr, 3), At(5), 0, 0, 5, true, false, 0},
      {"passthrough keeps the time, even backwards", Picture(V::Passthrough, 3.2), At(5), 1, 0, 3, false, false, 0},
      {"drop method keeps the time", Picture(V::Drop, 12.6), At(5), 1, 0, 13, false, false, 0},
      {"-frames caps the copies", Picture(V::Cfr, 8), capped(At(5), 7), 2, 2, 5, true, false, 2},
      {"-frames reached: nothing", Picture(V::Cfr, 5), capped(At(5), 5), 0, 0, 5, true, false, 0},
      {"too large a gap: clock jumps instead", delta_limit(Picture(V::Cfr, 20)), At(5), 1, 0, 20, false, false, 0,
       true},
      {"gap at the limit still duplicated", delta_limit(Picture(V::Cfr, 7)), At(5), 3, 1, 5, false, false, 2},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TFrameSlotPlan plan = PlanFrameSlots(c.in, c.history);
    EXPECT_EQ(plan.nb_frames, c.nb_frames);
    EXPECT_EQ(plan.nb0_frames, c.nb0_frames);
    EXPECT_EQ(plan.sync_opts, c.sync_opts);
    EXPECT_EQ(plan.last_dropped, c.last_dropped);
    EXPECT_EQ(plan.drop_previous, c.drop_previous);
    EXPECT_EQ(plan.duplicates, c.duplicates);
    EXPECT_EQ(plan.too_many, c.too_many);
    // Even the case with too large a gap still encodes its one picture; abandon is expected at the
    // end of the stream instead.
    EXPECT_FALSE(plan.abandon);
    EXPECT_EQ(plan.last_nb0_frames[0], c.nb0_frames);
    // The counts are kept newest first, so the former newest moves to index 1.
    EXPECT_EQ(plan.last_nb0_frames[1], c.history.last_nb0_frames[0]);
  }
}

TEST(FrameSlotsTest, NotesForTheLog) {
  const TFrameSlotPlan clipped = PlanFrameSlots(Picture(TVideoSync::Cfr, 4.7), At(5));
  EXPECT_TRUE(clipped.clipped);
  // 4.7 has no exact binary form, so the difference from 5 is compared with a tolerance.
  EXPECT_NEAR(clipped.clip_by, 0.3, 1e-9);
  // Passthrough and drop never clip.
  EXPECT_FALSE(PlanFrameSlots(Picture(TVideoSync::Passthrough, 4.7), At(5)).clipped);

  const TFrameSlotPlan late_start = PlanFrameSlots(Picture(TVideoSync::VsCfr, 3.2), At(0, 0));
  EXPECT_TRUE(late_start.skipped_initial);
  EXPECT_EQ(late_start.initial_slots, 3);
  // One encoded frame is enough to end the special treatment of a late start.
  EXPECT_FALSE(PlanFrameSlots(Picture(TVideoSync::VsCfr, 3.2), At(0, 1)).skipped_initial);

  TFrameSlotInput big = Picture(TVideoSync::Cfr, 20);
  big.dts_delta_threshold = 0.1f;
  // The count reported is the extra copies the gap asked for, even when they are refused: 20 + 1 -
  // 5 = 16 slots, less the picture itself, is 15.
  EXPECT_EQ(PlanFrameSlots(big, At(5)).copies, 15);
  EXPECT_EQ(PlanFrameSlots(Picture(TVideoSync::Cfr, 8), At(5)).copies, 3);
}

TEST(FrameSlotsTest, EndOfStreamRepeatsTheRecentCopies) {
  // Flushing brings no new picture, so no time or duration is set and the plan rests on the
  // history alone.
  TFrameSlotInput end;
  end.flushing = true;
  struct Case {
    std::array<int, 3> recent;
    bool last_dropped;
    int nb_frames;
    bool drop_previous;
  } cases[] = {
      {{2, 0, 1}, false, 1, false},  // the median of the last three
      {{3, 3, 0}, false, 3, false},
      {{0, 0, 0}, true, 0, true},    // a held-back last picture is lost
      {{1, 1, 1}, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.recent[0] << "," << c.recent[1] << "," << c.recent[2]);
    TFrameSlotHistory history = At(9, 9, c.last_dropped);
    history.last_nb0_frames = c.recent;
    const TFrameSlotPlan plan = PlanFrameSlots(end, history);
    EXPECT_EQ(plan.nb_frames, c.nb_frames);
    EXPECT_EQ(plan.nb0_frames, c.nb_frames);  // all copies of the last picture
    EXPECT_EQ(plan.sync_opts, 9);
    EXPECT_EQ(plan.drop_previous, c.drop_previous);
    // No later picture can follow, so nothing is carried over as held back.
    EXPECT_FALSE(plan.last_dropped);
  }

  // Too many copies owed: nothing is encoded and the history stays.
  end.dts_delta_threshold = 0.1f;
  // The median of 5 is over the limit of 3 that a threshold of 0.1 allows.
  TFrameSlotHistory history = At(9, 9);
  history.last_nb0_frames = {5, 5, 5};
  const TFrameSlotPlan plan = PlanFrameSlots(end, history);
  EXPECT_TRUE(plan.too_many);
  EXPECT_TRUE(plan.abandon);
  EXPECT_EQ(plan.sync_opts, 9);
}

// Pictures at regular times through successive plans, as the encoder loop
// applies them: the output slots are consecutive from 0, as many as the
// pictures span (the clock may end up to two slots late: a picture is
// dropped only past 1.1 slots behind), and each shows a picture no more than
// a slot and a half away from it.
TEST(FrameSlotsTest, RegularInputFillsEverySlotOnce) {
  struct Case {
    const char* name;
    double step;  // output slots per input picture
    int pictures;
  } cases[] = {
      {"25 to 50 fps", 2.0, 50},
      {"25 to 10 fps", 0.4, 50},
      {"25 to 30 fps", 1.2, 50},
      {"same rate", 1.0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameSlotHistory history;
    std::vector<double> shown;  // time of the picture in each slot
    // Takes over the plan's clock before the loop, since the loop counts on from the plan's first
    // slot. The ASSERT inside leaves just this lambda, not the test, and needs it to return void.
    auto apply = [&](const TFrameSlotPlan& plan, double time, double previous_time) {
      history.sync_opts = plan.sync_opts;
      history.last_nb0_frames = plan.last_nb0_frames;
      history.last_dropped = plan.last_dropped;
      for (int i = 0; i < plan.nb_frames; ++i) {
        ASSERT_EQ(history.sync_opts, static_cast<std::int64_t>(shown.size()));
        shown.push_back(i < plan.nb0_frames ? previous_time : time);
        ++history.sync_opts;
        // Repeats count as encoded frames too.
        ++history.frame_number;
      }
    };
    for (int n = 0; n < c.pictures; ++n) {
      const double time = n * c.step;
      // For the first picture the previous time is negative and belongs to no picture.
      apply(PlanFrameSlots(Picture(TVideoSync::Cfr, time, c.step), history), time, (n - 1) * c.step);
    }
    TFrameSlotInput end;
    end.flushing = true;
    const double last = (c.pictures - 1) * c.step;
    // Every copy at the end is of the last picture, so both times are the same.
    apply(PlanFrameSlots(end, history), last, last);

    // At 25 to 10 fps, 50 pictures of 0.4 slots span 20, so 19 to 22 slots pass.
    const double span = c.pictures * c.step;
    EXPECT_GE(static_cast<double>(shown.size()), span - 1);
    EXPECT_LE(static_cast<double>(shown.size()), span + 2);
    for (size_t slot = 0; slot < shown.size(); ++slot) {
      EXPECT_LE(std::abs(shown[slot] - static_cast<double>(slot)), 1.5) << "slot " << slot;
    }
  }
}

// For Auto, a muxer without timestamps gets Passthrough even if it also allows a variable rate.
// Otherwise variable-rate muxers and avi, recognised by name as its flags are 0, get Vfr. What
// remains is Cfr, which a lone source or copy_ts turns into VsCfr; an explicit Cfr is left as it
// is even with both set.
TEST(FrameSlotsTest, AutoMethodFollowsTheMuxer) {
  struct Case {
    const char* name;
    TVideoSync method;
    const char* muxer;
    int flags;
    bool lone_source;
    bool copy_ts;
    TVideoSync expected;
  } cases[] = {
      {"constant-rate muxer", TVideoSync::Auto, "mp4", 0, false, false, TVideoSync::Cfr},
      {"lone source starts at its first picture", TVideoSync::Auto, "mp4", 0, true, false, TVideoSync::VsCfr},
      {"-copyts starts at the first picture", TVideoSync::Auto, "mp4", 0, false, true, TVideoSync::VsCfr},
      {"avi keeps the pictures' times", TVideoSync::Auto, "avi", 0, true, false, TVideoSync::Vfr},
      {"variable-rate muxer", TVideoSync::Auto, "matroska", AVFMT_VARIABLE_FPS, true, false, TVideoSync::Vfr},
      {"muxer without timestamps", TVideoSync::Auto, "image2", AVFMT_VARIABLE_FPS | AVFMT_NOTIMESTAMPS, false,
       false, TVideoSync::Passthrough},
      {"an explicit method stays", TVideoSync::Cfr, "mp4", 0, true, true, TVideoSync::Cfr},
      {"explicit drop stays", TVideoSync::Drop, "avi", 0, false, false, TVideoSync::Drop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveVideoSync(c.method, c.muxer, c.flags, c.lone_source, c.copy_ts), c.expected);
  }
}

}  // namespace
}  // namespace steadify
