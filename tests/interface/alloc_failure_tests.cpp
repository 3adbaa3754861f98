// What the filter does when memory runs out. While `failing` is set, malloc
// and calloc of this program fail; the filter's allocations resolve to them
// like every other caller's. The host double must not allocate meanwhile:
// its logs have room reserved, and its strings fit their inline buffers.
#include <fcsfilter.h>
#include <gtest/gtest.h>

#include <atomic>

#include "faulty_file.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> failing{false};

// Runs `call` with every allocation failing.
template <typename F>
auto without_memory(F call) {
  failing = true;
  auto result = call();
  failing = false;
  return result;
}
}  // namespace

extern "C" {
void* malloc(size_t n) { return failing ? nullptr : __libc_malloc(n); }
void* calloc(size_t n, size_t size) { return failing ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t n) { return failing ? nullptr : __libc_realloc(p, n); }
void free(void* p) { __libc_free(p); }
}

namespace {

using fcstest::FaultyFile;

TEST(OutOfMemory, AllocationsAnswerNull) {
  FaultyFile file;
  EXPECT_EQ(without_memory([] { return VwAllocProc(); }), nullptr);
  EXPECT_EQ(without_memory([] { return SUAlloc(16, 0); }), nullptr);
  EXPECT_EQ(without_memory([&] { return VwBlockToChar(file.vw()); }), nullptr);
  EXPECT_TRUE(file.log.empty());
}

// The stream's wrapper lives in the block: wrapping the host's file needs
// no memory of its own.
TEST(OutOfMemory, LocalUpNeedsNoMemory) {
  FaultyFile file;
  FcsProc* block = VwAllocProc();
  VwCharFile* c = nullptr;
  without_memory([&] {
    VwLocalUp(file.vw(), &c, block);
    return 0;
  });
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blockFile, file.vw());
  VwBlockFile* back = nullptr;
  VwLocalDown(c, &back, 0);
  EXPECT_EQ(back, file.vw());
  VwFreeProc(block);
}

TEST(OutOfMemory, CharBlockOpenClosesTheSiblingItCannotWrap) {
  FaultyFile parent, sibling;
  parent.opened = sibling.vw();
  parent.openAnswers = {0};
  parent.log.reserve(4);
  parent.opens.reserve(4);
  sibling.log.reserve(4);
  VwCharFile* c = VwBlockToChar(parent.vw());
  VwCharFile* made = without_memory([&] { return VwCharBlockOpen(c, "b.fcs", 0); });
  EXPECT_TRUE(VW_OPEN_FAILED(made));
  EXPECT_EQ(parent.opens.size(), 1u);
  EXPECT_EQ(sibling.log, (std::vector<std::string>{"close"}));
  VwCharToBlock(c);
}

// The reference host's own open allocates (the path, the new file object):
// out of memory it answers failure, and nothing is thrown through the filter.
TEST(OutOfMemory, TheHostsOpenAnswersFailure) {
  auto parent = fcshost::BlockFile::from_memory({1}, "/d/a.fcs");
  parent->add_memory_file("/d/b.fcs", {2});
  VwCharFile* c = VwBlockToChar(parent->vw());
  VwCharFile* made = nullptr;
  EXPECT_NO_THROW(made = without_memory([&] { return VwCharBlockOpen(c, "b.fcs", 0); }));
  EXPECT_TRUE(VW_OPEN_FAILED(made));
  made = VwCharBlockOpen(c, "b.fcs", 0);
  ASSERT_FALSE(VW_OPEN_FAILED(made)) << "with memory it opens";
  VwBlockFile* sibling = VwCharToBlock(made);
  sibling->close(sibling);
  VwCharToBlock(c);
}

}  // namespace
