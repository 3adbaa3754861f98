// Conversions through a host file whose reads fail from the Nth on, as a
// failing disk gives them: a failure while the file is opened is a read
// error naming the system's message (never "not a First Choice
// spreadsheet"); a later one converts with a warning, or with strict
// settings fails and writes nothing.
#include "convert.h"
#include "faulty_file.h"
#include "linked_filter.h"
#include "temp_dir.h"

#include <fcsfixture/fixture.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

fcsfixture::Image sheet() {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"Amount"});
  for (int16_t row = 1; row <= 40; ++row) {
    s.number(row, 1, row * 1.5).number(row, 2, -row);
    if (row % 10 == 0) s.text(row, 3, "note " + std::to_string(row));
  }
  return s.build();
}

TEST(ConvertFaults, AReadFailingAtCallNIsAReadErrorOrAWarning) {
  const fcsfixture::Image img = sheet();
  const Charset charset = Charset::cp437();
  fcshost::testing::TempDir dir;
  const std::string out = (dir.path() / "t.csv").string();
  const Job job{"t.fcs", {{Format::Csv, out}}};
  const auto filter = fcstest::linked_filter();

  // Where each read of a clean conversion starts (the filter seeks before
  // every read).
  std::vector<int64_t> readAt;
  {
    fcstest::FaultyFile file(img.bytes, "t.fcs");
    ConvertSettings settings;
    settings.charset = &charset;
    EXPECT_TRUE(convert_file(filter, file, job, settings).warnings.empty());
    readAt = fcstest::read_offsets(file.log);
  }
  ASSERT_GT(readAt.size(), 4u);
  ASSERT_EQ(readAt[0], 0);    // the header
  ASSERT_EQ(readAt[1], 512);  // the first section's framing: still opening

  for (bool strict : {false, true}) {
    for (uint32_t n = 1; n <= readAt.size(); ++n) {
      SCOPED_TRACE(std::to_string(n) + (strict ? " strict" : ""));
      fs::remove(out);
      fcstest::FaultyFile file(img.bytes, "t.fcs");
      file.set_faults({.failReadAt = n, .failFromThenOn = true});
      ConvertSettings settings;
      settings.charset = &charset;
      settings.strict = strict;
      const std::string error =
          "read error (Input/output error) at byte " + std::to_string(readAt[n - 1]);
      try {
        const ConvertResult result = convert_file(filter, file, job, settings);
        EXPECT_TRUE(n > 2 && !strict) << "converted";
        EXPECT_EQ(result.warnings,
                  std::vector<std::string>{error + "; cells from there on may be empty or wrong"});
        EXPECT_TRUE(fs::exists(out)) << "what could be read is written";
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(n <= 2 || strict) << e.what();
        EXPECT_EQ(e.what(), n <= 2 ? error : error + "; nothing written (--strict)");
        EXPECT_FALSE(fs::exists(out));
      }
    }
  }
}

// A read failing late, while the cells are written and after more output
// than the writers buffer: under strict settings standard output still
// gets nothing.
TEST(ConvertFaults, StrictHoldsStandardOutputUntilTheSheetIsRead) {
  fcsfixture::Sheet s;
  for (int16_t row = 1; row <= 6000; ++row)
    s.number(row, 1, row + 0.125).number(row, 2, -row * 0.5);
  const fcsfixture::Image img = s.build();
  const Charset charset = Charset::cp437();
  const Job job{"t.fcs", {{Format::Csv, "-"}}};
  const auto filter = fcstest::linked_filter();
  ConvertSettings settings;
  settings.charset = &charset;

  fcstest::FaultyFile clean(img.bytes, "t.fcs");
  ::testing::internal::CaptureStdout();
  convert_file(filter, clean, job, settings);
  ASSERT_GT(::testing::internal::GetCapturedStdout().size(), size_t{1} << 16);

  settings.strict = true;
  fcstest::FaultyFile file(img.bytes, "t.fcs");
  file.set_faults({.failReadAt = clean.reads - 10, .failFromThenOn = true});
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(convert_file(filter, file, job, settings), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace fcsview
