// The bytes a source is checked by are those of the file the filter reads:
// not whatever its path names later, and never a map that a file cut short
// under it turns into a fault signal.
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <fcssheet/checked.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "temp_dir.h"

namespace fcssheet {
namespace {

TEST(CheckedBytes, AreTheOpenFilesWhateverItsPathNamesLater) {
  const fcshost::testing::TempDir dir;
  const std::vector<uint8_t> sheet = fcsfixture::Sheet().number(1, 1, 2.5).build().bytes;
  std::vector<uint8_t> other = sheet;
  other[516] ^= 1;  // the same size, a label length flipped
  const std::string path = dir.write("BUDGET.SS", sheet);
  auto file = fcshost::BlockFile::open_path(path);
  ASSERT_NE(file, nullptr);

  // Another file of the same size renamed over the path.
  const std::string replacement = dir.write("NEW.SS", other);
  ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
  const FileBytes bytes(*file);
  EXPECT_EQ(std::vector<uint8_t>(bytes.bytes().begin(), bytes.bytes().end()), sheet);
  EXPECT_EQ(file->position(), 0u);  // the filter's reading is where it was
}

}  // namespace
}  // namespace fcssheet
