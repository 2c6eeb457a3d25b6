// Run control of a conversion: starting on a thread or the caller's,
// stopping in every state (running, paused, stepping, waiting for input),
// single steps, pausing with real-time reading, the termination report and
// stops made from event handlers.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "output_test_support.h"
#include "runtime/main_thread.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls pred every millisecond; whether it came true within the time.
bool WaitUntil(const std::function<bool()>& pred, milliseconds timeout = milliseconds(20000)) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// What OnTerminate saw, written on the thread that ends the run.
struct Termination {
  std::mutex mu;
  int calls = 0;
  std::string message;
  bool finished = true;
  ThreadId thread = 0;
};

class RunControlTest : public WithLibraries {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Opens a long test picture (and the output) on engine_, with OnTerminate
  // recorded.
  void Open(const std::string& input_options, const std::string& input, const std::string& output_options,
            const std::string& output) {
    ASSERT_GE(OpenInput(*engine_, input_options, input), 0) << engine_->LastError();
    if (!output.empty()) {
      ASSERT_GE(OpenOutput(*engine_, output_options, output), 0) << engine_->LastError();
    }
    engine_->FEvents.FOnTerminate = [this](TCustomFFmpeg* sender) {
      std::lock_guard<std::mutex> lock(term_.mu);
      ++term_.calls;
      term_.message = sender->FResults.FFatalMessage;
      term_.finished = sender->FStatus.FFinished;
      term_.thread = CurrentThreadId();
    };
  }
  void OpenLongPicture(const std::string& output, const std::string& input_options = "-f lavfi") {
    Open(input_options, "testsrc=s=64x48:r=25:d=600", "-c:v mpeg4", output);
  }

  // The run has read many packets (its read stamp moved `moves` times).
  void WaitForProgress(int moves = 30) {
    std::int64_t seen = engine_->FControl.FLastRead;
    int moved = 0;
    ASSERT_TRUE(WaitUntil([&] {
      const std::int64_t now = engine_->FControl.FLastRead;
      if (now != seen) ++moved;
      seen = now;
      return moved >= moves;
    }));
  }

  // A run that stopped on request: terminated once, neither finished nor
  // failed, and its output readable up to where it stopped.
  void ExpectStoppedRun(const std::string& output, size_t min_frames = 1) {
    EXPECT_FALSE(engine_->Converting());
    EXPECT_TRUE(engine_->Terminated());
    EXPECT_FALSE(engine_->Finished());
    EXPECT_FALSE(engine_->FatalException()) << engine_->FatalMessage();
    {
      std::lock_guard<std::mutex> lock(term_.mu);
      EXPECT_EQ(term_.calls, 1);
    }
    const std::vector<StreamContents> streams = ReadMedia(output);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_GE(streams[0].frame_hashes.size(), min_frames);
    EXPECT_LT(streams[0].frame_hashes.size(), 25u * 600);
  }

  // A new engine for the next case of a table.
  void Fresh() {
    engine_ = std::make_unique<TCustomFFmpeg>();
    std::lock_guard<std::mutex> lock(term_.mu);
    term_.calls = 0;
    term_.message.clear();
  }

  TempDir dir_;
  Termination term_;
  std::unique_ptr<TCustomFFmpeg> engine_ = std::make_unique<TCustomFFmpeg>();
};

