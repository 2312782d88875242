#include "batch/jobs.h"

#include <algorithm>

void KeyOrder::Enter(uint64_t index, const std::string& key) {
  std::unique_lock<std::mutex> locked(lock_);
  enteredAhead_.insert(index);
  while (!enteredAhead_.empty() && *enteredAhead_.begin() == entered_) {
    enteredAhead_.erase(enteredAhead_.begin());
    ++entered_;
  }
  if (!key.empty()) {
    active_[key].insert(index);
    keyOf_[index] = key;
  }
  changed_.notify_all();
  changed_.wait(locked, [&] {
    if (entered_ <= index) return false;
    return key.empty() || *active_[key].begin() == index;
  });
}

void KeyOrder::Leave(uint64_t index) {
  const std::lock_guard<std::mutex> locked(lock_);
  const auto found = keyOf_.find(index);
  if (found == keyOf_.end()) return;
  const auto active = active_.find(found->second);
  active->second.erase(index);
  if (active->second.empty()) active_.erase(active);
  keyOf_.erase(found);
  changed_.notify_all();
}

unsigned DefaultJobs(bool ioBound) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return ioBound ? std::clamp(2 * processors, 4u, 32u) : std::clamp(processors, 2u, 8u);
}
