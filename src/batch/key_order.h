#ifndef VANDRUSK_BATCH_KEY_ORDER_H_
#define VANDRUSK_BATCH_KEY_ORDER_H_

/// Keeps jobs that touch the same thing (one file under two names, one
/// output name) in the order of their items, so that they end as they
/// would one after the other, while jobs of different things never wait for
/// each other.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/// The items of a run are numbered from 0 in their order. Every item that
/// touches something calls Claim once, in the items' order and one at a
/// time (where they are taken, before the work), then Enter and Leave with
/// the same key on the thread of its work. Only items of one key ever
/// wait, and only for each other: an item whose key no earlier item holds
/// goes at once. An item of key "" shares nothing: all three do nothing.
class KeyOrder {
 public:
  /// Item `index` touches `key`; called for ascending indices.
  void Claim(uint64_t index, const std::string& key);
  /// Waits until no earlier item of the same key is still between its Claim
  /// and its Leave; `waits`, when given, is called first if it must.
  void Enter(uint64_t index, const std::string& key, const std::function<void()>& waits = {});
  void Leave(uint64_t index, const std::string& key);

 private:
  // The keys fall into shards of their own lock, so that jobs of different
  // keys seldom meet on one.
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex lock;
    // The claimed items of each key that have not left, in their order:
    // the first may go. Most keys have one item: it takes no allocation of
    // its own.
    struct Line {
      uint64_t first;
      std::vector<uint64_t> later;
    };
    std::unordered_map<std::string, Line> lines;
    // Items waiting in Enter, each on its own, so that a Leave wakes only
    // the one that may go now.
    std::unordered_map<uint64_t, std::condition_variable*> waiting;
  };
  Shard& ShardOf(const std::string& key);

  Shard shards_[kShards];
};

#endif  // VANDRUSK_BATCH_KEY_ORDER_H_