// Stop(true) ends the run in each state it may be in, at once, with the
// trailer written; a second start (while running or after) does nothing.
TEST_F(RunControlTest, StopEndsTheRunInEveryState) {
  enum class State { Running, Paused, Stepping };
  for (State state : {State::Running, State::Paused, State::Stepping}) {
    SCOPED_TRACE(static_cast<int>(state));
    Fresh();
    const std::string output = Path("stop-" + std::to_string(static_cast<int>(state)) + ".mkv");
    OpenLongPicture(output);
    engine_->StartConvert(true, tpLowest);
    const ThreadId thread = engine_->ThreadID();
    EXPECT_NE(thread, CurrentThreadId());
    EXPECT_TRUE(engine_->Converting());
    WaitForProgress();
    engine_->StartConvert(true);  // already running
    EXPECT_EQ(engine_->ThreadID(), thread);
    if (state == State::Paused) {
      engine_->Pause();
      EXPECT_EQ(engine_->FControl.FSuspended, 1);
      const std::int64_t read = engine_->FControl.FLastRead;
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_TRUE(WaitUntil([&] { return engine_->FControl.FLastRead == read; }, milliseconds(500)));
    } else if (state == State::Stepping) {
      engine_->Step();
      ASSERT_TRUE(WaitUntil([&] { return !engine_->FStatus.FSuspender.IsSet(); }));
      engine_->Pause();  // ignored while stepping
      EXPECT_EQ(engine_->FControl.FSuspended, 0);
      EXPECT_EQ(engine_->FControl.FStep, 1);
    }
    const auto stop = Clock::now();
    engine_->Stop(true);
    EXPECT_LT(Clock::now() - stop, std::chrono::seconds(5));
    ExpectStoppedRun(output);
    {
      std::lock_guard<std::mutex> lock(term_.mu);
      EXPECT_EQ(term_.thread, thread) << "terminated on the conversion thread";
    }
    engine_->StartConvert(true);  // terminated: never again
    EXPECT_FALSE(engine_->Converting());
    std::lock_guard<std::mutex> lock(term_.mu);
    EXPECT_EQ(term_.calls, 1);
  }
}

// Each Step hands exactly one more video frame to the encoder, also when
// the steps come faster than the frames; Resume goes back to running.
TEST_F(RunControlTest, StepAdvancesOneEncodedVideoFramePerCall) {
  const std::string output = Path("step.mkv");
  OpenLongPicture(output);
  engine_->StartConvert(true);
  WaitForProgress();
  engine_->Step();
  ASSERT_TRUE(WaitUntil([&] { return !engine_->FStatus.FSuspender.IsSet(); }));
  // The gate is closed and the run waits: its counters may be read.
  const int start = engine_->FRec.Foutput_streams[0]->frame_number;
  for (int steps : {1, 1, 3, 1}) {
    SCOPED_TRACE(steps);
    const int before = engine_->FRec.Foutput_streams[0]->frame_number;
    for (int k = 0; k < steps; ++k) engine_->Step();
    ASSERT_TRUE(WaitUntil([&] { return !engine_->FStatus.FSuspender.IsSet(); }));
    std::this_thread::sleep_for(milliseconds(100));  // nothing more comes
    ASSERT_FALSE(engine_->FStatus.FSuspender.IsSet());
    EXPECT_EQ(engine_->FRec.Foutput_streams[0]->frame_number, before + steps);
  }
  const int stepped = engine_->FRec.Foutput_streams[0]->frame_number;
  EXPECT_EQ(stepped, start + 6);
  engine_->Resume();
  EXPECT_EQ(engine_->FControl.FStep, 0);
  WaitForProgress();
  engine_->Stop(true);
  ExpectStoppedRun(output, static_cast<size_t>(stepped));
}

// A pause of one second while reading at the native rate is not caught up
// afterwards: the output holds about the frames of the time it ran.
TEST_F(RunControlTest, PauseWithRealTimeReadingResumesWithoutBurst) {
  const std::string output = Path("re.mkv");
  OpenLongPicture(output, "-re -f lavfi");
  const auto start = Clock::now();
  engine_->StartConvert(true);
  std::this_thread::sleep_for(milliseconds(1000));
  const auto paused = Clock::now();
  engine_->Pause();
  std::this_thread::sleep_for(milliseconds(1000));
  engine_->Resume();
  const auto resumed = Clock::now();
  std::this_thread::sleep_for(milliseconds(1000));
  engine_->Stop(true);
  const auto stopped = Clock::now();
  const double active = std::chrono::duration<double>((paused - start) + (stopped - resumed)).count();
  const size_t frames = ReadMedia(output)[0].frame_hashes.size();
  // A burst would add the 25 frames of the pause.
  EXPECT_LT(static_cast<double>(frames), (active + 0.4) * 25) << "active " << active << " s";
  EXPECT_GT(static_cast<double>(frames), (active - 1.0) * 25 * 0.5) << "active " << active << " s";
  ExpectStoppedRun(output);
}

