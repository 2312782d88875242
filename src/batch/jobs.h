#ifndef VANDRUSK_BATCH_JOBS_H_
#define VANDRUSK_BATCH_JOBS_H_

/// Work on many items, several at once, with results in the items' order:
/// RunInOrder hands each result to `deliver` as soon as its turn comes, and
/// never holds more than a few items per job, so a run over millions of
/// items holds little. OrderedRun is its schedule, apart from the items'
/// types; KeyOrder (key_order.h) keeps the jobs of one file in order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/// The schedule of a run over numbered items on `jobs` threads: a job takes
/// a few items at a time (one job at a time takes), works on them, and
/// whichever job finds the next result ready delivers it, so that no result
/// waits for a hand-over between threads. The items and results live with
/// the Steps, item i in slot i % Slots(jobs): a slot is taken again only
/// once its item is delivered. One job works in the calling thread alone,
/// item after item.
class OrderedRun {
 public:
  class Steps {
   public:
    virtual ~Steps() = default;
    /// Takes item `index` into its slot; false at the end. Called for
    /// ascending indices, one call at a time.
    virtual bool Take(uint64_t index) = 0;
    /// Whether Take would give an item (or the end) without waiting.
    virtual bool Ready() = 0;
    virtual void Work(uint64_t index) = 0;
    /// Hands on the result of item `index` and frees its slot; called in the
    /// items' order, one at a time.
    virtual void Deliver(uint64_t index) = 0;
    /// Called about every 100 ms while nothing is delivered, never at the
    /// same time as Deliver.
    virtual void Idle() = 0;
  };

  /// The items a run holds at most, taken and not yet delivered.
  static size_t Slots(unsigned jobs) { return size_t{std::max(jobs, 1u)} * 4; }

  OrderedRun(unsigned jobs, Steps& steps);
  /// Takes, works on and delivers every item; returns after the last.
  void Run();

 private:
  void Job();
  // Takes the next few items into [*first, *end); false once nothing is
  // left to take.
  bool TakeSome(uint64_t* first, uint64_t* end);
  // Delivers the results ready at the front, unless another thread does;
  // with lock_ held on entry and on return.
  void DeliverReady(std::unique_lock<std::mutex>& locked, bool idle);
  size_t Room() const { return slots_ - static_cast<size_t>(taken_ - delivered_); }
  bool Over() const { return exhausted_ && delivered_ == taken_; }

  const unsigned jobs_;
  const size_t slots_;
  Steps& steps_;
  std::mutex taking_;  // over Steps::Take and Steps::Ready
  std::mutex lock_;    // over everything below
  std::condition_variable room_, finished_;
  std::vector<char> done_;   // by slot: its item's result is in
  uint64_t taken_ = 0;       // items taken
  uint64_t delivered_ = 0;   // items delivered
  bool exhausted_ = false;   // Take found the end
  bool delivering_ = false;  // a thread is in DeliverReady
};

/// Takes items from `next` (false at the end), runs `work` on them on
/// `jobs` threads (in the calling thread itself when `jobs` is 1), and hands
/// the results to `deliver` in the items' order, one at a time. `next` is
/// called by one job at a time; `idle` about every 100 ms while nothing is
/// delivered, never at the same time as `deliver`. `ready`, when given,
/// says whether `next` would give an item (or the end) without waiting: a
/// job then takes a second item and more only while it says so, so that
/// items that come slowly (names from a pipe) are worked on as they come.
template <class Item, class Result>
void RunInOrder(unsigned jobs, const std::function<bool(Item*)>& next,
                const std::function<Result(const Item&, uint64_t index)>& work,
                const std::function<void(const Item&, Result&&)>& deliver,
                const std::function<void()>& idle = {}, const std::function<bool()>& ready = {}) {
  class Slots final : public OrderedRun::Steps {
   public:
    Slots(size_t count, decltype(next) n, decltype(work) w, decltype(deliver) d, decltype(idle) i,
          decltype(ready) r)
        : items_(count), results_(count), next_(n), work_(w), deliver_(d), idle_(i), ready_(r) {}
    bool Take(uint64_t index) override {
      Item item;
      if (!next_(&item)) return false;
      items_[static_cast<size_t>(index % items_.size())] = std::move(item);
      return true;
    }
    bool Ready() override { return !ready_ || ready_(); }
    void Work(uint64_t index) override {
      const auto slot = static_cast<size_t>(index % items_.size());
      results_[slot].emplace(work_(items_[slot], index));
    }
    void Deliver(uint64_t index) override {
      const auto slot = static_cast<size_t>(index % items_.size());
      deliver_(items_[slot], std::move(*results_[slot]));
      results_[slot].reset();
      items_[slot] = Item{};
    }
    void Idle() override {
      if (idle_) idle_();
    }

   private:
    std::vector<Item> items_;
    std::vector<std::optional<Result>> results_;
    decltype(next) next_;
    decltype(work) work_;
    decltype(deliver) deliver_;
    decltype(idle) idle_;
    decltype(ready) ready_;
  };
  Slots slots(OrderedRun::Slots(jobs), next, work, deliver, idle, ready);
  OrderedRun(jobs, slots).Run();
}

/// The jobs a run takes when -j is not given: `ioBound` work (in place,
/// --info) waits on the file system more than on the processor.
unsigned DefaultJobs(bool ioBound);

#endif  // VANDRUSK_BATCH_JOBS_H_
