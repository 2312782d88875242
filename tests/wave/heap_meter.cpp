#include "heap_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

// Every block carries its size in front of it, so that delete knows what to
// take off; 16 bytes keep the block's alignment that of malloc.
constexpr size_t kPrefix = 16;

void* Allocate(size_t n) {
  void* block = std::malloc(n + kPrefix);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = n;
  const size_t live = gLive.fetch_add(n) + n;
  size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kPrefix;
}

void Release(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kPrefix;
  gLive.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

HeapMeter::HeapMeter() : start_(gLive.load()) { gPeak.store(start_); }

size_t HeapMeter::PeakBytes() const {
  const size_t peak = gPeak.load();
  return peak > start_ ? peak - start_ : 0;
}
