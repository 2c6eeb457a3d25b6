// The libraries' entrance: per-thread assembly of fragments, repeats and
// control bytes. Lines are delivered synchronously on the test thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "logger_fixture.h"

namespace steadify {
namespace {

using testing::Body;
using testing::CallAVLog;

// The log callback gets the context as a bare pointer and, by FFmpeg's convention, finds an
// AVClass pointer at its very start. Keep av_class the first member.
struct FakeContext {
  const AVClass* av_class;
};

// Everything but the name stays zero, so there is no item_name function and no parent context
// offset: the expected prefix is one piece built from class_name.
const AVClass kFakeClass = [] {
  AVClass cls{};
  cls.class_name = "fake";
  return cls;
}();

// The address is part of the prefix, so two contexts of the same class give different pieces and a
// test can tell which one a line was credited to.
std::string Piece(const void* ctx) {
  char piece[64];
  std::snprintf(piece, sizeof piece, "[fake @ %p] ", ctx);
  return piece;
}

class AVLogCallbackTest : public testing::LoggerFixture {
 protected:
  FakeContext first_{&kFakeClass};
  FakeContext second_{&kFakeClass};
};

TEST_F(AVLogCallbackTest, FragmentsOfTwoThreadsNeverMix) {
  CallAVLog(&first_, AV_LOG_WARNING, "main %s", "starts ");
  // Joining first makes the order certain: the worker's line is complete and delivered while the
  // main thread's is still waiting, so it comes out as lines[0].
  std::thread([&] { CallAVLog(&second_, AV_LOG_INFO, "worker line %d\n", 1); }).join();
  EXPECT_EQ(LineCount(), 1u);  // the main thread's line is still open
  // Later fragments do not change the line's level or context.
  CallAVLog(&second_, AV_LOG_ERROR, "and ends\n");

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines[0].line), Piece(&second_) + "[Info] worker line 1");
  EXPECT_EQ(Body(lines[1].line), Piece(&first_) + "[Warning] main starts and ends");
  EXPECT_EQ(lines[1].level, llWarning);
  EXPECT_EQ(lines[1].thread_id, CurrentThreadId());
  EXPECT_EQ(lines[1].sender, logger_.get());  // library lines report as the logger
}

TEST_F(AVLogCallbackTest, TextAfterTheLastLineFeedWaitsForItsLine) {
  CallAVLog(&first_, AV_LOG_INFO, "a\nb\nc");
  // The text is cut at its last line feed only. "a\nb" goes out as one delivery with one prefix
  // and keeps its inner line feed, while "c" is held back.
  EXPECT_EQ(Bodies(), (std::vector<std::string>{Piece(&first_) + "[Info] a\nb"}));
  CallAVLog(&second_, AV_LOG_ERROR, "\n");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The rest was started by the first call: its context and level.
  EXPECT_EQ(Body(lines[1].line), Piece(&first_) + "[Info] c");
}

TEST_F(AVLogCallbackTest, EmptyMessageStartsALineWithItsLevelAndContext) {
  // An empty text still opens a line. The next call therefore only adds "next" to it, and its own
  // context and level are ignored.
  CallAVLog(&first_, AV_LOG_QUIET, "%s", "");
  EXPECT_EQ(LineCount(), 0u);
  CallAVLog(&second_, AV_LOG_INFO, "next\n");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{Piece(&first_) + "[Quiet] next"}));
}

TEST_F(AVLogCallbackTest, MessagesAboveTheLevelLeaveNoTrace) {
  // The fragment has no line feed. Had it been stored before the level check, the info text would
  // have been appended to it and shown under the first context.
  CallAVLog(&first_, AV_LOG_DEBUG, "debug fragment ");
  CallAVLog(&second_, AV_LOG_INFO, "info\n");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{Piece(&second_) + "[Info] info"}));
}

