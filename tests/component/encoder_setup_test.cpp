// The encoder's set-up side: tasks, inputs, outputs, the list, queries,
// properties, stream information and the libraries.
#include <stdexcept>
#include <string>

#include "../loader/fresh_process.h"
#include "common/media_fixture.h"
#include "component/hook_options.h"
#include "component_support.h"
#include "runtime/loader.h"

namespace steadify::testing {
namespace {

using EncoderSetupTest = ComponentTest;

TEST_F(EncoderSetupTest, AddTaskKeepsTheInputRecordAndRefusesABadInput) {
  TFFEncoder encoder;
  TInputOptions record;
  InitInputOptions(&record);
  record.Options = "-f lavfi";
  record.Tag = 7;
  EXPECT_EQ(encoder.AddTask("testsrc2=d=1:s=64x48", &record), 0) << encoder.LastErrMsg();
  EXPECT_EQ(record.FileName, "testsrc2=d=1:s=64x48");  // an empty name is filled in
  const TInputOptions stored = encoder.InputOptions(0, 0);
  EXPECT_EQ(stored.FileName, "testsrc2=d=1:s=64x48");
  EXPECT_EQ(stored.Tag, 7);
  EXPECT_EQ(encoder.InputCount(0), 1);
  EXPECT_NE(encoder.InputFiles(0, 0), nullptr);
  EXPECT_EQ(encoder.FFmpegs(0)->Parent(), &encoder);

  // A further input with a nil record, which reads back as defaults.
  const std::string clip = dir_ / "clip.mkv";
  WriteMediaFile(clip, SampleVideo());
  // The result is the index of the new input within the task, 1 after the first input's 0; a
  // negative result means failure.
  EXPECT_EQ(encoder.AddInput(0, clip, nullptr), 1) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.InputOptions(0, 1).FileName, "");

  const int failed = encoder.AddTask(dir_ / "missing.mkv");
  EXPECT_LT(failed, 0);
  EXPECT_NE(encoder.LastErrMsg().find("missing.mkv"), std::string::npos) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.TasksCount(), 1) << "a failed AddTask leaves no task behind";
  // The same missing file gives the same error code whether it is a task's first input or a
  // further one.
  EXPECT_EQ(encoder.AddInput(0, dir_ / "missing.mkv"), failed);
  EXPECT_EQ(encoder.InputCount(0), 2) << "a failed AddInput keeps the earlier inputs";
  // Index 2 is the place the failed input would have taken after inputs 0 and 1.
  EXPECT_EQ(encoder.InputOptions(0, 2).FileName, "") << "the failed input's record is reset";
}

