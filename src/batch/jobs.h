#ifndef VANDRUSK_BATCH_JOBS_H_
#define VANDRUSK_BATCH_JOBS_H_

/// Work on many items, several at once, with results in the items' order:
/// RunInOrder hands each result to `deliver` on the calling thread as soon
/// as its turn comes, and never holds more than a few items per job, so a
/// run over millions of items holds little. KeyOrder keeps jobs that touch
/// the same thing (one file under two names, one output name) in the order
/// of their items, so that they end as they would one after the other.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

/// The items of a run are numbered from 0 in their order, and every item
/// calls Enter once and Leave once (in that order, on one thread).
class KeyOrder {
 public:
  /// Item `index` touches `key` ("" for nothing shared): waits until every
  /// earlier item has entered, and until no earlier item of the same key is
  /// still between its Enter and its Leave.
  void Enter(uint64_t index, const std::string& key);
  void Leave(uint64_t index);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t entered_ = 0;             // every item below this has entered
  std::set<uint64_t> enteredAhead_;  // entered, above entered_
  std::map<std::string, std::set<uint64_t>> active_;
  std::map<uint64_t, std::string> keyOf_;
};

/// Takes items from `next` (false at the end) on the calling thread, runs
/// `work` on them on `jobs` threads (in the calling thread itself when
/// `jobs` is 1), and hands results to `deliver` in the items' order on the
/// calling thread. `idle` is called there about every 100 ms while it waits.
template <class Item, class Result>
void RunInOrder(unsigned jobs, const std::function<bool(Item*)>& next,
                const std::function<Result(const Item&, uint64_t index)>& work,
                const std::function<void(const Item&, Result&&)>& deliver,
                const std::function<void()>& idle = {}) {
  if (jobs <= 1) {
    Item item;
    for (uint64_t index = 0; next(&item); ++index) deliver(item, work(item, index));
    return;
  }
  struct Slot {
    Item item;
    std::optional<Result> result;
    bool taken = false;
  };
  std::mutex lock;
  std::condition_variable forWorkers, forResults;
  std::deque<Slot> window;  // window.front() is item `first`
  uint64_t first = 0;
  bool ending = false;
  const size_t capacity = size_t{jobs} * 4;

  const auto worker = [&] {
    std::unique_lock<std::mutex> locked(lock);
    for (;;) {
      size_t at = 0;
      forWorkers.wait(locked, [&] {
        for (at = 0; at < window.size() && window[at].taken; ++at) {
        }
        return ending || at < window.size();
      });
      if (at == window.size()) return;  // ending, with nothing left to take
      Slot& slot = window[at];
      slot.taken = true;
      const uint64_t index = first + at;
      locked.unlock();
      Result result = work(slot.item, index);
      locked.lock();
      // The deque only grows at the back and shrinks at the front past
      // finished slots: this one is where it was.
      window[static_cast<size_t>(index - first)].result = std::move(result);
      forResults.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);

  bool more = true;
  std::unique_lock<std::mutex> locked(lock);
  for (;;) {
    while (more && window.size() < capacity) {
      locked.unlock();
      Item item;
      more = next(&item);
      locked.lock();
      if (!more) break;
      window.push_back(Slot{std::move(item), std::nullopt, false});
      forWorkers.notify_one();
    }
    if (window.empty()) break;
    if (!window.front().result) {
      forResults.wait_for(locked, std::chrono::milliseconds(100));
      if (!window.front().result) {
        locked.unlock();
        if (idle) idle();
        locked.lock();
      }
      continue;
    }
    Slot done = std::move(window.front());
    window.pop_front();
    ++first;
    locked.unlock();
    deliver(done.item, std::move(*done.result));
    locked.lock();
  }
  ending = true;
  forWorkers.notify_all();
  locked.unlock();
  for (std::thread& thread : threads) thread.join();
}

/// The jobs a run takes when -j is not given: `ioBound` work (in place,
/// --info) waits on the file system more than on the processor.
unsigned DefaultJobs(bool ioBound);

#endif  // VANDRUSK_BATCH_JOBS_H_
