// Outputs that cannot take what the run writes: the run ends with the
// cause in its message, FFinished false and the failure reported, never as
// a success.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "output_test_support.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

using std::chrono::milliseconds;

class OutputFaultsTest : public InputTest {};

// A full device fails the writes: early for a muxer that writes as it goes,
// only at the trailer for one whose writes stay buffered until then.
TEST_F(OutputFaultsTest, AFullDeviceFailsTheRun) {
  for (const char* format : {"rawvideo", "matroska"}) {
    SCOPED_TRACE(format);
    TCustomFFmpeg engine;
    const ConversionResult result = RunConversion(engine, {{"-f lavfi", "testsrc2=s=160x120:r=25:d=2"}},
                                                  std::string("-f ") + format, "/dev/full");
    ASSERT_TRUE(result.opened) << result.message;
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_NE(result.message.find("No space left on device"), std::string::npos) << result.message;
  }
}

TEST_F(OutputFaultsTest, AReadOnlyFolderIsRefusedAtOpening) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders (cli_faults covers it as another user)";
  const std::filesystem::path folder = dir_ / "read-only";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ASSERT_GE(OpenLavfi(), 0) << engine_.LastError();
  EXPECT_LT(OpenOutput(engine_, "", folder / "out.mkv"), 0);
  EXPECT_EQ(engine_.LastError(), (folder / "out.mkv").string() + ": Permission denied");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// The descriptor would go on writing into a file nobody can reach: the run
// notices the name no longer leads to its file and fails.
TEST_F(OutputFaultsTest, AnOutputWhoseFolderIsRemovedDuringTheRunFailsIt) {
  const std::filesystem::path folder = dir_ / "vanishing";
  std::filesystem::create_directory(folder);
  TCustomFFmpeg engine;
  ASSERT_GE(OpenInput(engine, "-re -f lavfi", "testsrc2=s=160x120:r=25:d=4"), 0) << engine.LastError();
  ASSERT_GE(OpenOutput(engine, "-c:v mpeg4", folder / "out.mkv"), 0) << engine.LastError();
  engine.StartConvert(true);
  // The header went out: the run is writing.
  while (engine.FControl.FLastWrite == INT64_MAX) std::this_thread::sleep_for(milliseconds(10));
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(engine.FStatus.FStopEvent.WaitFor(milliseconds(60000)));
  engine.Stop(true);  // joins
  EXPECT_FALSE(engine.FStatus.FFinished);
  EXPECT_TRUE(engine.FatalException());
  EXPECT_EQ(engine.FatalMessage(),
            "Output file #0 (" + (folder / "out.mkv").string() + ") was removed during the run; what was written is "
            "lost.");
}

}  // namespace
}  // namespace steadify::testing
