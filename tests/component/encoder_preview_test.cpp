// The preview switches of the component while a task runs on its thread,
// and the hook switches of an output as the task's engine receives them.
#include <atomic>

#include "component_support.h"

namespace steadify::testing {
namespace {

using EncoderPreviewTest = ComponentTest;

// The bitmap event waits on the conversion thread while its handler runs on
// the main thread; switching the preview off from there must neither wait
// for that event nor let another bitmap through.
TEST_F(EncoderPreviewTest, AHandlerOnTheMainThreadSwitchesThePreviewOff) {
  TFFEncoder encoder;
  encoder.SetPreviewBitmap(true);
  AddClipTask(encoder, 2);
  std::atomic<int> previews{0};
  encoder.OnPreviewBitmap.Set([&](TCustomEncoder* sender, const TPreviewInfo& info) {
    EXPECT_EQ(CurrentThreadId(), MainThread().MainThreadId());
    EXPECT_EQ(info.TaskIndex, 0);
    EXPECT_EQ(info.FrameNumber, 1);
    ++previews;
    sender->SetPreviewBitmap(false);
  });
  EventLog events(encoder, false);
  encoder.Start(1);
  ASSERT_TRUE(events.WaitForEnd());
  EXPECT_TRUE(events.Of('T').front().info.Finished);
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(encoder.FFmpegs(0)->PostHooks(), 0);
}

// Each hook option of an output's option string assigns exactly its own
// event of the engine; the record's bits per pixel reach both hook sides.
TEST_F(EncoderPreviewTest, HookSwitchesReachTheirOwnEventsOfTheEngine) {
  // In the order of the engine's events below, spelled as applications may.
  const char* const options[] = {"-audioinputhook",  "-AudioOutputHook", "-VIDEOINPUTHOOK",
                                 "-videooutputhook", "-FrameInputHook",  "-frameoutputhook"};
  for (std::size_t i = 0; i < std::size(options); ++i) {
    SCOPED_TRACE(options[i]);
    TFFEncoder encoder;
    ASSERT_EQ(encoder.AddTask("testsrc2=d=1:s=64x48", "-f lavfi"), 0) << encoder.LastErrMsg();
    const std::string path = dir_ / ("hooked" + std::to_string(i) + ".mkv");
    ASSERT_EQ(encoder.SetOutput(0, path, std::string("-c:v mpeg4 ") + options[i]), 0) << encoder.LastErrMsg();
    const TFFmpeg& task = *encoder.FFmpegs(0);
    const bool assigned[] = {static_cast<bool>(task.FEvents.FOnInputAudioHook), static_cast<bool>(task.FEvents.FOnOutputAudioHook),
                             static_cast<bool>(task.FEvents.FOnInputVideoHook), static_cast<bool>(task.FEvents.FOnOutputVideoHook),
                             static_cast<bool>(task.FEvents.FOnInputFrameHook), static_cast<bool>(task.FEvents.FOnOutputFrameHook)};
    for (std::size_t j = 0; j < std::size(assigned); ++j) EXPECT_EQ(assigned[j], i == j) << j;
  }

  for (const int bits : {16, 12}) {
    SCOPED_TRACE(bits);
    TFFEncoder encoder;
    ASSERT_EQ(encoder.AddTask("testsrc2=d=1:s=64x48", "-f lavfi"), 0) << encoder.LastErrMsg();
    TOutputOptions record;
    record.Options = "-c:v mpeg4";
    record.VideoHookBitsPixel = bits;
    ASSERT_EQ(encoder.SetOutput(0, dir_ / ("bits" + std::to_string(bits) + ".mkv"), &record), 0)
        << encoder.LastErrMsg();
    TFFmpeg& task = *encoder.FFmpegs(0);
    const int expected = bits == 12 ? 32 : bits;  // an invalid layout leaves the default
    EXPECT_EQ(task.FHooks.FInputVideoHook.BitsPixel(), expected);
    CriticalSectionLock lock(task.FPreview.FHookLock);
    EXPECT_EQ(task.FPreview.FOutputVideoHook.Converter.BitsPixel(), expected);
  }
}

}  // namespace
}  // namespace steadify::testing
