// The size of the worker pool: as asked, or one a processor the run may
// use for -j 0, never more than there are jobs.
#include "cli/batch.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace fcsview {
namespace {

TEST(WorkerCount, ZeroIsOneAProcessorOfTheRun) {
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const unsigned processors = static_cast<unsigned>(CPU_COUNT(&cpus));
  EXPECT_EQ(worker_count(0, 1000), std::min(processors, kMostWorkers));
  EXPECT_EQ(worker_count(0, 1), 1u);
  EXPECT_EQ(worker_count(3, 1000), 3u);
  EXPECT_EQ(worker_count(8, 2), 2u);
  EXPECT_EQ(worker_count(4, 0), 0u) << "no job, no worker beside the main thread";
}

}  // namespace
}  // namespace fcsview
