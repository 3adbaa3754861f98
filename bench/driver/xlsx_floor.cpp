// The XLSX floor: libxlsxwriter writing a benchmark sheet's cells on its
// own, the way fcsview's writer does (constant memory, numbers as numbers,
// texts as strings, labels bold, the columns' widths set).
//
//   bench_xlsx_floor SHAPE ROWS COLS OUT.xlsx
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>

#include "shapes.h"

int main(int argc, char** argv) {
  bench::Shape shape;
  if (argc != 5 || !bench::shape_named(argv[1], shape)) {
    std::fprintf(stderr,
                 "usage: bench_xlsx_floor values|texts|wide|shared|long ROWS COLS OUT.xlsx\n");
    return 2;
  }
  const int rows = std::atoi(argv[2]), cols = std::atoi(argv[3]);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(argv[4], &options);
  if (!book) return 1;
  lxw_worksheet* sheet = workbook_add_worksheet(book, "sheet");
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  for (int c = 0; c <= cols; ++c) worksheet_set_column(sheet, c, c, 10, nullptr);
  worksheet_freeze_panes(sheet, 1, 1);
  for (int c = 1; c <= cols; ++c)
    worksheet_write_string(sheet, 0, c, bench::column_label(c).c_str(), bold);
  for (int r = 1; r <= rows; ++r) {
    worksheet_write_string(sheet, r, 0, bench::row_label(r).c_str(), nullptr);
    for (int c = 1; c <= cols; ++c) {
      if (bench::is_text(shape, r, c))
        worksheet_write_string(sheet, r, c, bench::text_at(shape, r, c).c_str(), nullptr);
      else
        worksheet_write_number(sheet, r, c, bench::number_at(r, c), nullptr);
    }
  }
  return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
