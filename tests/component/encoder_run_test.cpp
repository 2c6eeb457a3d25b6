// Running tasks: both modes of Start, the end of tasks and of the run, stop,
// pause and step, automatic release, and where the events arrive.
#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>

#include "component_support.h"

namespace steadify::testing {
namespace {

using EncoderRunTest = ComponentTest;

ThreadId MainId() { return MainThread().MainThreadId(); }

// How many tasks of the encoder convert right now.
int Converting(TCustomEncoder& encoder) {
  int n = 0;
  for (int i = 0; i < encoder.TasksCount(); ++i) {
    // A released slot holds no task, so the pointer is checked before it is asked anything.
    if (TFFmpeg* task = encoder.FFmpegs(i); task != nullptr && task->Converting()) ++n;
  }
  return n;
}

// With 0 threads each task's end is delivered before the next one starts, so the whole sequence
// can be compared as text. T-1 is the final event of the run, which carries index -1 instead of a
// task's.
TEST_F(EncoderRunTest, ThreadlessStartRunsEveryTaskInOrderOnTheCallingThread) {
  TFFEncoder encoder;
  for (int i = 0; i < 3; ++i) AddClipTask(encoder, 1);
  EventLog events(encoder);
  encoder.Start(0);
  EXPECT_EQ(events.Sequence(), "S0 T0 S1 T1 S2 T2 T-1") << "all delivered before Start returned";
  for (const Seen& s : events.All()) EXPECT_EQ(s.thread, MainId()) << s.kind << s.task;
  EXPECT_FALSE(events.Of('P').empty());
  for (const Seen& t : events.Of('T')) {
    EXPECT_TRUE(t.info.Finished) << t.task;
    EXPECT_FALSE(t.info.Exception) << t.info.ExceptionMsg;
  }
  // The end of the run does not reset Working; it stays true together with Terminated until
  // ClearTasks.
  EXPECT_TRUE(encoder.Working());
  EXPECT_TRUE(encoder.Terminated());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(encoder.FFmpegs(i)->Finished());
}

// Five tasks share two conversion threads. Start begins the first two itself, and each task that
// ends starts the next one from its own thread, so start events come from several threads while
// the terminate events wait for the main thread.
TEST_F(EncoderRunTest, ThreadModeRunsAtMostNAtOnceAndEachEndStartsTheNext) {
  TFFEncoder encoder;
  for (int i = 0; i < 5; ++i) AddClipTask(encoder, 1);
  EventLog events(encoder);
  std::atomic<int> most{0};
  std::atomic<bool> in_start{false};
  std::atomic<int> started_in_start{0};
  std::atomic<bool> a_first_task_had_ended{true};
  // Set after the EventLog, whose own start handler this one takes over from. It therefore adds
  // the event to the log itself; without that the counts of 'S' events below would have nothing to
  // look at.
  encoder.OnStart.Set([&](TCustomEncoder* sender, int index) {
    events.Add({'S', index, CurrentThreadId(), {}});
    // The + 1 stands for the task whose start event this is, next to those already converting.
    // With a limit of two, at most one other may be running here.
    most = std::max(most.load(), Converting(*sender) + 1);
    if (in_start) ++started_in_start;
    // Task 2 is the first one beyond the limit, so it may start only after task 0 or task 1 has
    // ended. The flag begins as true, and it is the check for five starts that proves this branch
    // was reached.
    if (index == 2) {
      a_first_task_had_ended = sender->FFmpegs(0)->Terminated() || sender->FFmpegs(1)->Terminated();
    }
  });
  in_start = true;
  encoder.Start(2);
  in_start = false;
  EXPECT_EQ(started_in_start, 2);
  ASSERT_TRUE(events.WaitForEnd());

  EXPECT_LE(most, 2);
  EXPECT_TRUE(a_first_task_had_ended);
  const auto starts = events.Of('S');
  ASSERT_EQ(starts.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(starts[i].task, i) << "list order";
  for (int i = 2; i < 5; ++i) EXPECT_NE(starts[i].thread, MainId()) << "started by the task that ended";
  const auto ends = events.Of('T');
  // Five tasks and the final event. Six entries in the list and six distinct indexes in the set
  // together show that none was reported twice.
  ASSERT_EQ(ends.size(), 6u);
  EXPECT_EQ(ends.back().task, -1);
  std::set<int> tasks;
  for (const Seen& t : ends) {
    tasks.insert(t.task);
    EXPECT_EQ(t.thread, MainId()) << "delivered on the main thread";
  }
  EXPECT_EQ(tasks.size(), 6u);
  for (const Seen& p : events.Of('P')) EXPECT_EQ(p.thread, MainId());
}

// More threads are allowed than there are tasks. With events no longer sent to the main thread,
// the progress handler runs directly on the conversion thread, so the thread ids it records tell
// how many threads converted. The start event still comes on the main thread, because Start raises
// it for the first task.
TEST_F(EncoderRunTest, OneTaskWithManyThreadsUsesOneConversionThread) {
  TFFEncoder encoder;
  AddClipTask(encoder, 1);
  encoder.SetTriggerEventInMainThread(false);
  EventLog events(encoder);
  encoder.Start(10);
  ASSERT_TRUE(events.WaitForEnd());
  EXPECT_EQ(events.Sequence(), "S0 T0 T-1");
  std::set<ThreadId> progress_threads;
  for (const Seen& p : events.Of('P')) progress_threads.insert(p.thread);
  ASSERT_EQ(progress_threads.size(), 1u);
  EXPECT_NE(*progress_threads.begin(), MainId());
  EXPECT_EQ(*progress_threads.begin(), encoder.FFmpegs(0)->ThreadID());
  EXPECT_EQ(events.Of('S')[0].thread, MainId());
}

TEST_F(EncoderRunTest, StopEndsTheRunningTaskAndReportsThePendingOnes) {
  TFFEncoder encoder;
  // Read at its own pace, this clip would take 30 s, which keeps task 0 running through all the
  // checks below. The limit of one thread leaves tasks 1 and 2 pending.
  AddClipTask(encoder, 30, /*realtime=*/true);
  AddClipTask(encoder, 1);
  AddClipTask(encoder, 1);
  EventLog events(encoder, /*progress=*/false);
  encoder.Start(1);
  // Start returns before the conversion is necessarily under way; the checks below are about a
  // running task, so the test waits for it.
  MainThread().ServeUntil([&] { return encoder.FFmpegs(0)->Converting(); });

  encoder.Pause();
  EXPECT_TRUE(encoder.Paused());
  // Step takes the run out of the paused state and marks it as stepped; Resume clears both marks.
  encoder.Step();
  EXPECT_FALSE(encoder.Paused());
  EXPECT_TRUE(encoder.Stepped());
  encoder.Resume();
  EXPECT_FALSE(encoder.Paused());
  EXPECT_FALSE(encoder.Stepped());
  EXPECT_TRUE(encoder.FrameRateEmulation());
  // 5 ms is below the smallest interval and is raised to 10 ms, which the engine holds as 10000
  // microseconds.
  encoder.SetProgressInterval(5);
  EXPECT_EQ(encoder.FFmpegs(0)->Settings().ReportInterval, 10000) << "a running task gets the new interval";
  EXPECT_EQ(LogicErrorOf([&] { encoder.ClearTasks(); }), "Cannot ClearTasks while working.");

  encoder.Stop(true);
  ASSERT_TRUE(events.WaitForEnd());
  EXPECT_EQ(events.Of('S').size(), 1u) << "nothing new starts";
  const auto ends = events.Of('T');
  // Three tasks and the final event. The pending tasks get a terminate event without ever having
  // had a start event, and being stopped counts as neither finished nor failed.
  ASSERT_EQ(ends.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ends[i].task, i);
    EXPECT_FALSE(ends[i].info.Finished);
    EXPECT_FALSE(ends[i].info.Exception) << ends[i].info.ExceptionMsg;
  }
  EXPECT_EQ(ends[3].task, -1);
  EXPECT_TRUE(ends[3].info.Finished) << "the final event always says finished";
}

// The terminate events are served while Stop(true) waits; the last one's
// handler clears the list under the stop that is still going through it.
TEST_F(EncoderRunTest, AHandlerServedByAWaitingStopMayClearTheList) {
  TFFEncoder encoder;
  AddClipTask(encoder, 30, /*realtime=*/true);
  AddClipTask(encoder, 1);
  AddClipTask(encoder, 1);
  EventLog events(encoder, false);
  // A successful clear gives an empty text, so this starting value tells a handler that never
  // reached ClearTasks from one that succeeded.
  std::string error = "not called";
  encoder.OnTerminate.Set([&](TCustomEncoder* sender, const TTerminateInfo& info) {
    events.Add({'T', info.TaskIndex, CurrentThreadId(), info});
    // Terminated is already true in the last task's own event, ahead of the final one; from then
    // on ClearTasks is accepted. In earlier events it would still be refused with a
    // std::logic_error.
    if (sender->Terminated() && info.TaskIndex >= 0) error = LogicErrorOf([&] { sender->ClearTasks(); });
  });
  encoder.Start(1);
  MainThread().ServeUntil([&] { return encoder.FFmpegs(0)->Converting(); });
  encoder.Stop(true);
  ASSERT_TRUE(events.WaitForEnd());
  EXPECT_EQ(error, "");
  // The final event still arrives although the list was emptied before it.
  EXPECT_EQ(events.Sequence(), "S0 T0 T1 T2 T-1");
  EXPECT_EQ(encoder.TasksCount(), 0);
}

// Task 0 fails for want of an output and task 1 fails while its graph is built. The first failure
// does not keep the second task from being tried, and the final event says finished even though
// both tasks failed.
TEST_F(EncoderRunTest, AFailedConversionReportsItsError) {
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    TFFEncoder encoder;
    ASSERT_EQ(encoder.AddTask("testsrc2=d=1:s=64x48", "-f lavfi"), 0);  // no output
    ASSERT_EQ(encoder.AddTask("testsrc2=d=1:s=64x48", "-f lavfi"), 1);
    ASSERT_EQ(encoder.SetOutput(1, dir_ / ("bad" + std::to_string(threads) + ".mkv"), "-vf no_such_filter"), 0)
        << "the graph text is read only when the run builds the graph";
    EventLog events(encoder, false);
    encoder.Start(threads);
    ASSERT_TRUE(events.WaitForEnd());
    const auto ends = events.Of('T');
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].info.ExceptionMsg, "At least one output file must be specified");
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(ends[i].info.Finished);
      EXPECT_TRUE(ends[i].info.Exception);
      EXPECT_FALSE(ends[i].info.ExceptionMsg.empty());
    }
    EXPECT_TRUE(ends[2].info.Finished);
  }
}

