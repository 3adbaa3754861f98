// The workbook writer in this process: every descriptor it opens is closed
// again, whether the workbook is written, has no cell, or fails to close.
#include "writers.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fcsview {
namespace {

namespace fs = std::filesystem;

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(XlsxWriter, KeepsNoDescriptorOpen) {
  const std::vector<Column> columns{{0, 10, "C0"}, {1, 10, "C1"}};
  Cell number;
  number.type = CellType::Number;
  number.value = 2.5;
  struct Case {
    const char* name;
    bool cells;
    enum { Closes, CloseFails, Abandoned } end;  // CloseFails: the output's folder is gone by then
  };
  for (const Case& c : {Case{"cells", true, Case::Closes}, Case{"no cell", false, Case::Closes},
                        Case{"close fails", true, Case::CloseFails}, Case{"no cell, close fails", false, Case::CloseFails},
                        Case{"abandoned", true, Case::Abandoned}}) {
    const size_t before = open_descriptors();
    {
      fcshost::testing::TempDir dir;
      const fs::path folder = dir.path() / "out";
      fs::create_directories(folder);
      OutputFile file((folder / "book.xlsx").string(), OutputFile::Kind::Binary);
      auto writer = make_xlsx_writer(file);
      SheetLayout layout;
      layout.source = "book.fcs";
      layout.columns = columns;
      layout.rows = c.cells ? Range{1, 1} : Range{0, -1};
      writer->begin(layout);
      if (c.cells) {
        writer->row_begin(1);
        writer->cell(0, number);
        writer->cell(1, number);
        writer->row_end();
      }
      if (c.end == Case::CloseFails) {
        fs::remove_all(folder);
        EXPECT_THROW(writer->end(), std::runtime_error) << c.name;
      } else if (c.end == Case::Closes) {
        EXPECT_NO_THROW(writer->end()) << c.name;
        EXPECT_NO_THROW(file.commit()) << c.name;
        EXPECT_TRUE(fs::exists(folder / "book.xlsx")) << c.name;
      }
    }
    EXPECT_EQ(open_descriptors(), before) << c.name;
  }
}

}  // namespace
}  // namespace fcsview
