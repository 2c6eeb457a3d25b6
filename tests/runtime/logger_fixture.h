// A host logger that records every delivered line, plus helpers the logger
// suites share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "runtime/logger.h"
#include "runtime/main_thread.h"
#include "runtime/notifier.h"
#include "runtime/thread_util.h"

namespace steadify::testing {

struct DeliveredLine {
  const LogSender* sender;
  std::uint32_t thread_id;
  TLogLevel level;
  std::string line;
  bool on_main_thread;
};

// The part of a line after its time and thread ("hh:nn:ss.zzz [XXXXXXXX]* ").
inline std::string Body(const std::string& line) {
  static const std::regex head(R"(^\d\d:\d\d:\d\d\.\d{3} \[[0-9A-F]{8}\]\*? )");
  return std::regex_replace(line, head, "", std::regex_constants::format_first_only);
}

// Calls the libraries' entrance the way avutil does, with a va_list.
inline void CallAVLog(void* avcl, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
inline void CallAVLog(void* avcl, int level, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  AVLogCallback(avcl, level, fmt, vl);
  va_end(vl);
}

// A folder of its own for each test, under the build's test-tmp.
inline std::filesystem::path MakeTestDir() {
  const char* root = std::getenv("STEADIFY_TEST_TMP");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
  dir /= std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Synchronous delivery straight to the handler on the logging thread: every
// Log has delivered its line when it returns, also on a worker the test
// thread joins.
class LoggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_unique<TFFLogger>();
    logger_->SetActive(true);
    logger_->SetLogLevel(llInfo);
    logger_->SetLogFlags(3);
    logger_->SetLogToFile(false);
    logger_->SetLogFile("");
    logger_->SetSynchronous(true);
    logger_->SetTriggerEventInMainThread(false);
    logger_->SetOnLog([this](const LogSender* sender, std::uint32_t thread_id, TLogLevel level,
                             const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({sender, thread_id, level, line, MainThread().IsMainThread()});
    });
    SetMessageNotifier([this](const std::string& caption, const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back(caption + ": " + text);
    });
  }

  void TearDown() override {
    logger_.reset();
    SetMessageNotifier(nullptr);
    TFFLogger& fallback = FFLogger();
    fallback.SetSynchronous(false);
    fallback.SetLogFlags(3);
    fallback.SetLogLevel(llInfo);
    fallback.SetLogToFile(false);
    fallback.SetLogFile("");
  }

  std::vector<DeliveredLine> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  std::vector<std::string> Bodies() {
    std::vector<std::string> bodies;
    for (const DeliveredLine& l : Lines()) bodies.push_back(Body(l.line));
    return bodies;
  }

  std::size_t LineCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
  }

  void ClearLines() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

  std::unique_ptr<TFFLogger> logger_;
  std::mutex mu_;
  std::vector<DeliveredLine> lines_;      // protected by mu_
  std::vector<std::string> messages_;     // protected by mu_
};

}  // namespace steadify::testing
