// Several jobs at once: results in the items' order however the work ends,
// few items held ahead, and jobs of one key one after the other in order.

#include "batch/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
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
    EXPECT_LE(mostAhead, static_cast<int>(jobs * 4 + 1));
  }
}

TEST(KeyOrder, JobsOfOneKeyRunOneAtATimeInTheirOrder) {
  constexpr int kItems = 300;
  std::mutex lock;
  std::map<int, std::vector<int>> ranByKey;
  std::map<int, int> running;
  bool overlapped = false;
  KeyOrder order;
  std::atomic<int> next{0};
  RunInOrder<int, int>(
      8,
      [&](int* item) {
        if (next == kItems) return false;
        *item = next++;
        // Keys 0..4, and every seventh item shares nothing.
        order.Claim(static_cast<uint64_t>(*item), *item % 7 != 0 ? std::to_string(*item % 5) : "");
        return true;
      },
      [&](const int& item, uint64_t index) {
        const int key = item % 5;
        const bool shared = item % 7 != 0;
        const std::string name = shared ? std::to_string(key) : "";
        order.Enter(index, name);
        if (shared) {
          const std::lock_guard<std::mutex> locked(lock);
          if (running[key]++ > 0) overlapped = true;
          ranByKey[key].push_back(item);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::minstd_rand(item)() % 500));
        if (shared) {
          const std::lock_guard<std::mutex> locked(lock);
          --running[key];
        }
        order.Leave(index, name);
        return 0;
      },
      [](const int&, int&&) {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(ranByKey.size(), 5u);
  for (const auto& [key, items] : ranByKey) {
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << "key " << key;
    EXPECT_GT(items.size(), 40u);
  }
}

// No job waits for jobs of other keys: one whose key is free goes while an
// earlier job has not even started, and one of a held key goes only when
// the earlier job of that key leaves.
TEST(KeyOrder, OnlyJobsOfOneKeyWaitForEachOther) {
  KeyOrder order;
  order.Claim(0, "a");
  order.Claim(1, "b");
  order.Claim(2, "a");
  order.Claim(3, "");
  // Items 1 and 3 would hang here if they waited for item 0.
  order.Enter(1, "b");
  order.Enter(3, "");
  order.Leave(3, "");
  order.Leave(1, "b");
  std::atomic<bool> entered{false};
  std::thread later([&] {
    order.Enter(2, "a");
    entered = true;
    order.Leave(2, "a");
  });
  order.Enter(0, "a");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  order.Leave(0, "a");
  later.join();
  EXPECT_TRUE(entered);
}
}  // namespace
