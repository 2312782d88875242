#include "batch/jobs.h"

#include <algorithm>

void KeyOrder::Claim(uint64_t index, const std::string& key) {
  if (key.empty()) return;
  const std::lock_guard<std::mutex> locked(lock_);
  Lines::value_type& line = *lines_.try_emplace(key).first;
  line.second.items.push_back(index);
  lineOf_.emplace(index, &line);
}

void KeyOrder::Enter(uint64_t index) {
  std::unique_lock<std::mutex> locked(lock_);
  const auto found = lineOf_.find(index);
  if (found == lineOf_.end()) return;
  const std::deque<uint64_t>& items = found->second->second.items;
  if (items.front() == index) return;
  std::condition_variable go;
  waiting_.emplace(index, &go);
  go.wait(locked, [&] { return items.front() == index; });
  waiting_.erase(index);
}

void KeyOrder::Leave(uint64_t index) {
  const std::lock_guard<std::mutex> locked(lock_);
  const auto found = lineOf_.find(index);
  if (found == lineOf_.end()) return;
  Lines::value_type* line = found->second;
  lineOf_.erase(found);
  std::deque<uint64_t>& items = line->second.items;
  // Items leave in their key's order: Enter let none go before the first.
  items.pop_front();
  if (items.empty()) {
    lines_.erase(lines_.find(line->first));
    return;
  }
  const auto next = waiting_.find(items.front());
  if (next != waiting_.end()) next->second->notify_one();
}

unsigned DefaultJobs(bool ioBound) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return ioBound ? std::clamp(2 * processors, 4u, 32u) : std::clamp(processors, 2u, 8u);
}