// Most queries answer a bad index with a neutral value: -1, a null pointer or a default record,
// whose hook depth is 32 bits. FFmpegs and AddInput throw instead when the task index is outside
// the list.
TEST_F(EncoderSetupTest, QueriesOutsideTheListOrTheFilesAreSafe) {
  TFFEncoder encoder;
  AddClipTask(encoder, 1);
  EXPECT_EQ(encoder.InputCount(3), -1);
  EXPECT_EQ(encoder.InputFiles(0, 1), nullptr);
  EXPECT_EQ(encoder.InputFiles(0, -1), nullptr);
  EXPECT_EQ(encoder.OutputFiles(0, 1), nullptr);
  EXPECT_NE(encoder.OutputFiles(0, 0), nullptr);
  EXPECT_EQ(encoder.Decoders(0, 4), nullptr);
  EXPECT_EQ(encoder.Decoders(2, 0), nullptr);
  EXPECT_EQ(encoder.InputOptions(0, 9).Tag, 0);
  EXPECT_EQ(encoder.OutputOptions(5, 0).VideoHookBitsPixel, 32);
  // Caught by hand because the message is checked as well as the type.
  try {
    encoder.FFmpegs(5);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  EXPECT_THROW(encoder.AddInput(-1, "x"), std::out_of_range);
}

// A released slot is still inside the list, so AddInput and SetOutput report it with -1 and an
// error text rather than throwing as they would for a bad index. The other task keeps its index.
TEST_F(EncoderSetupTest, ReleasedSlotsStayAndRefuseNewFiles) {
  TFFEncoder encoder;
  AddClipTask(encoder, 1);
  AddClipTask(encoder, 1);
  TFFmpeg* second = encoder.FFmpegs(1);
  delete encoder.FFmpegs(0);  // anyone may free a task: its slot becomes nil
  EXPECT_EQ(encoder.TasksCount(), 2);
  EXPECT_EQ(encoder.FFmpegs(0), nullptr);
  EXPECT_EQ(encoder.FFmpegs(1), second);
  EXPECT_EQ(encoder.InputCount(0), -1);
  EXPECT_EQ(encoder.InputOptions(0, 0).FileName, "");
  EXPECT_EQ(encoder.Decoders(0, 0), nullptr);
  EXPECT_FALSE(encoder.InitTask(0));
  EXPECT_EQ(encoder.AddInput(0, "x"), -1);
  EXPECT_EQ(encoder.LastErrMsg(), "The task #0 had been released.");
  EXPECT_EQ(encoder.SetOutput(0, dir_ / "y.mkv"), -1);
  EXPECT_EQ(encoder.LastErrMsg(), "The task #0 had been released.");
  EXPECT_EQ(encoder.GetTaskIndex(second), 1);
}

// Removing, unlike releasing, closes the gap: t0, t1, t2 becomes t1, t2, and the exchange then
// makes it t2, t1.
TEST_F(EncoderSetupTest, RemoveAndExchangeMoveTasks) {
  TFFEncoder encoder;
  for (int i = 0; i < 3; ++i) AddClipTask(encoder, 1);
  TFFmpeg* t0 = encoder.FFmpegs(0);
  TFFmpeg* t1 = encoder.FFmpegs(1);
  TFFmpeg* t2 = encoder.FFmpegs(2);
  encoder.RemoveTask(0);
  ASSERT_EQ(encoder.TasksCount(), 2);
  EXPECT_EQ(encoder.FFmpegs(0), t1);
  // Only the pointer's value is looked up; the test does not use the task behind t0 after its
  // removal.
  EXPECT_EQ(encoder.GetTaskIndex(t0), -1);
  encoder.Exchange(0, 1);
  EXPECT_EQ(encoder.FFmpegs(0), t2);
  EXPECT_EQ(encoder.FFmpegs(1), t1);
  // With two tasks left, 2 is one past the last index.
  EXPECT_THROW(encoder.Exchange(0, 2), std::out_of_range);
  encoder.ClearTasks();
  EXPECT_EQ(encoder.TasksCount(), 0);
}

// A hook option is matched as a whole word in any letter case and rewritten in the engine's
// spelling; spaces around the string are dropped. A longer word that merely contains the name,
// such as -videoinputhookx, stays as it is.
TEST_F(EncoderSetupTest, HookOptionsAreSpelledForTheEngine) {
  const struct {
    const char* options;
    const char* normalized;
  } cases[] = {
      {"-VIDEOINPUTHOOK", "-VideoInputHook"},
      {"  -c copy -videoinputhook  ", "-c copy -VideoInputHook"},
      {"-audioinputhook -AUDIOOUTPUTHOOK -frameinputhook -FrameOutputHook -videooutputhook",
       "-AudioInputHook -AudioOutputHook -FrameInputHook -FrameOutputHook -VideoOutputHook"},
      {"-videoinputhookx -xvideoinputhook", "-videoinputhookx -xvideoinputhook"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(NormalizeHookOptions(c.options), c.normalized);
  }

  TOutputOptions record;
  HookSwitchesFromOptions("-c copy -videoinputhook", record);
  EXPECT_TRUE(record.VideoInputHook);
  EXPECT_FALSE(record.VideoOutputHook);
  // The same record is used again, so a switch set by the first call has to be cleared when the
  // new options lack it.
  HookSwitchesFromOptions("-c copy -videoinputhookx", record);
  EXPECT_FALSE(record.VideoInputHook);
}

TEST_F(EncoderSetupTest, SetOutputHandsTheEngineItsHookOption) {
  TFFEncoder encoder;
  ASSERT_EQ(encoder.AddTask("testsrc2=d=1:s=64x48", "-f lavfi"), 0);
  // The engine's option names are case-sensitive: it accepts the upper-case
  // text only because it arrives as -VideoInputHook.
  EXPECT_EQ(encoder.SetOutput(0, dir_ / "hook.mkv", "-c:v mpeg4 -VIDEOINPUTHOOK"), 0) << encoder.LastErrMsg();
  EXPECT_TRUE(encoder.OutputOptions(0, 0).VideoInputHook);
  EXPECT_EQ(encoder.OutputOptions(0, 0).FileName, dir_ / "hook.mkv");
  EXPECT_TRUE(encoder.FFmpegs(0)->FEvents.FOnInputVideoHook != nullptr);
  EXPECT_FALSE(encoder.FFmpegs(0)->FEvents.FOnOutputVideoHook != nullptr);

  // The failed output would have been number 1, after hook.mkv as number 0; that is the record
  // checked for being empty.
  EXPECT_LT(encoder.SetOutput(0, dir_ / "bad.mkv", "-c:v mpeg4 -no_such_option 1"), 0);
  EXPECT_FALSE(encoder.LastErrMsg().empty());
  EXPECT_EQ(encoder.OutputOptions(0, 1).FileName, "") << "the failed output's record is reset";
}

TEST_F(EncoderSetupTest, IntervalsAndTimeoutsReachTheTasks) {
  TFFEncoder encoder;
  EXPECT_EQ(encoder.ProgressInterval(), 500);
  EXPECT_EQ(encoder.PreviewInterval(), 100);
  encoder.SetProgressInterval(250);
  AddClipTask(encoder, 1);
  // The encoder counts in milliseconds and the engine in microseconds: 250 becomes 250000.
  EXPECT_EQ(encoder.FFmpegs(0)->Settings().ReportInterval, 250000) << "copied when the task is made";

  // Both values lie below the smallest interval and become 10 ms. The task already exists, so
  // these calls also show that later changes reach it; the timeouts are passed on unscaled.
  encoder.SetProgressInterval(5);
  encoder.SetPreviewInterval(-3);
  encoder.SetReadTimeout(1234);
  encoder.SetWriteTimeout(4321);
  encoder.SetPreviewVideo(true);
  EXPECT_EQ(encoder.ProgressInterval(), 10);
  EXPECT_EQ(encoder.PreviewInterval(), 10);
  TFFmpeg* task = encoder.FFmpegs(0);
  const TEngineSettings settings = task->Settings();
  EXPECT_EQ(settings.ReportInterval, 10000);
  EXPECT_EQ(settings.PreviewInterval, 10000);
  EXPECT_EQ(settings.ReadTimeout, 1234);
  EXPECT_EQ(settings.WriteTimeout, 4321);
  EXPECT_EQ(task->PostHooks(), static_cast<TPostHooks>(TPostHook::phPreview));
  // Switching the preview off must clear its flag in the task as well, leaving no hooks.
  encoder.SetPreviewVideo(false);
  EXPECT_EQ(task->PostHooks(), 0);
}

TEST_F(EncoderSetupTest, StreamInformationOfAnOpenedInput) {
  const std::string clip = dir_ / "clip.mkv";
  WriteMediaFile(clip, SampleVideo());
  TFFEncoder encoder;
  ASSERT_EQ(encoder.AddTask(clip), 0) << encoder.LastErrMsg();

  TFFDecoder& standalone = encoder.Decoder();
  EXPECT_EQ(standalone.StreamCount(), 0);
  ASSERT_TRUE(standalone.LoadFile(clip)) << standalone.LastErrMsg();
  // The same checks run on the decoder of the task's input and on the standalone one that loaded
  // the same file, since both have to describe it alike.
  for (TFFDecoder* info : {encoder.Decoders(0, 0), &standalone}) {
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->StreamCount(), 2);
    const int v = info->FirstStreamOf(AVMEDIA_TYPE_VIDEO);
    const int a = info->FirstStreamOf(AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(info->CodecName(v), "mpeg4");
    EXPECT_EQ(info->CodecName(a), "aac");
    EXPECT_EQ(info->Width(v), 64);
    EXPECT_EQ(info->Height(v), 48);
    // An audio stream has no picture, so its width reads as 0.
    EXPECT_EQ(info->Width(a), 0);
    EXPECT_EQ(av_q2d(info->FrameRate(v)), 10.0);
    EXPECT_NEAR(static_cast<double>(info->Duration()) / AV_TIME_BASE, 2.0, 0.2);  // plus the audio encoder's padding
    // The clip has streams 0 and 1, so 2 is one past the last; bad stream indexes give an unknown
    // type or an empty name.
    EXPECT_EQ(info->StreamType(2), AVMEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(info->CodecName(-1), "");
  }
  EXPECT_FALSE(standalone.LoadFile(dir_ / "missing.mkv"));
  EXPECT_FALSE(standalone.LastErrMsg().empty());
  // A failed load also drops the streams of the file loaded before.
  EXPECT_EQ(standalone.StreamCount(), 0);
}

// The loader state is process-wide: this runs in a process of its own,
// which starts without libraries.
TEST(EncoderLibraryTest, LibrariesLoadThroughTheComponent) {
  STEADIFY_RUN_IN_FRESH_PROCESS();
  TFFEncoder first;
  // Two encoders show that the loaded state is shared: loading through the first is seen by the
  // second, and unloading through the second is seen by the first.
  TFFEncoder second;
  EXPECT_FALSE(first.AVLibLoaded());
  // Without the libraries AddTask throws, where a bad input would give a negative result.
  EXPECT_EQ(LogicErrorOf([&] { first.AddTask("x"); }), "FFmpeg libraries not loaded.");
  // A folder without the libraries: they come from the system.
  TempDir dir;
  EXPECT_TRUE(first.LoadAVLib(dir / "no-libs")) << first.LastErrMsg();
  EXPECT_TRUE(second.AVLibLoaded());
  // Loading again when the libraries are already there succeeds too.
  EXPECT_TRUE(second.LoadAVLib(dir / "no-libs"));
  second.UnloadAVLib();
  EXPECT_FALSE(first.AVLibLoaded());
}

}  // namespace
}  // namespace steadify::testing
