// Delivery across threads: the log thread, OnLog on the main thread,
// synchronous mode, a logger destroyed with a call still queued, and exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "logger_fixture.h"
#include "runtime/sync.h"

namespace steadify {
namespace {

using testing::Body;

class LoggerDeliveryTest : public testing::LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    logger_->SetTriggerEventInMainThread(true);
  }

  void TearDown() override {
    MainThread().SetWakeUp(nullptr);
    LoggerFixture::TearDown();
  }

  // Each worker's lines end in "#<n>": every worker's numbers must arrive
  // complete and in the order it logged them, and all on the main thread.
  void ExpectEachWorkerInOrder(std::size_t workers, int lines_per_worker) {
    std::map<std::uint32_t, std::vector<int>> numbers;
    for (const auto& l : Lines()) {
      EXPECT_TRUE(l.on_main_thread);
      const std::string body = Body(l.line);
      const auto hash = body.rfind('#');
      if (hash != std::string::npos) numbers[l.thread_id].push_back(std::stoi(body.substr(hash + 1)));
    }
    std::vector<int> in_order(static_cast<std::size_t>(lines_per_worker));
    for (int i = 0; i < lines_per_worker; ++i) in_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(numbers.size(), workers);
    for (const auto& [tid, n] : numbers) EXPECT_EQ(n, in_order) << tid;
  }
};

TEST_F(LoggerDeliveryTest, LogThreadDeliversOnTheMainThreadInOrder) {
  logger_->SetSynchronous(false);
  constexpr int kWorkers = 3, kLines = 30;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) logger_->LogFmt(nullptr, llInfo, "line #%d", i);
    });
  }
  MainThread().ServeUntil([&] { return LineCount() == kWorkers * kLines; });
  for (std::thread& w : workers) w.join();
  logger_->Flush();
  EXPECT_EQ(LineCount(), static_cast<std::size_t>(kWorkers * kLines));
  ExpectEachWorkerInOrder(kWorkers, kLines);
}

TEST_F(LoggerDeliveryTest, SynchronousDeliveryWhileTheMainThreadAlsoLogs) {
  // Workers wait for the main thread to run OnLog while the main thread
  // itself logs: nobody may hold a lock the other needs.
  const auto dir = testing::MakeTestDir();
  logger_->SetLogFile((dir / "sync.log").string());
  logger_->SetLogToFile(true);
  constexpr int kWorkers = 2, kLines = 40;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) {
          logger_->LogFmt(nullptr, llInfo, "worker #%d", i);
        } else {
          testing::CallAVLog(nullptr, AV_LOG_INFO, "library #%d\n", i);
        }
      }
      ++finished;
    });
  }
  int main_lines = 0;
  while (finished.load() < kWorkers) {
    logger_->Log(nullptr, llInfo, "main");
    testing::CallAVLog(nullptr, AV_LOG_INFO, "main library %d\n", main_lines);
    ++main_lines;
    MainThread().Drain();
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(LineCount(), static_cast<std::size_t>(kWorkers * kLines + 2 * main_lines));
  ExpectEachWorkerInOrder(kWorkers, kLines);
  logger_->SetLogToFile(false);
  std::ifstream file(dir / "sync.log");
  std::size_t file_lines = 0;
  for (std::string line; std::getline(file, line);) ++file_lines;
  EXPECT_EQ(file_lines, LineCount());
}

TEST_F(LoggerDeliveryTest, HandlerErrorsOnTheLogThreadAreShownAndDeliveryGoesOn) {
  logger_->SetSynchronous(false);
  logger_->SetTriggerEventInMainThread(false);
  std::atomic<int> calls{0};
  logger_->SetOnLog([&](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
    ++calls;
    if (Body(line) == "[Info] bad") throw std::runtime_error("handler broke");
  });
  logger_->Log(nullptr, llInfo, "bad");
  logger_->Log(nullptr, llInfo, "good");
  logger_->Flush();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Information: handler broke"}));
}

TEST_F(LoggerDeliveryTest, DestroyedLoggerDropsTheCallItsLineHasQueued) {
  logger_->SetSynchronous(false);
  std::atomic<int> handled{0};
  logger_->SetOnLog([&](const LogSender*, std::uint32_t, TLogLevel, const std::string&) { ++handled; });
  Event queued;
  MainThread().SetWakeUp([&] { queued.Set(); });
  std::thread([&] { logger_->Log(nullptr, llInfo, "late"); }).join();
  queued.Wait();  // the log thread now waits in SyncCall for this thread
  logger_.reset();  // must serve that call without running the old handler
  EXPECT_EQ(handled.load(), 0);
  FFLogger().Flush();
}

TEST_F(LoggerDeliveryTest, ExitWithLinesWaitingForTheMainThreadDoesNotHang) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        logger_->SetSynchronous(false);
        std::thread([&] {
          for (int i = 0; i < 50; ++i) logger_->LogFmt(nullptr, llInfo, "queued %d", i);
        }).join();
        std::exit(0);  // nobody serves the main-thread queue before the exit
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        logger_->SetSynchronous(false);
        std::thread([&] {
          for (int i = 0; i < 50; ++i) logger_->LogFmt(nullptr, llInfo, "queued %d", i);
        }).join();
        MainThread().Shutdown();  // the main thread stopped serving first
        ShutdownLogger();
        logger_->Log(nullptr, llInfo, "after shutdown");
        std::exit(LineCount() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace steadify