// A filter that fails after some frames makes its task's end a failure
// that names the filter and the cause, however the run met it: pushing a
// decoded frame into the graph, or pulling from a graph of its own (which
// used to end neither finished nor failed).
TEST_F(EncoderRunTest, AFilterFailingMidRunIsTheTasksError) {
  // Linux's /dev/full can be opened, but each write to it fails with "No space left on device".
  // The filter thus starts normally and fails only when it writes its results.
  const std::string cause = "vidstabdetect (result=/dev/full): cannot write to transform file: No space left on device";
  struct Case {
    const char* output_options;
    // The first case feeds the filter from the input, so its message names stream #0:0. The second
    // graph has its own testsrc2 source and no input stream to name, hence the shorter prefix.
    std::string message;
  } cases[] = {
      {"-vf vidstabdetect=result=/dev/full -f null", "Error while filtering stream #0:0: " + cause},
      {"-filter_complex testsrc2=d=4:s=320x240,vidstabdetect=result=/dev/full[v] -map [v] -f null",
       "Error while filtering: " + cause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_options);
    TFFEncoder encoder;
    ASSERT_EQ(encoder.AddTask("testsrc2=d=4:s=320x240", "-f lavfi"), 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, dir_ / "out.null", c.output_options), 0) << encoder.LastErrMsg();
    EventLog events(encoder, false);
    encoder.Start(1);
    ASSERT_TRUE(events.WaitForEnd());
    const auto ends = events.Of('T');
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0].info.Finished);
    EXPECT_TRUE(ends[0].info.Exception);
    EXPECT_EQ(ends[0].info.ExceptionMsg, c.message);
  }
}

