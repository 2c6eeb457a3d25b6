/*
 * Tests the queue through which worker threads run calls on the main thread, and the Event they
 * can wait on. SyncCall from a worker queues its call and blocks until the main thread drains it,
 * then returns or rethrows what the call threw; on the main thread it runs directly. Shutdown ends
 * the waiting with an exception. The tests play the main thread themselves, so they must drain,
 * serve or shut down before joining a blocked worker, or the join would hang.
 */
#include "runtime/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/sync.h"

namespace steadify {
namespace {

// Counts the calls workers queue, so a test knows a worker is blocked in its
// SyncCall before going on.
class QueuedCounter {
 public:
  // The hook keeps a pointer to this counter, so no call may be queued after the counter is
  // destroyed.
  explicit QueuedCounter(MainThreadQueue& queue) {
    queue.SetWakeUp([this] {
      std::lock_guard<std::mutex> lock(mu_);
      ++queued_;
      cv_.notify_all();
    });
  }
  // The count never goes down, so a call queued before the wait begins is still seen.
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return queued_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int queued_ = 0;
};

TEST(MainThreadQueue, RunsAtOnceOnTheMainThread) {
  MainThreadQueue queue;
  ASSERT_TRUE(queue.IsMainThread());
  bool ran = false;
  queue.SyncCall([&] { ran = true; });
  EXPECT_TRUE(ran);
  // Zero shows that the direct call bypassed the queue.
  EXPECT_EQ(queue.Drain(), 0u);
  EXPECT_THROW(queue.SyncCall([] { throw std::runtime_error("direct"); }), std::runtime_error);
}

TEST(MainThreadQueue, WorkersBlockUntilDrainedAndRunInOrder) {
  MainThreadQueue queue;
  QueuedCounter counter(queue);
  std::vector<int> order;
  std::atomic<int> returned{0};
  std::vector<std::thread> workers;
  for (int id = 1; id <= 3; ++id) {
    workers.emplace_back([&, id] {
      queue.SyncCall([&order, &queue, id] {
        EXPECT_TRUE(queue.IsMainThread());
        order.push_back(id);
      });
      ++returned;
    });
    // Without this wait the workers could queue in a different order and the comparison with 1, 2,
    // 3 would be unreliable.
    counter.WaitFor(id);  // worker id is queued before the next one starts
  }
  EXPECT_EQ(returned.load(), 0);
  EXPECT_TRUE(order.empty());

  EXPECT_EQ(queue.Drain(), 3u);
  // A worker counts itself after SyncCall returns, so the total is certain only after the join.
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(returned.load(), 3);
}

TEST(MainThreadQueue, ExceptionReturnsToTheCallingWorker) {
  MainThreadQueue queue;
  // Not atomic: the worker writes it, and this thread reads it only after the join.
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      queue.SyncCall([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  queue.ServeUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(caught, "handler failed");
}

TEST(MainThreadQueue, ShutdownFailsPendingAndLaterCallsInsteadOfBlocking) {
  MainThreadQueue queue;
  QueuedCounter counter(queue);
  bool ran = false;
  bool pending_failed = false;
  std::thread pending([&] {
    try {
      queue.SyncCall([&] { ran = true; });
    } catch (const MainThreadUnavailable&) {
      pending_failed = true;
    }
  });
  counter.WaitFor(1);
  // Releases the blocked worker by failing its call, without running it; nothing here drains the
  // queue.
  queue.Shutdown();
  pending.join();
  EXPECT_TRUE(pending_failed);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue.IsShutDown());

  // The exception has to be checked inside the thread, since one that escaped would end the
  // process.
  std::thread later([&] { EXPECT_THROW(queue.SyncCall([&] { ran = true; }), MainThreadUnavailable); });
  later.join();
  EXPECT_FALSE(ran);
  // The main thread itself still runs its own calls.
  queue.SyncCall([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThreadQueue, RegisteringAnotherThreadMovesTheMainThread) {
  MainThreadQueue queue;
  // The thread that registers becomes the main thread, and remains so on record after it has
  // ended, until another registers.
  std::thread([&] { queue.RegisterMainThread(); }).join();
  EXPECT_FALSE(queue.IsMainThread());
  EXPECT_NE(queue.MainThreadId(), CurrentThreadId());
  queue.RegisterMainThread();
  EXPECT_TRUE(queue.IsMainThread());
  EXPECT_EQ(queue.MainThreadId(), CurrentThreadId());
}

TEST(MainThreadQueue, DrainOffTheMainThreadLeavesCallsQueued) {
  MainThreadQueue queue;
  QueuedCounter counter(queue);
  std::atomic<bool> ran{false};
  std::thread worker([&] { queue.SyncCall([&] { ran = true; }); });
  counter.WaitFor(1);
  // Starts at 1 so that the 0 below must come from Drain itself.
  std::size_t drained_elsewhere = 1;
  std::thread([&] { drained_elsewhere = queue.Drain(); }).join();
  EXPECT_EQ(drained_elsewhere, 0u);
  EXPECT_FALSE(ran.load());
  // The refused drain did not lose the call; it is still there for the right thread to run.
  EXPECT_EQ(queue.Drain(), 1u);
  worker.join();
  EXPECT_TRUE(ran.load());
}

TEST(MainThreadQueue, ProcessMessagesRunsThePumpOnTheMainThreadOnly) {
  MainThreadQueue queue;
  queue.ProcessMessages();  // no pump: nothing to do
  int pumped = 0;
  queue.SetMessagePump([&] { ++pumped; });
  queue.ProcessMessages();
  // A call from another thread returns without running the pump, so the count stays at 1.
  std::thread([&] { queue.ProcessMessages(); }).join();
  EXPECT_EQ(pumped, 1);
  queue.SetMessagePump(nullptr);
  queue.ProcessMessages();
  EXPECT_EQ(pumped, 1);
}

TEST(MainThreadQueue, ProcessWideQueueServesTheFreeFunctions) {
  ASSERT_TRUE(MainThread().IsMainThread());
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    // The free SyncCall has to reach the same queue that MainThread() serves below, or the worker
    // would never finish.
    SyncCall([&] { ran_on = std::this_thread::get_id(); });
    done = true;
  });
  MainThread().ServeUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  Event event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(1)));
  std::vector<std::thread> waiters;
  std::atomic<int> released{0};
  // One Set must release three waiters, including those that reach Wait after it. An event that
  // reset itself would free one and leave the joins hanging.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++released;
    });
  }
  event.Set();
  for (std::thread& w : waiters) w.join();
  EXPECT_EQ(released.load(), 3);
  // A zero timeout only polls the state.
  EXPECT_TRUE(event.WaitFor(std::chrono::milliseconds(0)));  // stays signalled
  event.Reset();
  EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace steadify
