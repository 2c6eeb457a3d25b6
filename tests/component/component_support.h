// Shared pieces of the component suites: the libraries, a temporary folder,
// tasks that convert small generated clips, and a recorder of the events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../loader/temp_dir.h"
#include "component/encoder.h"
#include "component/task.h"
#include "runtime/library_setup.h"
#include "runtime/main_thread.h"
#include "runtime/thread_util.h"

namespace steadify::testing {

// The message of the std::logic_error fn throws, or "" when none.
template <class Fn>
std::string LogicErrorOf(Fn fn) {
  try {
    fn();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

class ComponentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureLibrariesLoaded(); }

  // A task converting `seconds` of a 64x48 10 fps test picture into an mkv
  // file of the temporary folder; with realtime the input is read at its
  // own pace (a task that runs until it is stopped). Returns the index.
  int AddClipTask(TCustomEncoder& encoder, double seconds, bool realtime = false) {
    const std::string graph = "testsrc2=d=" + std::to_string(seconds) + ":s=64x48:r=10";
    const int index = encoder.AddTask(graph, realtime ? "-f lavfi -re" : "-f lavfi");
    EXPECT_GE(index, 0) << encoder.LastErrMsg();
    if (index < 0) return index;
    const int out = encoder.SetOutput(index, dir_ / ("out" + std::to_string(serial_++) + ".mkv"), "-c:v mpeg4");
    EXPECT_EQ(out, 0) << encoder.LastErrMsg();
    return index;
  }

  TempDir dir_;
  int serial_ = 0;
};

// One event as a handler saw it.
struct Seen {
  char kind;  // 'S' start, 'P' progress, 'T' terminate
  int task;
  ThreadId thread;
  TTerminateInfo info;
};

// Records the start, progress and terminate events of an encoder (from any
// thread) and waits on the main thread for the run's final event.
class EventLog {
 public:
  explicit EventLog(TCustomEncoder& encoder, bool progress = true) {
    encoder.OnStart.Set([this](TCustomEncoder*, int index) { Add({'S', index, CurrentThreadId(), {}}); });
    if (progress) {
      encoder.OnProgress.Set([this](TCustomEncoder*, PProgressInfo info) {
        Add({'P', info->TaskIndex, CurrentThreadId(), {}});
      });
    }
    encoder.OnTerminate.Set([this](TCustomEncoder*, const TTerminateInfo& info) {
      Add({'T', info.TaskIndex, CurrentThreadId(), info});
    });
  }

  // Serves the main-thread queue until the final terminate event (at most
  // 60 s); whether it came.
  bool WaitForEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    MainThread().ServeUntil([&] { return Ended() || std::chrono::steady_clock::now() > deadline; });
    return Ended();
  }

  bool Ended() const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Seen& s : seen_) {
      if (s.kind == 'T' && s.task < 0) return true;
    }
    return false;
  }

  std::vector<Seen> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  // The events of one kind, in order.
  std::vector<Seen> Of(char kind) const {
    std::vector<Seen> out;
    for (const Seen& s : All()) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }

  // "S0 T0 S1 ..." of the start and terminate events (progress left out).
  std::string Sequence() const {
    std::string text;
    for (const Seen& s : All()) {
      if (s.kind == 'P') continue;
      if (!text.empty()) text += ' ';
      text += s.kind + std::to_string(s.task);
    }
    return text;
  }

  void Add(const Seen& s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(s);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace steadify::testing