// A task must still exist while its own terminate handler runs and be gone by the final event.
// Each vector gets one entry per call, so comparing whole vectors also checks how often the
// handler ran.
TEST_F(EncoderRunTest, AutoReleaseFreesEachTaskAfterItsEvent) {
  TFFEncoder encoder;
  AddClipTask(encoder, 1);
  AddClipTask(encoder, 1);
  encoder.SetAutoReleaseTask(true);
  EventLog events(encoder, false);
  std::vector<bool> present_in_own_event;
  std::vector<bool> first_gone_at_end;
  encoder.OnTerminate.Set([&](TCustomEncoder* sender, const TTerminateInfo& info) {
    events.Add({'T', info.TaskIndex, CurrentThreadId(), info});
    if (info.TaskIndex >= 0) {
      present_in_own_event.push_back(sender->FFmpegs(info.TaskIndex) != nullptr);
    } else {
      first_gone_at_end.push_back(sender->FFmpegs(0) == nullptr && sender->FFmpegs(1) == nullptr);
    }
  });
  encoder.Start(1);
  ASSERT_TRUE(events.WaitForEnd());
  EXPECT_EQ(present_in_own_event, (std::vector<bool>{true, true}));
  EXPECT_EQ(first_gone_at_end, std::vector<bool>{true});
  // Releasing a task empties its slot but does not shorten the list, so indexes stay valid; a
  // query on the empty slot answers -1.
  EXPECT_EQ(encoder.TasksCount(), 2);
  EXPECT_EQ(encoder.InputCount(1), -1);
}

