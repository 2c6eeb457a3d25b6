/*
 * Tests the ring that carries log items to a reader, and the items themselves. Items enter by Push
 * and leave by Pop in order, or by TakeThreadItem for one thread, while the signal tells a reader
 * when to look. The item tests follow a text from the fixed buffer into a separately allocated
 * block as it grows, and check the reporter prefix built from a LogSender or from a library
 * context. Fake contexts stand in for the libraries, so none has to be loaded.
 */
#include "runtime/log_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "runtime/base_component.h"
#include "runtime/thread_util.h"

namespace steadify {
namespace {

TLogItem ItemOf(std::uint32_t thread_id, const std::string& text) {
  TLogItem item;
  item.ThreadID = thread_id;
  AssignLogText(item, text);
  return item;
}

// Pops until the queue reports empty. Each text is copied into a string because the next Pop
// reuses the same item.
std::vector<std::string> Drain(TLogQueue& queue) {
  std::vector<std::string> texts;
  TLogItem item;
  while (queue.Pop(item)) texts.push_back(item.Text());
  return texts;
}

// A push into a full ring succeeds at the cost of the oldest item: 130 pushes with 127 kept means
// that three were lost.
TEST(LogQueue, FullRingDropsItsOldestItem) {
  TLogQueue queue;
  for (int i = 0; i < 130; ++i) {
    // Long texts among the dropped ones: their blocks must be freed.
    queue.Push(ItemOf(1, i < 5 ? std::string(3000, 'x') + std::to_string(i) : std::to_string(i)));
    EXPECT_TRUE(queue.Signal().IsSet());
  }
  EXPECT_EQ(queue.Count(), 127u);
  const std::vector<std::string> texts = Drain(queue);
  ASSERT_EQ(texts.size(), 127u);
  EXPECT_EQ(texts.front(), std::string(3000, 'x') + "3");  // 0, 1 and 2 were dropped
  EXPECT_EQ(texts.back(), "129");
  EXPECT_FALSE(queue.Signal().IsSet());  // reset by the pop that emptied it
}

TEST(LogQueue, TakeThreadItemKeepsTheOthersInOrderAcrossTheWrap) {
  TLogQueue queue;
  // Move the head near the end of the ring so the items wrap around.
  for (int i = 0; i < 125; ++i) queue.Push(ItemOf(9, "old"));
  EXPECT_EQ(Drain(queue).size(), 125u);

  queue.Push(ItemOf(1, "a1"));
  queue.Push(ItemOf(2, "b"));
  queue.Push(ItemOf(1, "a2"));
  queue.Push(ItemOf(3, "c"));
  queue.Push(ItemOf(4, "d"));
  TLogItem taken;
  // Thread 1 has two items and the older one must come out, leaving b, a2, c, d with the gap
  // closed.
  ASSERT_TRUE(queue.TakeThreadItem(1, taken));
  EXPECT_STREQ(taken.Text(), "a1");
  ASSERT_TRUE(queue.TakeThreadItem(4, taken));  // the newest
  EXPECT_STREQ(taken.Text(), "d");
  // A miss returns false and leaves the queue unchanged, as the drain below shows.
  EXPECT_FALSE(queue.TakeThreadItem(7, taken));
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"b", "a2", "c"}));
  EXPECT_FALSE(queue.TakeThreadItem(2, taken));
}

TEST(LogQueue, ClearEmptiesAndWakesAReader) {
  TLogQueue queue;
  queue.Push(ItemOf(1, std::string(5000, 'y')));
  queue.Push(ItemOf(2, "short"));
  TLogItem item;
  ASSERT_TRUE(queue.Pop(item));
  // One item is still queued. Resetting the signal by hand means that only Clear can have set it
  // again, so a woken reader must accept a Pop that finds nothing.
  queue.Signal().Reset();
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(queue.Signal().IsSet());
  EXPECT_FALSE(queue.Pop(item));
}

TEST(LogItem, TextsMoveOutOfTheFixedBufferAtItsSize) {
  struct Case {
    std::size_t length;
    bool pending;  // the rest of a library line rather than a Log text
    int extra_size;
  };
  // 2047 characters and the terminator just fill the fixed buffer. Beyond that, a Log text gets
  // its length plus 1 rounded up to 16: 5001 becomes 5008. A pending text is rounded up to 2048 to
  // leave room for growth: 4095 needs 4096, while 4096 needs 4097 and gets 6144.
  const Case cases[] = {
      {0, false, 0},     {2047, false, 0},    {2048, false, 2064}, {5000, false, 5008},
      {2047, true, 0},   {2048, true, 4096},  {4095, true, 4096},  {4096, true, 6144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << (c.pending ? " pending" : " log"));
    std::string text(c.length, 'q');
    if (!text.empty()) text.back() = 'z';
    TLogItem item;
    if (c.pending) {
      AssignPendingText(item, text);
    } else {
      AssignLogText(item, text);
    }
    EXPECT_EQ(item.ExtraSize, c.extra_size);
    EXPECT_EQ(item.ExtraMsg != nullptr, c.extra_size != 0);
    EXPECT_EQ(item.Text(), text);
    TLogItem copy = item.Clone();
    EXPECT_EQ(copy.Text(), text);
    // A clone needs a block of its own, since either item may be changed or destroyed first.
    EXPECT_TRUE(c.extra_size == 0 || copy.ExtraMsg.get() != item.ExtraMsg.get());
  }
}

