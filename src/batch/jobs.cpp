#include "batch/jobs.h"

#include <algorithm>

KeyOrder::Shard& KeyOrder::ShardOf(const std::string& key) {
  return shards_[std::hash<std::string>{}(key) % kShards];
}

void KeyOrder::Claim(uint64_t index, const std::string& key) {
  if (key.empty()) return;
  Shard& shard = ShardOf(key);
  const std::lock_guard<std::mutex> locked(shard.lock);
  shard.lines[key].push_back(index);
}

void KeyOrder::Enter(uint64_t index, const std::string& key, const std::function<void()>& waits) {
  if (key.empty()) return;
  Shard& shard = ShardOf(key);
  std::unique_lock<std::mutex> locked(shard.lock);
  // The line holds this item until it leaves: the reference stays good
  // however the map grows.
  const std::deque<uint64_t>& items = shard.lines.at(key);
  if (items.front() == index) return;
  if (waits) waits();
  std::condition_variable go;
  shard.waiting.emplace(index, &go);
  go.wait(locked, [&] { return items.front() == index; });
  shard.waiting.erase(index);
}

void KeyOrder::Leave(uint64_t index, const std::string& key) {
  if (key.empty()) return;
  Shard& shard = ShardOf(key);
  const std::lock_guard<std::mutex> locked(shard.lock);
  const auto line = shard.lines.find(key);
  std::deque<uint64_t>& items = line->second;
  // Enter let no item of the key go before the first, so the first leaves.
  if (items.front() != index) return;
  items.pop_front();
  if (items.empty()) {
    shard.lines.erase(line);
    return;
  }
  const auto next = shard.waiting.find(items.front());
  if (next != shard.waiting.end()) next->second->notify_one();
}

unsigned DefaultJobs(bool ioBound) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return ioBound ? std::clamp(2 * processors, 4u, 32u) : std::clamp(processors, 2u, 8u);
}
