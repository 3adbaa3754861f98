// Item 2 reports the bytes of the block before its routine table. That size
// follows the block's layout on this platform, so this one test reads the
// layout from the filter's own header; every other interface test sees only
// the public one.
#include <fcsfilter.h>
#include <gtest/gtest.h>

#include "filter/fcs_proc.h"

namespace {

TEST(GetInfo, ItemTwoIsTheWorkingDataBeforeTheRoutineTable) {
  uint16_t size = 0;
  EXPECT_EQ(VwGetInfo(&size, VW_INFO_WORK_SIZE, 0), 1);
  EXPECT_EQ(size, fcs::kWorkingDataSize);
}

}  // namespace
