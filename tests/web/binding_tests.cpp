// The page's binding, built natively: what its accessors give for what the
// page has and has not, and the messages it hands the page.
#include "linked_filter.h"
#include "temp_dir.h"

#include <fcsfixture/fixture.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
const char* fcsweb_error();
int fcsweb_read(const char* name);
void fcsweb_free(int h);
int fcsweb_column_count(int h);
int fcsweb_column_width(int h, int i);
int fcsweb_column_number(int h, int i);
const char* fcsweb_column_name(int h, int i);
const char* fcsweb_warnings(int h);
const int32_t* fcsweb_left_out(int h);
const uint8_t* fcsweb_kinds(int h);
const double* fcsweb_values(int h);
const uint16_t* fcsweb_classes(int h);
const uint32_t* fcsweb_flags(int h);
const uint16_t* fcsweb_params(int h);
int fcsweb_identify(const char* name);
int fcsweb_convert_with(const char* name, const char* format, int crlf, int bom, int delimiter,
                        const char* encoding, const char* dateFormat, const char* timeFormat,
                        const char* output);
void fcsweb_set_progress(void (*hook)(int stage, int thousandths));
}

namespace {

TEST(Binding, ColumnAccessorsGiveNothingOutsideTheColumns) {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"One"}).columnLabel(2, {"Two"}).number(1, 1, 1).number(1, 2, 2);
  fcshost::testing::TempDir dir;
  const std::string path = dir.write("t.fcs", s.build().bytes);
  const int h = fcsweb_read(path.c_str());
  ASSERT_NE(h, 0) << fcsweb_error();
  const int n = fcsweb_column_count(h);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(fcsweb_column_number(h, n - 1), 2);
  EXPECT_STREQ(fcsweb_column_name(h, n - 1), "C2");
  for (const int i : {-1, n, n + 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fcsweb_column_width(h, i), 0);
    EXPECT_EQ(fcsweb_column_number(h, i), 0);
    EXPECT_STREQ(fcsweb_column_name(h, i), "");
  }
  fcsweb_free(h);
  EXPECT_EQ(fcsweb_column_count(h), 0);
  EXPECT_STREQ(fcsweb_column_name(h, 0), "");
}

// The page has no option to raise the cell limit: its message names none.
TEST(Binding, TheCellLimitIsSaidInThePagesWords) {
  fcshost::testing::TempDir dir;
  const std::string path =
      dir.write("huge.fcs", fcsfixture::Sheet().size(32767, 32767).number(1, 1, 1).build().bytes);
  ASSERT_EQ(fcsweb_read(path.c_str()), 0);
  EXPECT_STREQ(fcsweb_error(),
               "stopped at the cell limit of 10000000 cells, at row 305 of a sheet of 32768 "
               "columns; the page reads no sheet that large");
}

// A damaged file is shown rescued: the checker's fault, then what the
// rebuilt sheet leaves out, one line each as fcsview says them.
TEST(Binding, CheckerDamageIsWarnedAndRescued) {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"One"}).number(1, 1, 1).number(2, 1, 2).number(3, 1, 3);
  fcshost::testing::TempDir dir;
  const fcsfixture::Image whole = s.build();
  const std::string path =
      dir.write("t.fcs", fcsfixture::Image(whole).cut(whole.at.cellRecord(3, 1) + 4).bytes);
  const int h = fcsweb_read(path.c_str());
  ASSERT_NE(h, 0) << fcsweb_error();
  const std::string warnings = fcsweb_warnings(h);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
  EXPECT_NE(warnings.find("; those cells are left out of the rescued sheet\n"), std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("\nconverted from the sheet rebuilt of the file's sound parts; "),
            std::string::npos)
      << warnings;
  fcsweb_free(h);
}

