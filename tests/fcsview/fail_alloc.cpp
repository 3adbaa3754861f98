// Preloaded into fcsview (LD_PRELOAD), refuses every Nth allocation once
// main has begun, as an allocator short of memory would: FCS_FAIL_EVERY=N
// (0 or unset: none), counted from the allocation FCS_FAIL_AFTER=K on (0
// or unset: the first), so that a run fails again and again inside a part
// of it. With FCS_ALLOC_COUNT=PATH the number of allocations made from
// main on is written to PATH when the process exits.
//
// fcsview brings stand-ins for malloc and its kin (tools/fcsview/
// xlsx_malloc.cpp) that the program's own symbols put before any
// preloaded one; they take their memory from the C library's
// __libc_malloc and its kin, which this defines in its stead. Until those
// are found (dlsym allocates too) a small arena of its own serves.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);

MallocFn g_malloc;
CallocFn g_calloc;
ReallocFn g_realloc;
FreeFn g_free;

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_calls{0};
uint64_t g_every = 0;
uint64_t g_after = 0;

// The arena of the allocations made while the C library's are looked up:
// a block of 16 bytes of header (its size) and its bytes, never given back.
alignas(16) unsigned char g_arena[1 << 16];
std::atomic<size_t> g_used{0};

bool in_arena(const void* p) { return p >= g_arena && p < g_arena + sizeof g_arena; }

void* from_arena(size_t size) {
  const size_t need = (size + 31) & ~size_t{15};
  const size_t at = g_used.fetch_add(need);
  if (at + need > sizeof g_arena) return nullptr;
  std::memcpy(g_arena + at, &size, sizeof size);
  return g_arena + at + 16;
}

size_t arena_size(const void* p) {
  size_t size;
  std::memcpy(&size, static_cast<const unsigned char*>(p) - 16, sizeof size);
  return size;
}

bool resolve() {
  static thread_local bool resolving = false;
  if (g_free) return true;
  if (resolving) return false;
  resolving = true;
  g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "__libc_malloc"));
  g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "__libc_calloc"));
  g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "__libc_realloc"));
  g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "__libc_free"));
  resolving = false;
  return g_free != nullptr;
}

// Whether this allocation is refused.
bool refuse() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const uint64_t n = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  return g_every != 0 && n > g_after && (n - g_after) % g_every == 0;
}

using MainFn = int (*)(int, char**, char**);
MainFn g_main;

int armed_main(int argc, char** argv, char** env) {
  if (const char* every = std::getenv("FCS_FAIL_EVERY"))
    g_every = std::strtoull(every, nullptr, 10);
  if (const char* after = std::getenv("FCS_FAIL_AFTER"))
    g_after = std::strtoull(after, nullptr, 10);
  g_armed = true;
  return g_main(argc, argv, env);
}

__attribute__((destructor)) void write_count() {
  const char* path = std::getenv("FCS_ALLOC_COUNT");
  if (!path) return;
  char text[32];
  uint64_t n = g_calls.load();
  int len = 0;
  char digits[32];
  do digits[len++] = char('0' + n % 10);
  while ((n /= 10) > 0);
  for (int i = 0; i < len; ++i) text[i] = digits[len - 1 - i];
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = write(fd, text, size_t(len));
  close(fd);
}

}  // namespace

extern "C" {

int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
  using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<StartFn>(dlvsym(RTLD_NEXT, "__libc_start_main", "GLIBC_2.34"));
  if (!start) start = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_main = main;
  return start(armed_main, argc, argv, init, fini, rtldFini, stackEnd);
}

void* __libc_malloc(size_t size) {
  if (!resolve()) return from_arena(size);
  if (refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_malloc(size);
}

void* __libc_calloc(size_t count, size_t size) {
  if (!resolve()) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) return nullptr;
    return from_arena(total);  // zero: the arena is never reused
  }
  if (refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_calloc(count, size);
}

void* __libc_realloc(void* p, size_t size) {
  if (in_arena(p)) {
    void* q = __libc_malloc(size);
    if (q) std::memcpy(q, p, std::min(size, arena_size(p)));
    return q;
  }
  if (!resolve()) return from_arena(size);  // p is null: only the arena served so far
  if (refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_realloc(p, size);
}

void __libc_free(void* p) {
  if (!p || in_arena(p)) return;
  if (resolve()) g_free(p);
}

}  // extern "C"
