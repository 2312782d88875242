#ifndef VANDRUSK_BATCH_JOBS_H_
#define VANDRUSK_BATCH_JOBS_H_

/// Work on many items, several at once, with results in the items' order:
/// RunInOrder hands each result to `deliver` on the calling thread as soon
/// as its turn comes, and never holds more than a few items per job, so a
/// run over millions of items holds little. KeyOrder keeps jobs that touch
/// the same thing (one file under two names, one output name) in the order
/// of their items, so that they end as they would one after the other.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // The claimed items of each key that have not left, in their order;
    // the first may go.
    std::unordered_map<std::string, std::deque<uint64_t>> lines;
    // Items waiting in Enter, each on its own, so that a Leave wakes only
    // the one that may go now.
    std::unordered_map<uint64_t, std::condition_variable*> waiting;
  };
  Shard& ShardOf(const std::string& key);

  Shard shards_[kShards];
};

/// Takes items from `next` (false at the end), runs `work` on them on
/// `jobs` threads (in the calling thread itself when `jobs` is 1), and hands
/// the results to `deliver` in the items' order, one at a time. Whichever
/// job finds the next result ready delivers it, so that no item waits for
/// a hand-over between threads; `next` is called by one job at a time too.
/// `idle` is called about every 100 ms while nothing is delivered, never at
/// the same time as `deliver`. `ready`, when given, says whether `next`
/// would give an item (or the end) without waiting: a job then takes a
/// second item and more only while it says so, so that items that come
/// slowly (names from a pipe) are worked on as they come.
template <class Item, class Result>
void RunInOrder(unsigned jobs, const std::function<bool(Item*)>& next,
                const std::function<Result(const Item&, uint64_t index)>& work,
                const std::function<void(const Item&, Result&&)>& deliver,
                const std::function<void()>& idle = {}, const std::function<bool()>& ready = {}) {
  if (jobs <= 1) {
    Item item;
    for (uint64_t index = 0; next(&item); ++index) deliver(item, work(item, index));
    return;
  }
  struct Slot {
    Item item;
    std::optional<Result> result;
  };
  std::mutex producing;  // over `next`
  std::mutex lock;       // over everything below
  std::condition_variable room, allDelivered;
  std::deque<Slot> window;  // window.front() is item `first`
  uint64_t first = 0;
  bool exhausted = false;
  bool delivering = false;
  const size_t capacity = size_t{jobs} * 4;

  // Delivers what is ready at the front, unless another thread does; with
  // `locked` held on entry and on return.
  const auto deliverReady = [&](std::unique_lock<std::mutex>& locked, bool runIdle) {
    if (delivering) return;
    delivering = true;
    if (runIdle && idle) {
      locked.unlock();
      idle();
      locked.lock();
    }
    while (!window.empty() && window.front().result) {
      Slot done = std::move(window.front());
      window.pop_front();
      ++first;
      room.notify_one();
      locked.unlock();
      deliver(done.item, std::move(*done.result));
      locked.lock();
    }
    delivering = false;
    if (exhausted && window.empty()) allDelivered.notify_all();
  };

  // A job takes a few items at a time, so that the jobs seldom queue for
  // `producing`; its items are still numbered in the order `next` gave them.
  const size_t batch = 4;
  const auto worker = [&] {
    std::vector<Item> taken;
    std::vector<Slot*> slots;
    std::vector<Result> results;
    for (;;) {
      uint64_t index = 0;
      {
        const std::lock_guard<std::mutex> taking(producing);
        std::unique_lock<std::mutex> locked(lock);
        room.wait(locked, [&] { return exhausted || window.size() < capacity; });
        if (exhausted) return;
        const size_t want = std::min(batch, capacity - window.size());
        locked.unlock();
        taken.clear();
        bool more = true;
        while (taken.size() < want) {
          if (!taken.empty() && ready && !ready()) break;
          Item item;
          more = next(&item);
          if (!more) break;
          taken.push_back(std::move(item));
        }
        locked.lock();
        if (!more) {
          exhausted = true;
          room.notify_all();
          if (taken.empty()) {
            if (window.empty() && !delivering) allDelivered.notify_all();
            return;
          }
        }
        index = first + window.size();
        slots.clear();
        // The deque grows at the back and loses only delivered slots at the
        // front: these stay where they are while the work runs.
        for (Item& item : taken) {
          window.push_back(Slot{std::move(item), std::nullopt});
          slots.push_back(&window.back());
        }
      }
      // The results go into the window together, under one lock.
      results.clear();
      for (Slot* slot : slots) results.push_back(work(slot->item, index++));
      std::unique_lock<std::mutex> locked(lock);
      for (size_t i = 0; i < slots.size(); ++i) slots[i]->result = std::move(results[i]);
      deliverReady(locked, false);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
  {
    std::unique_lock<std::mutex> locked(lock);
    while (!(exhausted && window.empty())) {
      if (!allDelivered.wait_for(locked, std::chrono::milliseconds(100),
                                 [&] { return exhausted && window.empty(); }))
        deliverReady(locked, true);
    }
  }
  for (std::thread& thread : threads) thread.join();
}

/// The jobs a run takes when -j is not given: `ioBound` work (in place,
/// --info) waits on the file system more than on the processor.
unsigned DefaultJobs(bool ioBound);

#endif  // VANDRUSK_BATCH_JOBS_H_
