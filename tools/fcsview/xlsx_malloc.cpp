// Stand-ins for the C library's malloc, calloc, realloc and free, for the
// whole process: each forwards to the C library's own, except that an
// allocation refused inside a call into the workbook library is served
// from the reserve (see xlsx_memory.h). The aligned kinds are left to the
// C library: what they return is freed here as any of its blocks.
#include "xlsx_memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace lm = fcsview::library_memory;

extern "C" {

void* malloc(size_t size) noexcept {
  void* p = __libc_malloc(size);
  if (!p && lm::in_call()) p = lm::serve(size);
  return p;
}

void* calloc(size_t count, size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  size_t total = 0;
  if (!p && lm::in_call() && !__builtin_mul_overflow(count, size, &total)) {
    p = lm::serve(total);
    if (p) std::memset(p, 0, total);
  }
  return p;
}

void* realloc(void* p, size_t size) noexcept {
  if (p && lm::owns(p)) {
    if (size == 0) {
      lm::give_back(p);
      return nullptr;
    }
    void* q = malloc(size);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(size, lm::size_of(p)));
    lm::give_back(p);
    return q;
  }
  void* q = __libc_realloc(p, size);
  if (!q && size > 0 && lm::in_call()) {
    q = lm::serve(size);
    if (q && p) {
      std::memcpy(q, p, std::min(size, malloc_usable_size(p)));
      __libc_free(p);
    }
  }
  return q;
}

void free(void* p) noexcept {
  if (lm::owns(p))
    lm::give_back(p);
  else
    __libc_free(p);
}

}  // extern "C"

namespace {
// The reserve serves from the start, before any workbook is begun.
[[maybe_unused]] const bool g_enabled = (lm::enable(), true);
}  // namespace
