// The preview switches of the component while a task runs on its thread.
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
  EXPECT_EQ(encoder.FFmpegs(0)->FPostHooks.load(), 0);
}

}  // namespace
}  // namespace steadify::testing
