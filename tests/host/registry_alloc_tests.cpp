// A stream whose block cannot be allocated gives its registry slot back.
// While `failing` is set, calloc fails; the filter allocates its block with
// calloc and nothing else on this path uses it.
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "linked_filter.h"

extern "C" void* __libc_calloc(size_t, size_t);

namespace {
std::atomic<bool> failing{false};
}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
  return failing ? nullptr : __libc_calloc(n, size);
}

namespace fcshost {
namespace {

class CountNumbers : public Receiver {
 public:
  void data_cell(const VwDataCellRecord& rec) override { numbers += rec.kind == VW_CELL_NUMBER; }
  int numbers = 0;
};

// More failed streams than the registry has slots: each must leave its slot
// free, so the stream after them still gets one.
TEST(StreamRegistry, AFailedBlockAllocationGivesTheSlotBack) {
  auto file =
      BlockFile::from_memory(fcsfixture::Sheet().size(1, 1).number(1, 1, 3.0).build().bytes);
  CountNumbers receiver;
  for (int i = 0; i < 5000; ++i) {
    failing = true;
    bool badAlloc = false;
    try {
      Stream s(fcstest::linked_filter(), *file, receiver);
    } catch (const std::bad_alloc&) {
      badAlloc = true;
    } catch (...) {
    }
    failing = false;
    ASSERT_TRUE(badAlloc) << "stream " << i;
  }
  Stream s(fcstest::linked_filter(), *file, receiver);
  ASSERT_EQ(s.open(), 0);
  s.section();
  while (!s.at_end()) s.read();
  EXPECT_EQ(receiver.numbers, 1);
}

}  // namespace
}  // namespace fcshost