// What the rescue left out comes with the faults, each cell where it
// stands with the line of its fault's sentence: here a row label whose
// length is wrong, then a column cut short.
TEST(Binding, LeftOutCellsComeWithTheirFaultsLine) {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"One"}).columnLabel(2, {"Two"});
  for (int16_t r = 1; r <= 4; ++r)
    s.rowLabel(r, {"R" + std::to_string(r)}).number(r, 1, r).number(r, 2, 10 * r);
  fcsfixture::File f = s.file();
  f.rows[3].labelLength = 40;
  const fcsfixture::Image whole = f.build();
  fcshost::testing::TempDir dir;
  const std::string sound = dir.write("sound.fcs", s.build().bytes);
  const std::string path =
      dir.write("t.fcs", fcsfixture::Image(whole).cut(whole.at.cellRecord(3, 2) + 4).bytes);

  const int h = fcsweb_read(path.c_str());
  ASSERT_NE(h, 0) << fcsweb_error();
  const int32_t* out = fcsweb_left_out(h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 2);  // faults
  EXPECT_EQ(out[1], 3);  // cells left out
  // Each cell once, whatever boxes hold it.
  std::map<std::pair<int, int>, int> cells;
  for (int32_t b = 0; b < out[2]; ++b) {
    const int32_t* box = out + 3 + 5 * b;
    for (int32_t r = box[1]; r <= box[2]; ++r)
      for (int32_t c = box[3]; c <= box[4]; ++c)
        EXPECT_TRUE(cells.emplace(std::pair{r, c}, box[0]).second);
  }
  EXPECT_EQ(cells, (std::map<std::pair<int, int>, int>{{{3, 0}, 0}, {{3, 2}, 1}, {{4, 2}, 1}}));
  std::vector<std::string> lines;
  std::istringstream warnings(fcsweb_warnings(h));
  for (std::string line; std::getline(warnings, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("the row label of row 3 cannot be located"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("rows 3–4 of C2 cannot be located"), std::string::npos) << lines[1];
  fcsweb_free(h);
  EXPECT_EQ(fcsweb_left_out(h), nullptr);

  const int hs = fcsweb_read(sound.c_str());
  ASSERT_NE(hs, 0) << fcsweb_error();
  EXPECT_EQ(std::vector<int32_t>(fcsweb_left_out(hs), fcsweb_left_out(hs) + 3),
            (std::vector<int32_t>{0, 0, 0}));
  fcsweb_free(hs);
}

// The inspector's fields: the double stored and the display fields of a
// number, date and time, nothing of a text or an empty cell.
TEST(Binding, CellsKeepTheirStoredValueAndDisplayFields) {
  fcsfixture::Sheet s;
  s.version(7).columnLabel(1, {"A"}).number(1, 1, 639.75, 0x06, 2).number(2, 1, 5858, 0, 0, 0x08);
  s.number(3, 1, 7).text(4, 1, "x");
  fcshost::testing::TempDir dir;
  const std::string path = dir.write("t.fcs", s.build().bytes);
  const int h = fcsweb_read(path.c_str());
  ASSERT_NE(h, 0) << fcsweb_error();
  const int n = fcsweb_column_count(h);
  ASSERT_EQ(n, 2);
  const auto at = [n](int r, int c) { return static_cast<size_t>(r * n + c); };
  const auto fields = [&](int r) {
    return std::vector<uint32_t>{fcsweb_classes(h)[at(r, 1)], fcsweb_flags(h)[at(r, 1)],
                                 fcsweb_params(h)[at(r, 1)]};
  };
  EXPECT_EQ(fcsweb_values(h)[at(1, 1)], 639.75);
  EXPECT_EQ(fcsweb_params(h)[at(1, 1)], 2);
  EXPECT_NE(fields(1), fields(3));              // formatted, and plain
  EXPECT_EQ(fcsweb_values(h)[at(2, 1)], 5858);  // a date's day count
  EXPECT_EQ(fcsweb_kinds(h)[at(2, 1)], 2);      // the page's kind for a date
  EXPECT_EQ(fcsweb_values(h)[at(3, 1)], 7);
  EXPECT_EQ(fields(4), (std::vector<uint32_t>{0, 0, 0}));  // a text
  EXPECT_EQ(fcsweb_values(h)[at(4, 1)], 0);
  EXPECT_EQ(fcsweb_flags(h)[at(0, 1)], 0u);  // a label
  fcsweb_free(h);
  EXPECT_EQ(fcsweb_values(h), nullptr);
}

// A file's first bytes tell a sheet from another file.
TEST(Binding, IdentifyTellsFromTheFirstBytes) {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"A"});
  for (int16_t r = 1; r <= 400; ++r) s.number(r, 1, r);
  const fcsfixture::Image whole = s.build();
  fcshost::testing::TempDir dir;
  std::vector<uint8_t> head(whole.bytes.begin(), whole.bytes.begin() + 4096);
  EXPECT_EQ(fcsweb_identify(dir.write("head.fcs", head).c_str()), 1) << fcsweb_error();
  EXPECT_EQ(fcsweb_identify(dir.write("zeros.bin", std::vector<uint8_t>(4096)).c_str()), 0);
  EXPECT_STREQ(fcsweb_error(), "not a First Choice spreadsheet");
}

// A format the binding does not have is a message, and leaves no file.
TEST(Binding, ConvertWithAnUnknownFormatSaysSo) {
  fcsfixture::Sheet s;
  s.columnLabel(1, {"A"}).number(1, 1, 1);
  fcshost::testing::TempDir dir;
  const std::string path = dir.write("t.fcs", s.build().bytes);
  const std::string out = (dir.path() / "out.x").string();
  EXPECT_EQ(fcsweb_convert_with(path.c_str(), "xlsx", 0, 0, 0, "", "", "", out.c_str()), 1);
  EXPECT_STREQ(fcsweb_error(), "no format xlsx");
  EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr);
}

std::vector<std::pair<int, int>> g_progress;

// The page's progress line: the check first, which tells no fraction, then
// the rows read as rising thousandths, for a read and a conversion alike.
TEST(Binding, ProgressGoesFromTheCheckThroughTheRows) {
  fcsfixture::Sheet s;
  s.size(40, 1).columnLabel(1, {"A"});
  for (int16_t r = 1; r <= 40; ++r) s.number(r, 1, r);
  fcshost::testing::TempDir dir;
  const std::string path = dir.write("t.fcs", s.build().bytes);
  const std::string out = (dir.path() / "out.csv").string();
  fcsweb_set_progress(
      [](int stage, int thousandths) { g_progress.emplace_back(stage, thousandths); });
  for (const bool read : {true, false}) {
    SCOPED_TRACE(read ? "read" : "csv");
    g_progress.clear();
    if (read) {
      const int h = fcsweb_read(path.c_str());
      ASSERT_NE(h, 0) << fcsweb_error();
      fcsweb_free(h);
    } else {
      ASSERT_EQ(fcsweb_convert_with(path.c_str(), "csv", 0, 0, 0, "", "", "", out.c_str()), 0)
          << fcsweb_error();
    }
    ASSERT_GE(g_progress.size(), 10u);
    EXPECT_EQ(g_progress[0], std::pair(0, -1));
    EXPECT_EQ(g_progress[1], std::pair(1, 0));
    for (size_t i = 2; i < g_progress.size(); ++i) {
      EXPECT_EQ(g_progress[i].first, 1);
      EXPECT_GT(g_progress[i].second, g_progress[i - 1].second);
    }
    EXPECT_GE(g_progress.back().second, 950);
    EXPECT_LT(g_progress.back().second, 1000);
  }
  fcsweb_set_progress(nullptr);
}

}  // namespace
