// Several jobs at once: results in the items' order however the work ends,
// few items held ahead, and the idle call while nothing is delivered.

#include "batch/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(RunInOrder, ResultsInTheItemsOrderWithFewItemsAhead) {
  for (const unsigned jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(jobs);
    constexpr int kItems = 200;
    // `next` and `deliver` may run on different jobs at the same time.
    std::atomic<int> produced{0};
    std::atomic<int> delivered{0};
    int mostAhead = 0;
    std::vector<int> order;
    RunInOrder<int, int>(
        jobs,
        [&](int* item) {
          if (produced == kItems) return false;
          *item = produced++;
          mostAhead = std::max(mostAhead, produced - delivered);
          return true;
        },
        [&](const int& item, uint64_t index) {
          EXPECT_EQ(static_cast<uint64_t>(item), index);
          // Later items often end first.
          std::this_thread::sleep_for(std::chrono::microseconds((kItems - item) % 7 * 300));
          return item * 3;
        },
        [&](const int& item, int&& result) {
          EXPECT_EQ(result, item * 3);
          order.push_back(item);
          ++delivered;
        });
    ASSERT_EQ(order.size(), size_t{kItems});
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_LE(mostAhead, static_cast<int>(OrderedRun::Slots(jobs) + 1));
  }
}

// A job held in its work leaves the run with nothing to deliver: the idle
// call comes meanwhile, and never while a result is being delivered.
TEST(RunInOrder, IdleWhileNothingIsDeliveredAndNeverDuringADelivery) {
  std::mutex lock;
  std::condition_variable idled;
  int idleCalls = 0;
  std::atomic<bool> delivering{false};
  std::atomic<bool> overlapped{false};
  int next = 0;
  std::vector<int> order;
  RunInOrder<int, int>(
      4,
      [&](int* item) {
        if (next == 40) return false;
        *item = next++;
        return true;
      },
      [&](const int& item, uint64_t) {
        // Item 20 waits for an idle call: the items after it cannot be
        // delivered before it.
        if (item == 20) {
          std::unique_lock<std::mutex> locked(lock);
          idled.wait(locked, [&] { return idleCalls > 0; });
        }
        return item;
      },
      [&](const int& item, int&&) {
        delivering = true;
        order.push_back(item);
        delivering = false;
      },
      [&] {
        if (delivering) overlapped = true;
        const std::lock_guard<std::mutex> locked(lock);
        ++idleCalls;
        idled.notify_all();
      });
  EXPECT_GT(idleCalls, 0);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 40u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}
}  // namespace
