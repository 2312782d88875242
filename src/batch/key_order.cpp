#include "batch/key_order.h"

KeyOrder::Shard& KeyOrder::ShardOf(const std::string& key) {
  return shards_[std::hash<std::string>{}(key) % kShards];
}

void KeyOrder::Claim(uint64_t index, const std::string& key) {
  if (key.empty()) return;
  Shard& shard = ShardOf(key);
  const std::lock_guard<std::mutex> locked(shard.lock);
  const auto [line, made] = shard.lines.try_emplace(key, Shard::Line{index, {}});
  if (!made) line->second.later.push_back(index);
}

void KeyOrder::Enter(uint64_t index, const std::string& key, const std::function<void()>& waits) {
  if (key.empty()) return;
  Shard& shard = ShardOf(key);
  std::unique_lock<std::mutex> locked(shard.lock);
  // The line holds this item until it leaves: the reference stays good
  // however the map grows.
  const Shard::Line& line = shard.lines.at(key);
  if (line.first == index) return;
  if (waits) waits();
  std::condition_variable go;
  shard.waiting.emplace(index, &go);
  go.wait(locked, [&] { return line.first == index; });
  shard.waiting.erase(index);
}

void KeyOrder::Leave(uint64_t index, const std::string& key) {
  if (key.empty()) return;
  Shard& shard = ShardOf(key);
  const std::lock_guard<std::mutex> locked(shard.lock);
  const auto line = shard.lines.find(key);
  Shard::Line& items = line->second;
  // Enter let no item of the key go before the first, so the first leaves.
  if (items.first != index) return;
  if (items.later.empty()) {
    shard.lines.erase(line);
    return;
  }
  items.first = items.later.front();
  items.later.erase(items.later.begin());
  const auto next = shard.waiting.find(items.first);
  if (next != shard.waiting.end()) next->second->notify_one();
}
