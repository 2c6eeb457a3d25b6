/*
 * Checks what a logger delivers and when it declines to work. Most tests use the fixture's
 * synchronous logger, so a line is already recorded when Log returns and can be examined at once.
 * They cover the line format, the level filter, the sinks, long texts and errors thrown by a
 * handler. Others cover the rule of one host logger at a time, which replaces the automatic one
 * and gives way to a new one when it is destroyed.
 */
#include "runtime/logger.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "logger_fixture.h"
#include "runtime/base_component.h"

namespace steadify {
namespace {

using testing::Body;
using testing::LoggerFixture;

class NamedComponent : public TFFBaseComponent {
 public:
  std::string ClassName() const override { return "TFFEncoder"; }
};

// Eight upper-case hex digits padded with zeros, as in the line head: 4660 becomes 00001234.
std::string ThreadTag(std::uint32_t tid) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "%.8X", tid);
  return tag;
}

using LoggerTest = LoggerFixture;

TEST_F(LoggerTest, LineFormat) {
  NamedComponent encoder;
  encoder.SetName("FFEncoder1");
  logger_->Log(&encoder, llWarning, "hello");
  logger_->SetLogFlags(1);  // no level names
  // Joining before the flags change back keeps this line free of a level name.
  std::thread([&] { logger_->Log(nullptr, llError, "from a worker"); }).join();
  logger_->SetLogFlags(3);
  // A pair of \r\n or \n\r counts as one break and a lone \r as one too, but \n\n remains two,
  // which leaves the empty line before e. The text is still delivered as a single line.
  logger_->Log(nullptr, llInfo, "a\r\nb\rc\n\rd\n\ne");

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The star after the thread tag appears for this thread and is absent from the worker's line
  // below.
  const std::regex first("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[" + ThreadTag(CurrentThreadId()) +
                         "\\]\\* \\[TFFEncoder\\.FFEncoder1\\] \\[Warning\\] hello$");
  EXPECT_TRUE(std::regex_match(lines[0].line, first)) << lines[0].line;
  EXPECT_EQ(lines[0].sender, &encoder);
  EXPECT_EQ(lines[0].thread_id, CurrentThreadId());
  EXPECT_EQ(lines[0].level, llWarning);

  const std::regex second("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[" + ThreadTag(lines[1].thread_id) +
                          "\\] from a worker$");
  EXPECT_TRUE(std::regex_match(lines[1].line, second)) << lines[1].line;
  EXPECT_NE(lines[1].thread_id, CurrentThreadId());
  EXPECT_EQ(lines[1].sender, nullptr);

  EXPECT_EQ(Body(lines[2].line), "[Info] a\nb\nc\nd\n\ne");
}

TEST_F(LoggerTest, LevelFilterLetsQuietThroughAlways) {
  logger_->Log(nullptr, llVerbose, "dropped");
  logger_->Log(nullptr, llInfo, "info");
  // llQuiet is the lowest level, so as a threshold it stops even llPanic, and as a message level
  // it passes.
  logger_->SetLogLevel(llQuiet);
  EXPECT_EQ(logger_->LogLevel(), llQuiet);
  logger_->Log(nullptr, llPanic, "dropped too");
  logger_->Log(nullptr, llQuiet, "always");
  logger_->SetLogLevel(llTrace);
  logger_->LogFmt(nullptr, llTrace, "%s %d", "trace", 56);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"[Info] info", "[Quiet] always", "[Trace] trace 56"}));
}

