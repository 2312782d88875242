#include "batch/jobs.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A job takes up to this many items at a time, so that the jobs seldom
// queue to take (each turn to take costs the jobs waiting for it a sleep
// and a wake-up), and hands in their results together, under one lock.
// OrderedRun::Slots leaves room for a batch on every job.
constexpr uint64_t kBatch = 4;

}  // namespace

OrderedRun::OrderedRun(unsigned jobs, Steps& steps)
    : jobs_(jobs), slots_(Slots(jobs)), steps_(steps), done_(slots_, 0) {}

void OrderedRun::Run() {
  if (jobs_ <= 1) {
    for (uint64_t index = 0; steps_.Take(index); ++index) {
      steps_.Work(index);
      steps_.Deliver(index);
    }
    return;
  }
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs_; ++i) threads.emplace_back([this] { Job(); });
  {
    std::unique_lock<std::mutex> locked(lock_);
    while (!Over()) {
      if (!finished_.wait_for(locked, std::chrono::milliseconds(100), [&] { return Over(); }))
        DeliverReady(locked, true);
    }
  }
  for (std::thread& thread : threads) thread.join();
}

void OrderedRun::Job() {
  uint64_t first = 0;
  uint64_t end = 0;
  while (TakeSome(&first, &end)) {
    for (uint64_t index = first; index < end; ++index) steps_.Work(index);
    std::unique_lock<std::mutex> locked(lock_);
    for (uint64_t index = first; index < end; ++index)
      done_[static_cast<size_t>(index % slots_)] = 1;
    DeliverReady(locked, false);
  }
}

bool OrderedRun::TakeSome(uint64_t* first, uint64_t* end) {
  const std::lock_guard<std::mutex> taking(taking_);
  std::unique_lock<std::mutex> locked(lock_);
  room_.wait(locked, [&] { return exhausted_ || Room() > 0; });
  if (exhausted_) return false;
  const uint64_t want = std::min<uint64_t>(kBatch, Room());
  *first = taken_;
  locked.unlock();
  // Only the job holding `taking_` moves taken_, and the slots from taken_
  // on are free: the items go into them without the lock.
  uint64_t index = *first;
  bool more = true;
  while (index - *first < want) {
    if (index > *first && !steps_.Ready()) break;
    more = steps_.Take(index);
    if (!more) break;
    ++index;
  }
  locked.lock();
  taken_ = *end = index;
  if (!more) {
    exhausted_ = true;
    room_.notify_all();
    if (Over() && !delivering_) finished_.notify_all();
  }
  return *end > *first;
}

void OrderedRun::DeliverReady(std::unique_lock<std::mutex>& locked, bool idle) {
  if (delivering_) return;
  delivering_ = true;
  if (idle) {
    locked.unlock();
    steps_.Idle();
    locked.lock();
  }
  for (;;) {
    // Only the delivering thread moves delivered_: the ready run at the
    // front is delivered without the lock, and its slots freed after.
    const uint64_t first = delivered_;
    uint64_t end = first;
    while (end < taken_ && done_[static_cast<size_t>(end % slots_)]) ++end;
    if (end == first) break;
    locked.unlock();
    for (uint64_t index = first; index < end; ++index) steps_.Deliver(index);
    locked.lock();
    for (uint64_t index = first; index < end; ++index)
      done_[static_cast<size_t>(index % slots_)] = 0;
    delivered_ = end;
    room_.notify_all();
  }
  delivering_ = false;
  if (Over()) finished_.notify_all();
}

unsigned DefaultJobs(bool ioBound) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return ioBound ? std::clamp(2 * processors, 4u, 32u) : std::clamp(processors, 2u, 8u);
}
