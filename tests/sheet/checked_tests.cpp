// The bytes a source is checked by are those of the file the filter reads:
// not whatever its path names later, and never a map that a file cut short
// under it turns into a fault signal.
#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <fcssheet/checked.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <filesystem>

#include "faulty_file.h"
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

// A read that fails while the bytes are copied is a read error, not the
// file's end: nothing is checked against the bytes it kept from the
// checker, and the error is what the front ends say.
TEST(CheckedBytes, AFailedReadIsAReadErrorNotACut) {
  fcsfixture::Sheet s;
  s.version(7);
  for (int16_t r = 1; r <= 3000; ++r) s.number(r, 1, r + 0.5);
  const std::vector<uint8_t> sheet = s.build().bytes;
  ASSERT_GT(sheet.size(), 40000u);  // a second read of 32 KiB, at byte 32768
  fcstest::FaultPlan plan;
  plan.failReadAt = 2;
  plan.failFromThenOn = true;
  auto faulty = [&] {
    auto f = std::make_unique<fcstest::FaultyFile>(sheet, "t.fcs");
    f->set_faults(plan);
    return f;
  };

  EXPECT_EQ(FileBytes(*faulty()).failure().offset, 32768u);
  try {
    check_bytes(*faulty());
    ADD_FAILURE() << "no error";
  } catch (const SourceError& e) {
    EXPECT_STREQ(e.what(), "cannot read: Input/output error at byte 32768");
    EXPECT_EQ(e.error(), EIO);
  }

  std::unique_ptr<fcshost::BlockFile> converted = faulty();
  const fcshost::BlockFile* before = converted.get();
  const Checked checked = check_file(converted, true);
  EXPECT_FALSE(checked.damaged()) << checked.report.summary();
  EXPECT_FALSE(checked.rescued);
  EXPECT_EQ(converted.get(), before) << "the file itself is read, not a rebuilt sheet";
  EXPECT_EQ(converted->damage().kind, fcshost::Damage::ReadFailed);
  EXPECT_EQ(converted->damage().offset, 32768u);
}

}  // namespace
}  // namespace fcssheet