// The clear happens inside the terminate handler of the last task, both on the calling thread (0)
// and with conversion threads (2). Afterwards the encoder must no longer count as working and must
// take new tasks from index 0.
TEST_F(EncoderRunTest, TheLastTasksHandlerMayClearTheList) {
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    TFFEncoder encoder;
    AddClipTask(encoder, 1);
    AddClipTask(encoder, 1);
    EventLog events(encoder, false);
    std::string error = "not called";
    encoder.OnTerminate.Set([&](TCustomEncoder* sender, const TTerminateInfo& info) {
      events.Add({'T', info.TaskIndex, CurrentThreadId(), info});
      if (sender->Terminated() && info.TaskIndex >= 0) {
        error = LogicErrorOf([&] { sender->ClearTasks(); });
      }
    });
    encoder.Start(threads);
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(error, "");
    // Two tasks and the final event, which is delivered even after the clear.
    EXPECT_EQ(events.Of('T').size(), 3u);
    EXPECT_EQ(encoder.TasksCount(), 0);
    EXPECT_FALSE(encoder.Working());
    EXPECT_EQ(encoder.AddTask("testsrc2=d=1", "-f lavfi"), 0) << "usable again";
  }
}

// A run with nothing to convert must still send its final event, or a caller waiting for it would
// never go on. The second half frees tasks 1 and 3 before the start: their slots are passed over
// without events, and the others keep their indexes 0 and 2.
TEST_F(EncoderRunTest, EmptyListsAndReleasedSlotsStillEndTheRun) {
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    TFFEncoder empty;
    EventLog empty_events(empty, false);
    empty.Start(threads);
    ASSERT_TRUE(empty_events.WaitForEnd());
    EXPECT_EQ(empty_events.Sequence(), "T-1");
    EXPECT_TRUE(empty.Terminated());
    empty.ClearTasks();

    TFFEncoder encoder;
    for (int i = 0; i < 4; ++i) AddClipTask(encoder, 1);
    delete encoder.FFmpegs(1);
    delete encoder.FFmpegs(3);
    EventLog events(encoder, false);
    encoder.Start(threads);
    ASSERT_TRUE(events.WaitForEnd());
    if (threads == 0) {
      EXPECT_EQ(events.Sequence(), "S0 T0 S2 T2 T-1");
    } else {  // task 2 starts on task 0's thread while T0 waits for the main thread
      EXPECT_EQ(events.Of('S').size(), 2u);
      EXPECT_EQ(events.Of('S')[1].task, 2);
      const auto ends = events.Of('T');
      ASSERT_EQ(ends.size(), 3u);
      EXPECT_EQ(ends[0].task, 0);
      EXPECT_EQ(ends[1].task, 2);
    }
  }
}

// Start(0) has already returned here, so no conversion is running, yet the encoder counts as
// working until ClearTasks. That lets the refusals be checked without any timing.
TEST_F(EncoderRunTest, ChangesAreRefusedWhileWorking) {
  TFFEncoder encoder;
  AddClipTask(encoder, 1);
  EventLog events(encoder, false);
  encoder.Start(0);
  // The names are those the messages use; Start reports itself as "StartTask".
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"AddTask", [&] { encoder.AddTask("testsrc2", "-f lavfi"); }},
      {"AddInput", [&] { encoder.AddInput(0, "testsrc2", "-f lavfi"); }},
      {"SetOutput", [&] { encoder.SetOutput(0, dir_ / "x.mkv"); }},
      {"RemoveTask", [&] { encoder.RemoveTask(0); }},
      {"Exchange", [&] { encoder.Exchange(0, 0); }},
      {"StartTask", [&] { encoder.Start(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogicErrorOf(c.call), std::string("Cannot ") + c.name + " while working.");
  }
  // Clearing the list ends the working state, and tasks can be added again.
  encoder.ClearTasks();
  EXPECT_EQ(encoder.AddTask("testsrc2=d=1", "-f lavfi"), 0);
}

}  // namespace
}  // namespace steadify::testing
