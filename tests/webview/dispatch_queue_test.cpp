/*
 * Tests DispatchQueue. Push queues functions from any thread, and Drain runs, in push order, the
 * functions queued before it started. Stop makes later Push calls return false and keeps queued
 * functions from running, including ones still waiting inside the current Drain.
 */
#include "webview/dispatch_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavlo::webview {
namespace {

TEST(DispatchQueue, FirstDrainRunsEverythingInCallOrder) {
  DispatchQueue q;
  std::vector<int> ran;
  q.Push([&] { ran.push_back(1); });
  q.Push([&] { ran.push_back(2); });
  q.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  q.Drain();  // the second wake-up finds nothing
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A function pushed while Drain runs waits for the next Drain, so a function that queues another
// cannot keep one Drain going forever.
TEST(DispatchQueue, FunctionQueuedWhileDrainingRunsAtTheNextDrain) {
  DispatchQueue q;
  std::vector<int> ran;
  q.Push([&] {
    ran.push_back(1);
    q.Push([&] { ran.push_back(3); });
  });
  q.Push([&] { ran.push_back(2); });
  q.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  q.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, NothingRunsAfterTheLoopEnded) {
  DispatchQueue q;
  int ran = 0;
  q.Push([&] { ++ran; });
  q.Stop();
  EXPECT_FALSE(q.Push([&] { ++ran; }));
  q.Drain();
  EXPECT_EQ(ran, 0);
}

TEST(DispatchQueue, StopInsideADrainSkipsTheRest) {
  DispatchQueue q;
  int ran = 0;
  q.Push([&] { q.Stop(); });
  q.Push([&] { ++ran; });
  q.Drain();
  EXPECT_EQ(ran, 0);
}

TEST(DispatchQueue, PushesFromManyThreadsAllRunOnce) {
  DispatchQueue q;
  int ran = 0;  // only touched by Drain, on this thread
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) q.Push([&] { ++ran; });
      });
    }
  }
  q.Drain();
  EXPECT_EQ(ran, 4000);
}

}  // namespace
}  // namespace tavlo::webview
