#include "batch/jobs.h"

#include <algorithm>

bool KeyOrder::MayGo(uint64_t index, const std::string& key) const {
  if (entered_ <= index) return false;
  return key.empty() || *active_.at(key).begin() == index;
}

void KeyOrder::WakeThoseThatMayGo() {
  for (const auto& [index, waiter] : waiting_) {
    if (index >= entered_) break;
    if (MayGo(index, *waiter->key)) waiter->go.notify_one();
  }
}

void KeyOrder::Enter(uint64_t index, const std::string& key) {
  std::unique_lock<std::mutex> locked(lock_);
  enteredAhead_.insert(index);
  const uint64_t before = entered_;
  while (!enteredAhead_.empty() && *enteredAhead_.begin() == entered_) {
    enteredAhead_.erase(enteredAhead_.begin());
    ++entered_;
  }
  if (!key.empty()) {
    active_[key].insert(index);
    keyOf_[index] = key;
  }
  if (entered_ != before) WakeThoseThatMayGo();
  // An item that shares nothing waits for nobody; it only had to count
  // itself in for those after it.
  if (key.empty() || MayGo(index, key)) return;
  Waiter waiter;
  waiter.key = &key;
  waiting_[index] = &waiter;
  waiter.go.wait(locked, [&] { return MayGo(index, key); });
  waiting_.erase(index);
}

void KeyOrder::Leave(uint64_t index) {
  const std::lock_guard<std::mutex> locked(lock_);
  const auto found = keyOf_.find(index);
  if (found == keyOf_.end()) return;
  const auto active = active_.find(found->second);
  active->second.erase(index);
  if (active->second.empty()) {
    active_.erase(active);
  } else {
    const auto next = waiting_.find(*active->second.begin());
    if (next != waiting_.end() && MayGo(next->first, *next->second->key))
      next->second->go.notify_one();
  }
  keyOf_.erase(found);
}

unsigned DefaultJobs(bool ioBound) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return ioBound ? std::clamp(2 * processors, 4u, 32u) : std::clamp(processors, 2u, 8u);
}