// A task without output reports the failure through OnTerminate, on the
// caller's thread, before StartConvert returns; starting again does nothing.
TEST_F(RunControlTest, TaskWithoutOutputTerminatesBeforeStartReturns) {
  Open("-f lavfi", "testsrc=s=64x48:d=1", "", "");
  for (bool use_thread : {true, true, false}) {
    engine_->StartConvert(use_thread);
    std::lock_guard<std::mutex> lock(term_.mu);
    EXPECT_EQ(term_.calls, 1);
    EXPECT_EQ(term_.message, "At least one output file must be specified");
    EXPECT_FALSE(term_.finished);
    EXPECT_EQ(term_.thread, CurrentThreadId());
  }
  EXPECT_TRUE(engine_->FatalException());
  EXPECT_TRUE(engine_->Terminated());
  EXPECT_FALSE(engine_->Converting());
}

// A stop while the input waits for data that never comes: the read ends as
// a quiet end of input and the output is closed. Without a stop, the read
// watchdog ends it.
TEST_F(RunControlTest, StopOrWatchdogEndsAReadWaitingOnAFifo) {
  MediaFixture fixture = SampleVideo();
  fixture.seconds = 8;
  fixture.audio = false;
  fixture.format = "nut";
  const std::string sample = Path("sample.nut");
  WriteMediaFile(sample, fixture);
  std::ostringstream contents;
  contents << std::ifstream(sample, std::ios::binary).rdbuf();
  const std::string data = contents.str();

  for (bool watchdog : {false, true}) {
    SCOPED_TRACE(watchdog ? "watchdog" : "stop");
    Fresh();
    LogCapture log;
    const std::string fifo = Path(watchdog ? "w.fifo" : "s.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer that sends a whole file and then holds the pipe open.
    std::atomic<bool> release{false};
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      out.flush();
      WaitUntil([&] { return release.load(); }, milliseconds(60000));
    });
    const std::string output = Path(watchdog ? "w.mkv" : "s.mkv");
    if (watchdog) engine_->ApplySettings({.ReadTimeout = 1000});
    Open("-f nut", fifo, "-c:v mpeg4", output);
    engine_->StartConvert(true);
    // The reader drained the pipe and waits.
    ASSERT_TRUE(WaitUntil([&] {
      const std::int64_t last_read = engine_->FControl.FLastRead;
      return engine_->FControl.FLastWrite != INT64_MAX && ff::av_gettime_relative() - last_read > 300000;
    }) || watchdog);
    if (!watchdog) {
      engine_->Stop(true);
      EXPECT_FALSE(log.Has("[Error]")) << log.All();
      ExpectStoppedRun(output);
    } else {
      ASSERT_TRUE(engine_->FStatus.FStopEvent.WaitFor(milliseconds(20000)));
      engine_->Stop(true);  // joins
      EXPECT_TRUE(log.Has("connecting/reading timeout")) << log.All();
      EXPECT_FALSE(engine_->FatalException()) << engine_->FatalMessage();
      EXPECT_FALSE(ReadMedia(output)[0].frame_hashes.empty());
    }
    release = true;
    writer.join();
  }
}

// Stop(true) made from an event handler while the conversion waits for that
// handler must return: on the main thread serving the conversion thread's
// call, and on the caller's thread of a thread-less run.
TEST_F(RunControlTest, StopFromAnEventHandlerDoesNotDeadlock) {
  for (bool use_thread : {true, false}) {
    SCOPED_TRACE(use_thread ? "main thread serving the run" : "the run's own thread");
    Fresh();
    const std::string output = Path(use_thread ? "t.mkv" : "c.mkv");
    OpenLongPicture(output);
    engine_->ApplySettings({.ReportInterval = 50000});
    std::atomic<bool> stopped{false};
    std::atomic<int> reports{0};
    const auto handler = [&] {
      if (++reports < 5 || stopped) return;
      engine_->Stop(true);
      stopped = true;
    };
    if (use_thread) {
      ASSERT_TRUE(MainThread().IsMainThread());
      engine_->FEvents.FOnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, std::int64_t, std::int64_t,
                                std::int64_t) { SyncCall(handler); };
      engine_->StartConvert(true);
      MainThread().ServeUntil([&] { return stopped.load(); });
      engine_->Stop(true);
    } else {
      engine_->FEvents.FOnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, std::int64_t, std::int64_t,
                                std::int64_t) { handler(); };
      engine_->StartConvert(false);
    }
    EXPECT_TRUE(stopped);
    ExpectStoppedRun(output);
  }
}

}  // namespace
}  // namespace steadify::testing