// GCC accepts the attribute in this position on a declaration but not on a definition, hence the
// separate line. It lets the compiler check the arguments against the format.
void Append(TLogItem& item, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(TLogItem& item, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  AppendLogText(item, fmt, vl);
  va_end(vl);
}

TEST(LogItem, AppendedFragmentsGrowTheTextBlock) {
  TLogItem item;
  // The sizes are chosen to cross two limits: 2000 fits the fixed buffer, 2100 moves to a 4096
  // block, and 7101 plus the terminator needs 8192, the next multiple of 2048.
  const std::string a(2000, 'a'), b(100, 'b'), c(5000, 'c');
  Append(item, "%s", a.c_str());
  EXPECT_EQ(item.ExtraMsg, nullptr);
  Append(item, "%s", b.c_str());
  EXPECT_EQ(item.ExtraSize, 4096);
  // The text moves as a whole, so the fixed buffer must end up empty and not keep the first part.
  EXPECT_EQ(item.LogMsg[0], '\0');
  Append(item, "%s%d", c.c_str(), 7);
  EXPECT_EQ(item.ExtraSize, 8192);
  EXPECT_EQ(item.Text(), a + b + c + "7");
}

TEST(LogItem, ControlBytesBecomeQuestionMarks) {
  // An array, because masking works in place. Bytes 0x08 to 0x0d stay, while 0x07, 0x0e, 0x1b and
  // 0x1f are replaced. The last two bytes are one UTF-8 character and must survive even where char
  // is signed and they compare as negative.
  char text[] = "\a bell\t\x1b[1m\b\n\v\f\r\x0e\x1f\x7f\xc3\xa9";
  MaskControlBytes(text);
  EXPECT_STREQ(text, "? bell\t?[1m\b\n\v\f\r??\x7f\xc3\xa9");
}

class Component : public TFFBaseComponent {
 public:
  std::string ClassName() const override { return "TFFEncoder"; }
};

// A sender that may have an owner. The pointer is not owned, so the owner has to outlive the task.
class Task : public LogSender {
 public:
  explicit Task(const LogSender* owner) : owner_(owner) {}
  std::string ClassName() const override { return "TFFmpeg"; }
  const LogSender* LogOwner() const override { return owner_; }

 private:
  const LogSender* owner_;
};

TEST(LogItem, ReporterInfoOfSenders) {
  Component encoder;
  encoder.SetName("FFEncoder1");
  const Task owned(&encoder), loose(nullptr);
  Component unnamed;
  // An owner's prefix replaces the sender's own, while item.Reporter still holds the sender
  // itself. An unnamed component keeps the dot after its class name.
  const std::pair<const LogSender*, std::string> cases[] = {
      {&encoder, "[TFFEncoder.FFEncoder1] "},
      {&owned, "[TFFEncoder.FFEncoder1] "},
      {&loose, "[TFFmpeg] "},
      {&unnamed, "[TFFEncoder.] "},
      {nullptr, ""},
  };
  for (const auto& [sender, expected] : cases) {
    SCOPED_TRACE(expected);
    TLogItem item;
    InitLogItem(item, ltLogger, sender, llWarning);
    EXPECT_STREQ(item.ReporterInfo, expected.c_str());
    EXPECT_EQ(item.Reporter, sender);
    EXPECT_EQ(item.ThreadID, CurrentThreadId());
    EXPECT_EQ(item.LogLevel, llWarning);
  }

  class LongName : public LogSender {
   public:
    std::string ClassName() const override { return std::string(400, 'L'); }
  } long_name;
  TLogItem item;
  InitLogItem(item, ltLogger, &long_name, llInfo);
  // A class name of 400 letters is cut to the limit and still terminated.
  EXPECT_EQ(std::strlen(item.ReporterInfo), kReporterInfoMax);
}

// The libraries read the AVClass pointer from the start of a context, so av_class must remain the
// first member.
struct FakeContext {
  const AVClass* av_class;
  void* parent;
  const char* name;
};

const char* FakeItemName(void* ctx) { return static_cast<FakeContext*>(ctx)->name; }

std::string Piece(const char* name, const void* ctx) {
  char piece[128];
  std::snprintf(piece, sizeof piece, "[%s @ %p] ", name, ctx);
  return piece;
}

TEST(LogItem, ReporterInfoOfLibraryContexts) {
  AVClass named{};
  named.class_name = "fake";
  named.item_name = &FakeItemName;
  // Tells the reader of a context where its parent pointer lies; bare leaves this at 0, which
  // means no parent.
  named.parent_log_context_offset = offsetof(FakeContext, parent);
  AVClass bare{};
  bare.class_name = "bare";  // no item_name, and avutil is not loaded here

  FakeContext parent{&named, nullptr, "demuxer"};
  FakeContext child{&named, &parent, "decoder"};
  FakeContext orphan{&named, nullptr, "filter"};
  FakeContext plain{&bare, nullptr, nullptr};
  FakeContext classless{nullptr, nullptr, nullptr};
  // The parent's piece comes before the child's. Without item_name the class name is used, and a
  // context without a class gets no prefix at all.
  const std::pair<void*, std::string> cases[] = {
      {&child, Piece("demuxer", &parent) + Piece("decoder", &child)},
      {&orphan, Piece("filter", &orphan)},
      {&plain, Piece("bare", &plain)},
      {&classless, ""},
      {nullptr, ""},
  };
  for (const auto& [ctx, expected] : cases) {
    SCOPED_TRACE(expected);
    TLogItem item;
    InitLogItem(item, ltAVLog, ctx, llError);
    EXPECT_STREQ(item.ReporterInfo, expected.c_str());
  }
}

}  // namespace
}  // namespace steadify
