/*
 * Exercises file output from two sides: through a logger, whose lines go to the file and to the
 * recording handler, and through two bare LogFileWriter objects that compete for one path. The
 * logger tests work in a fresh folder and read the file back from disk, so they see what was
 * really written. They cover appending, clearing, a file that cannot be opened, and path changes
 * while other threads log. Failures surface as notifier messages, which the fixture records next
 * to the lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logger_fixture.h"
#include "runtime/log_file.h"

namespace steadify {
namespace {

namespace fs = std::filesystem;
using testing::Body;

// Reads in binary mode so that line ends and UTF-8 bytes come back unchanged. A missing file
// yields an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at line feeds; a final line feed adds no empty entry. Body strips the head only where
// there is one, so a continuation line or foreign text such as "earlier run" comes back as it is.
std::vector<std::string> FileBodies(const fs::path& path) {
  std::vector<std::string> bodies;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) bodies.push_back(Body(line));
  return bodies;
}

class LogFileTest : public testing::LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    dir_ = testing::MakeTestDir();
    path_ = dir_ / "steadify.log";
    // Flag value 1 leaves out the level name, so Body returns just the logged text.
    logger_->SetLogFlags(1);
  }

  void UseFile(const fs::path& path) {
    logger_->SetLogFile(path.string());
    logger_->SetLogToFile(true);
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(LogFileTest, AppendsToAnExistingFileAndAfterReopening) {
  // The temporary stream closes at the end of this statement, so its text is on disk before the
  // logger opens the file.
  std::ofstream(path_) << "earlier run\n";
  UseFile(path_);
  logger_->Log(nullptr, llInfo, "one");
  logger_->Log(nullptr, llInfo, "two\r\nlines");
  logger_->SetLogToFile(false);  // closes the file
  logger_->Log(nullptr, llInfo, "not in the file");
  logger_->SetLogToFile(true);
  logger_->Log(nullptr, llInfo, "\xe4\xb8\xad\xe6\x96\x87");  // UTF-8 stays as it is
  // The second Log call makes two file lines, "two" and "lines", yet counts as one delivery below.
  EXPECT_EQ(FileBodies(path_),
            (std::vector<std::string>{"earlier run", "one", "two", "lines", "\xe4\xb8\xad\xe6\x96\x87"}));
  EXPECT_EQ(LineCount(), 4u);  // OnLog got every line, with or without the file
}

TEST_F(LogFileTest, ClearLogFileTruncatesAnOpenFileOrDeletesAClosedOne) {
  UseFile(path_);
  logger_->Log(nullptr, llInfo, "before");
  logger_->ClearLogFile();  // open: truncated, later lines start at its beginning
  EXPECT_EQ(fs::file_size(path_), 0u);
  logger_->Log(nullptr, llInfo, "after");
  EXPECT_EQ(FileBodies(path_), (std::vector<std::string>{"after"}));

  logger_->SetLogFile((dir_ / "other.log").string());  // closes steadify.log
  logger_->SetLogFile(path_.string());
  logger_->ClearLogFile();  // closed and present: deleted
  EXPECT_FALSE(fs::exists(path_));
  logger_->ClearLogFile();  // neither: nothing happens
  EXPECT_FALSE(fs::exists(path_));

  fs::create_directory(dir_ / "folder.log");
  logger_->SetLogFile((dir_ / "folder.log").string());
  logger_->ClearLogFile();  // a folder is never deleted
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.log"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LogFileTest, UnwritableFileSwitchesFileOutputOff) {
  // Two ways to fail: a file in a folder that does not exist, and a path that is itself a folder.
  for (const fs::path& bad : {dir_ / "missing" / "x.log", dir_}) {
    SCOPED_TRACE(bad.string());
    ClearLines();
    UseFile(bad);
    // ClearLines keeps the recorded messages, so the second pass has to count from where the first
    // one ended.
    const std::size_t messages_before = Messages().size();
    logger_->Log(nullptr, llError, "first");
    logger_->Log(nullptr, llError, "second");
    EXPECT_FALSE(logger_->LogToFile());
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), messages_before + 1);  // shown once, then the file is off
    // Finding the prefix at position 0 makes this a starts-with check; the reason after the colon
    // varies and is left open.
    EXPECT_EQ(messages.back().rfind("Information: Cannot open log file \"" + bad.string() + "\": ", 0), 0u)
        << messages.back();
    EXPECT_EQ(LineCount(), 2u);  // OnLog delivery goes on
  }
  logger_->SetOnLog(nullptr);
  UseFile(dir_ / "missing" / "x.log");
  EXPECT_FALSE(logger_->Skipping());
  logger_->Log(nullptr, llError, "nowhere to go");
  EXPECT_TRUE(logger_->Skipping());  // the failed file was the only sink
}

TEST_F(LogFileTest, LogThreadWritesTheFileWhileSettingsChange) {
  logger_->SetOnLog(nullptr);
  logger_->SetSynchronous(false);
  UseFile(path_);
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 30; ++i) logger_->LogFmt(nullptr, llInfo, "worker %d line %d", w, i);
    });
  }
  const fs::path other = dir_ / "other.log";
  // Even passes select the other file and odd ones path_, so lines may land in either, depending
  // on timing. Just the sum is fixed: 3 workers times 30 lines is 90.
  for (int i = 0; i < 20; ++i) logger_->SetLogFile((i % 2 ? path_ : other).string());
  for (std::thread& w : workers) w.join();
  logger_->SetLogFile(path_.string());
  // Delivery is asynchronous here, so the files may be read only after the flush.
  logger_->Flush();
  std::size_t written = FileBodies(path_).size() + FileBodies(other).size();
  EXPECT_EQ(written, 90u);
}

// The refusal holds between two writers in one process too. It also switches the refused writer
// off, which is why second has to be enabled again once first has closed.
TEST(LogFileWriter, SecondWriterOfOneFileIsRefused) {
  const fs::path path = testing::MakeTestDir() / "shared.log";
  LogFileWriter first, second;
  for (LogFileWriter* writer : {&first, &second}) {
    writer->SetPath(path.string());
    writer->SetEnabled(true);
  }
  std::string error;
  ASSERT_TRUE(first.Append("first", error)) << error;
  EXPECT_FALSE(second.Append("second", error));
  EXPECT_NE(error.find("another process"), std::string::npos) << error;
  EXPECT_FALSE(second.Enabled());
  first.Close();
  second.SetEnabled(true);
  EXPECT_TRUE(second.Append("second", error)) << error;
  EXPECT_EQ(ReadFile(path), "first\nsecond\n");
}

}  // namespace
}  // namespace steadify