// Skipping is true while the logger is inactive or has no sink. A sink is a handler, or file
// output that is both enabled and named.
TEST_F(LoggerTest, SkipsWithoutAnySink) {
  EXPECT_FALSE(logger_->Skipping());
  logger_->SetOnLog(nullptr);
  EXPECT_FALSE(logger_->HasOnLog());
  EXPECT_TRUE(logger_->Skipping());
  logger_->SetLogToFile(true);  // without a file name nothing changes
  EXPECT_TRUE(logger_->Skipping());
  // Naming the file does not open it. Nothing is logged in this test, so the bad path never
  // produces a message.
  logger_->SetLogFile("/nonexistent/never-written.log");
  EXPECT_FALSE(logger_->Skipping());
  logger_->SetActive(false);
  EXPECT_TRUE(logger_->Skipping());
  logger_->SetActive(true);
  logger_->SetLogToFile(false);
  EXPECT_TRUE(logger_->Skipping());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoggerTest, TextsAroundTheFixedBufferSizeArriveWhole) {
  // The last length that fits the fixed buffer, the first that does not, and one far beyond. Log
  // and LogFmt fill the item differently, so both are tried.
  for (std::size_t length : {2047u, 2048u, 6000u}) {
    SCOPED_TRACE(length);
    ClearLines();
    std::string text(length, 'm');
    text.back() = '!';
    logger_->Log(nullptr, llInfo, text);
    ASSERT_EQ(LineCount(), 1u);
    EXPECT_EQ(Body(Lines()[0].line), "[Info] " + text);
    ClearLines();
    logger_->LogFmt(nullptr, llInfo, "%s", text.c_str());
    ASSERT_EQ(LineCount(), 1u);
    EXPECT_EQ(Body(Lines()[0].line), "[Info] " + text);
  }
  ClearLines();
  logger_->Log(nullptr, llInfo, "");  // an empty text still makes a line
  ASSERT_EQ(LineCount(), 1u);
  EXPECT_EQ(Body(Lines()[0].line), "[Info] ");
}

TEST_F(LoggerTest, OnlyOneHostLogger) {
  // Caught by hand because the message is checked as well. The failed constructor must also leave
  // the first logger registered, as the lines after it confirm.
  try {
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(&FFLogger(), logger_.get());
  logger_->Log(nullptr, llInfo, "still the logger");
  EXPECT_EQ(LineCount(), 1u);
}

// Uses no fixture, because the fixture's own host logger would already have replaced the automatic
// one.
TEST(LoggerLifetime, HostLoggerReplacesTheAutoCreatedOne) {
  TFFLogger& automatic = FFLogger();
  EXPECT_TRUE(automatic.AutoCreated());
  EXPECT_TRUE(automatic.Skipping());
  EXPECT_EQ(automatic.ClassName(), "TFFLogger");
  EXPECT_TRUE(automatic.TriggerEventInMainThread());
  {
    TFFLogger host;
    EXPECT_FALSE(host.AutoCreated());
    EXPECT_EQ(&FFLogger(), &host);
  }
  TFFLogger& again = FFLogger();
  EXPECT_TRUE(again.AutoCreated());
  // Compares addresses alone; the old reference must not be used for calls once a host logger has
  // taken over.
  EXPECT_NE(&again, &automatic);
}

TEST_F(LoggerTest, HandlerErrorReachesTheCallerInSynchronousMode) {
  logger_->SetOnLog([](const LogSender*, std::uint32_t, TLogLevel, const std::string&) {
    throw std::runtime_error("handler failed");
  });
  // In synchronous mode the handler runs inside Log, so its exception leaves through the call that
  // logged the line.
  EXPECT_THROW(logger_->Log(nullptr, llInfo, "x"), std::runtime_error);
  // The libraries' entrance never lets it through; it is shown instead.
  testing::CallAVLog(nullptr, AV_LOG_ERROR, "%s\n", "y");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Information: handler failed"}));
}

TEST_F(LoggerTest, RefusedThreadPriorityIsAWarning) {
  bool applied = true;
  std::uint32_t tid = 0;
  std::thread([&] {
    tid = CurrentThreadId();
    applied = SetCurrentThreadPriority(tpTimeCritical);
    if (applied) {
      // On Linux a thread id is accepted here and gives that thread's own nice value, so the check
      // has to run while the worker is alive.
      EXPECT_EQ(getpriority(PRIO_PROCESS, tid), -15);
    }
  }).join();
  // The outcome depends on the user's rights. If the priority was granted, there is no warning to
  // look for.
  if (applied) GTEST_SKIP() << "this user may raise thread priorities";
  ASSERT_EQ(LineCount(), 1u);
  EXPECT_EQ(Lines()[0].level, llWarning);
  EXPECT_NE(Lines()[0].line.find("time critical priority of thread " + std::to_string(tid)),
            std::string::npos);
}

}  // namespace
}  // namespace steadify