TEST_F(AVLogCallbackTest, RepeatedLinesAreCounted) {
  struct Case {
    const char* name;
    int flags;
    std::vector<const char*> sent;
    std::vector<std::string> delivered;
  };
  // The flags are AV_LOG_SKIP_REPEATED (1) and AV_LOG_PRINT_LEVEL (2). The count covers the
  // repeats after the first delivery, so three A's give one plain line and "repeated 2 times". A
  // single repeat is delivered as an ordinary line instead of a count of one.
  const Case cases[] = {
      {"AAAB", 3, {"A", "A", "A", "B"}, {"[Info] A", "[Info] A (repeated 2 times)", "[Info] B"}},
      {"AAB", 3, {"A", "A", "B"}, {"[Info] A", "[Info] A", "[Info] B"}},
      {"ABA", 3, {"A", "B", "A"}, {"[Info] A", "[Info] B", "[Info] A"}},
      {"no suppression", 2, {"A", "A", "A", "B"}, {"[Info] A", "[Info] A", "[Info] A", "[Info] B"}},
      {"no level", 1, {"A", "A", "A", "B"}, {"A", "A (repeated 2 times)", "B"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    logger_->SetLogFlags(c.flags);
    // Each round has its own texts, so the previous round's last line is no repeat.
    const std::string prefix = std::to_string(++round) + ":";
    for (const char* text : c.sent) CallAVLog(nullptr, AV_LOG_INFO, "%s%s\n", prefix.c_str(), text);
    CallAVLog(nullptr, AV_LOG_INFO, "%send\n", prefix.c_str());  // flushes a pending count
    std::vector<std::string> expected;
    for (const std::string& d : c.delivered) {
      // The round's prefix belongs after the level, whose text "[Info] " is 7 characters long: in
      // round 1 "[Info] A" becomes "[Info] 1:A". Without a level it simply goes in front.
      const bool level = d.rfind("[Info] ", 0) == 0;
      expected.push_back(level ? "[Info] " + prefix + d.substr(7) : prefix + d);
    }
    expected.push_back((c.flags & 2 ? "[Info] " : "") + prefix + "end");
    EXPECT_EQ(Bodies(), expected);
  }
}

TEST_F(AVLogCallbackTest, SameTextFromAnotherContextOrThreadIsNoRepeat) {
  CallAVLog(&first_, AV_LOG_INFO, "same\n");
  CallAVLog(&second_, AV_LOG_INFO, "same\n");
  std::thread([&] { CallAVLog(&second_, AV_LOG_INFO, "same\n"); }).join();
  // The count is what proves the point: a line taken for a repeat would be held back until a
  // different one arrives, leaving fewer than three here. The second call differs in context, the
  // third only in thread.
  EXPECT_EQ(LineCount(), 3u);
  for (const auto& line : Lines()) EXPECT_EQ(line.line.find("repeated"), std::string::npos);
}

TEST_F(AVLogCallbackTest, ControlBytesShowAsQuestionMarks) {
  // The tab is a control byte too, but it passes unchanged. Only the escape byte itself is
  // replaced, so the "[0m" after it stays as text.
  CallAVLog(nullptr, AV_LOG_INFO, "bell%c esc%c[0m tab\tend\n", '\a', '\x1b');
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"[Info] bell? esc?[0m tab\tend"}));
}

TEST_F(AVLogCallbackTest, LongLinesGrowAcrossFragments) {
  const std::string chunk(1500, 'k');
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    // Five fragments of 1501 characters build a line of 7505 before any line feed arrives, so
    // neither a fragment nor the whole line may be cut to a small fixed size.
    CallAVLog(nullptr, AV_LOG_INFO, "%s%d", chunk.c_str(), i);
    expected += chunk + std::to_string(i);
  }
  EXPECT_EQ(LineCount(), 0u);
  // One fragment ends the long line and leaves a long rest behind.
  const std::string rest(3000, 'r');
  CallAVLog(nullptr, AV_LOG_INFO, "\n%s", rest.c_str());
  CallAVLog(nullptr, AV_LOG_INFO, "!\n");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"[Info] " + expected, "[Info] " + rest + "!"}));
}

TEST_F(AVLogCallbackTest, NothingAssembledWhileSkipping) {
  // With no receiver set the fragment must be discarded, not kept. Otherwise the line after the
  // new receiver is set would begin with "dropped fragment " and carry the first context.
  logger_->SetOnLog(nullptr);
  CallAVLog(&first_, AV_LOG_INFO, "dropped fragment ");
  logger_->SetOnLog([this](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the text is taken from the call. The other fields are fixed values, as the check below
    // compares bodies alone.
    lines_.push_back({nullptr, 0, llInfo, line, true});
  });
  CallAVLog(&second_, AV_LOG_INFO, "kept\n");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{Piece(&second_) + "[Info] kept"}));
}

}  // namespace
}  // namespace steadify
