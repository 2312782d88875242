// Jobs that share a key run one at a time, in their items' order, and
// only they wait for each other.

#include "batch/key_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch/jobs.h"

namespace {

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
