#include "xlsx_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

namespace fcsview::library_memory {

namespace {

// Enough for the allocations of a call: the largest, closing a workbook,
// needs some hundreds of kilobytes (the deflate state among them). A call
// is made only while a quarter is left. Each thread that calls the library
// has a reserve of its own, so that workbooks closed side by side, every
// allocation refused, cannot take one another's room.
constexpr size_t kReserveSize = size_t{4} << 20;
constexpr size_t kLeastLeft = kReserveSize / 4;
constexpr size_t kAlign = alignof(std::max_align_t);
// Threads that may call the library (fcsview's workers and its main
// thread); one more is refused the call, as when the reserve is short.
constexpr size_t kReserves = 1024;

// Each block starts with a header and is aligned as malloc aligns.
struct Header {
  uint32_t size;      // asked for
  uint32_t previous;  // where the block before it starts
  uint32_t free;      // given back, still below a block in use
};
constexpr size_t kHeader = (sizeof(Header) + kAlign - 1) / kAlign * kAlign;

std::atomic<bool> g_enabled{false};

// A reserve, a stack of blocks: served from its top; a block given back
// leaves it with every block given back above it, so that the buffers a
// call makes and drops in turn take the same room again.
struct Reserve {
  std::mutex mutex;
  std::atomic<char*> base{nullptr};
  std::atomic<size_t> used{0};
  size_t top = 0;  // where the top block starts, when used > 0
};

// Never destroyed: blocks may be freed during exit.
Reserve* const g_reserves = new Reserve[kReserves];
std::atomic<size_t> g_claimed{0};

thread_local int t_depth = 0;
thread_local bool t_failed = false;
thread_local Reserve* t_reserve = nullptr;

// The calling thread's reserve, mapped the first time; null when none can
// be had.
Reserve* mine() {
  if (t_reserve) return t_reserve;
  const size_t i = g_claimed.fetch_add(1, std::memory_order_relaxed);
  if (i >= kReserves) return nullptr;
  void* p = mmap(nullptr, kReserveSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  g_reserves[i].base.store(static_cast<char*>(p), std::memory_order_release);
  t_reserve = &g_reserves[i];
  return t_reserve;
}

// The reserve that holds `p`, if any.
Reserve* holder(const void* p) {
  const size_t n = std::min(g_claimed.load(std::memory_order_acquire), kReserves);
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (size_t i = 0; i < n; ++i) {
    const auto from =
        reinterpret_cast<uintptr_t>(g_reserves[i].base.load(std::memory_order_acquire));
    if (from != 0 && at >= from && at < from + kReserveSize) return &g_reserves[i];
  }
  return nullptr;
}

}  // namespace

bool ready() {
  if (!g_enabled.load(std::memory_order_relaxed)) return true;
  Reserve* r = mine();
  if (!r || kReserveSize - r->used.load(std::memory_order_relaxed) < kLeastLeft) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

Call::Call() {
  if (t_depth++ == 0) t_failed = false;
}

Call::~Call() { --t_depth; }

bool Call::failed() const { return t_failed; }

void enable() { g_enabled.store(true, std::memory_order_relaxed); }

bool in_call() { return t_depth > 0 && g_enabled.load(std::memory_order_relaxed); }

void* serve(size_t size) {
  Reserve* r = mine();
  if (!r || size > kReserveSize) return nullptr;
  char* const base = r->base.load(std::memory_order_acquire);
  const size_t need = kHeader + (size + kAlign - 1) / kAlign * kAlign;
  std::lock_guard lock(r->mutex);
  const size_t used = r->used.load(std::memory_order_relaxed);
  if (need > kReserveSize - used) return nullptr;
  char* const block = base + used;
  new (block) Header{static_cast<uint32_t>(size), static_cast<uint32_t>(r->top), 0};
  r->top = used;
  r->used.store(used + need, std::memory_order_relaxed);
  t_failed = true;
  return block + kHeader;
}

bool owns(const void* p) { return p && holder(p) != nullptr; }

size_t size_of(const void* p) {
  return reinterpret_cast<const Header*>(static_cast<const char*>(p) - kHeader)->size;
}

void give_back(void* p) {
  Reserve* r = holder(p);
  if (!r) return;
  char* const base = r->base.load(std::memory_order_relaxed);
  std::lock_guard lock(r->mutex);
  reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader)->free = 1;
  size_t used = r->used.load(std::memory_order_relaxed);
  while (used > 0) {
    const Header& top = *reinterpret_cast<const Header*>(base + r->top);
    if (!top.free) break;
    used = r->top;
    r->top = top.previous;
  }
  r->used.store(used, std::memory_order_relaxed);
}

}  // namespace fcsview::library_memory
