// Reading a sheet allocates nothing.
//
// The test replaces malloc, calloc, realloc and their aligned kinds for the
// whole process (operator new comes down to malloc), and counts every call
// made while a flag is set. The flag is set around VwStreamSection and
// every VwStreamRead. The host in this file stands in for the reference host
// so that nothing on the host side allocates in that window either: its
// file is a byte vector, its table pages live in storage reserved
// beforehand, and its routines only count. So the count is that of the
// whole process, and it must be 0.
#include <fcsfilter.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rich_sheet.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
bool counting = false;
long allocations = 0;

void count() {
  if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  count();
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, size_t alignment, size_t n) {
  count();
  *p = __libc_memalign(alignment, n);
  return *p != nullptr ? 0 : ENOMEM;
}
}

namespace {

using Page = std::array<uint32_t, FCS_TABLE_PAGE_ENTRIES>;

// A host that allocates nothing once it is set up.
struct QuietHost {
  VwBlockFile file{&close_op, &read_op, nullptr, &seek_op, &tell_op, nullptr, nullptr};
  std::vector<uint8_t> bytes;
  uint32_t pos = 0;
  std::vector<Page> pages;  // capacity reserved before reading
  size_t savedPages = 0;
  long handedOver = 0;
  long breaks = 0;
  bool ended = false;

  static QuietHost* self;
  static int32_t close_op(VwBlockFile*) { return 0; }
  static int32_t read_op(VwBlockFile*, void* dest, uint16_t count, uint32_t* got) {
    uint32_t n =
        self->pos >= self->bytes.size()
            ? 0
            : static_cast<uint32_t>(std::min<size_t>(count, self->bytes.size() - self->pos));
    std::memcpy(dest, self->bytes.data() + self->pos, n);
    self->pos += n;
    *got = n;
    return 0;
  }
  static int32_t seek_op(VwBlockFile*, uint16_t whence, int32_t offset) {
    if (whence != 0 || offset < 0) return -1;
    self->pos = static_cast<uint32_t>(offset);
    return 0;
  }
  static int32_t tell_op(VwBlockFile*, uint32_t* p) {
    *p = self->pos;
    return 0;
  }

  static intptr_t on_break(intptr_t code, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (code == BreakEnd) {
      self->ended = true;
      return SOStop;
    }
    return ++self->breaks % 100 == 0 ? SOStop : 0;  // many calls, each cut short
  }
  static intptr_t on_data(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    ++self->handedOver;
    return 0;
  }
  static intptr_t on_text(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    ++self->handedOver;
    return 0;
  }
  static intptr_t on_query(intptr_t, intptr_t range, intptr_t, intptr_t, intptr_t, intptr_t) {
    *reinterpret_cast<VwRangeRecord*>(range) = VW_RANGE(0, INT16_MAX);
    return 0;
  }
  static intptr_t on_save(intptr_t page, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (self->savedPages < self->pages.size())
      std::memcpy(self->pages[self->savedPages].data(), reinterpret_cast<const void*>(page),
                  FCS_TABLE_PAGE_BYTES);
    ++self->savedPages;
    return 0;
  }
  static intptr_t on_load(intptr_t number, intptr_t page, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (static_cast<size_t>(number) >= std::min(self->savedPages, self->pages.size()))
      return static_cast<intptr_t>(SO_LOAD_FAILED);
    std::memcpy(reinterpret_cast<void*>(page), self->pages[number].data(), FCS_TABLE_PAGE_BYTES);
    return 0;
  }
};
QuietHost* QuietHost::self = nullptr;

TEST(Allocation, ReadingASheetAllocatesNothing) {
  QuietHost host;
  QuietHost::self = &host;
  host.bytes = readertest::rich_sheet().build().bytes;
  host.pages.resize(16);

  // The counter sees the filter's own allocations: the block comes from the heap.
  counting = true;
  FcsProc* block = VwAllocProc();
  counting = false;
  ASSERT_NE(block, nullptr);
  EXPECT_GT(allocations, 0);
  allocations = 0;

  VwSetUser(1, 2, block);
  VwCharFile* wrapper = nullptr;
  VwLocalUp(&host.file, &wrapper, block);
  VwSetSoRtn(SO_BREAK, &QuietHost::on_break, block);
  VwSetSoRtn(SO_DATA_CELL, &QuietHost::on_data, block);
  VwSetSoRtn(SO_TEXT_CELL, &QuietHost::on_text, block);
  VwSetSoRtn(SO_QUERY, &QuietHost::on_query, block);
  VwSetSoRtn(SO_SAVE_TABLE_PAGE, &QuietHost::on_save, block);
  VwSetSoRtn(SO_LOAD_TABLE_PAGE, &QuietHost::on_load, block);
  FileInfo info;
  ASSERT_EQ(VwStreamOpen(wrapper, FCS_FILE_TYPE_ID, 0, &info, block), 0);

  FcsSave saved;
  int calls = 0;
  counting = true;
  VwStreamSection(wrapper, block);
  while (!host.ended && calls < 100000) {
    VwStreamRead(wrapper, block);
    if (++calls == 5) VwGetData(&saved, block);
  }
  // Back to a saved position, and on to the end once more.
  VwSetData(&saved, block);
  host.ended = false;
  while (!host.ended && calls < 200000) {
    VwStreamRead(wrapper, block);
    ++calls;
  }
  counting = false;

  EXPECT_EQ(allocations, 0);
  EXPECT_LE(host.savedPages, host.pages.size());
  EXPECT_GE(host.handedOver, (readertest::kRichLastRow + 1) * (readertest::kRichLastCol + 1));
  EXPECT_GT(calls, 10);

  VwBlockFile* back = nullptr;
  VwLocalDown(wrapper, &back, 0);
  VwFreeProc(block);
}

}  // namespace
