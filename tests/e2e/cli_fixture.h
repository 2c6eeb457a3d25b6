// The e2e fixture: one shaky clip made per suite, a folder per test for the
// videos and one the tool uses as its temporary folder (TMPDIR).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cli_runner.h"
#include "loader/temp_dir.h"

namespace steadify::testing {

class CliTest : public ::testing::Test {
 protected:
  static constexpr double kClipSeconds = 3;
  static constexpr int kClipFrames = 75;

  static void SetUpTestSuite() {
    clips_ = std::make_unique<TempDir>();
    WriteShakyClip(*clips_ / "shaky.mp4", kClipSeconds);
  }
  static void TearDownTestSuite() { clips_.reset(); }

  // The suite's clip copied into `folder` (the test's folder) as `name`.
  static std::string ClipIn(const std::filesystem::path& folder, const std::string& name) {
    const std::string path = folder / name;
    std::filesystem::copy_file(*clips_ / "shaky.mp4", path);
    return path;
  }
  std::string Clip(const std::string& name) { return ClipIn(dir_.path(), name); }
  CliResult Run(const std::vector<std::string>& args, bool as_nobody = false) {
    return RunCli(args, {tmp_.path(), as_nobody, {}, {}});
  }
  // Nothing left in the tool's temporary folder.
  void ExpectNoTemporaryFiles() { EXPECT_TRUE(FolderNames(tmp_.path()).empty()); }

  static std::unique_ptr<TempDir> clips_;
  TempDir dir_;
  TempDir tmp_;
};

inline std::unique_ptr<TempDir> CliTest::clips_;

}  // namespace steadify::testing
