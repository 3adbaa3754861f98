// Writes a benchmark sheet (see shapes.h) with the fixture builder, and
// optionally the same cells as tab-separated lines "row col kind value"
// (kind n or t) for the script that writes the peers' .xls.
//
//   bench_make_sheet SHAPE ROWS COLS OUT.fcs [CELLS.tsv]
#include <fcsfixture/fixture.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shapes.h"

int main(int argc, char** argv) {
  bench::Shape shape;
  if ((argc != 5 && argc != 6) || !bench::shape_named(argv[1], shape)) {
    std::fprintf(
        stderr,
        "usage: bench_make_sheet values|texts|wide|shared|long ROWS COLS OUT.fcs [CELLS.tsv]\n");
    return 2;
  }
  const int rows = std::atoi(argv[2]), cols = std::atoi(argv[3]);
  std::FILE* cells = argc == 6 ? std::fopen(argv[5], "w") : nullptr;
  if (argc == 6 && !cells) {
    std::perror(argv[5]);
    return 1;
  }
  try {
    fcsfixture::Sheet sheet;
    sheet.version(7);
    for (int c = 1; c <= cols; ++c) {
      sheet.columnLabel(static_cast<int16_t>(c), {bench::column_label(c)});
      if (cells) std::fprintf(cells, "0\t%d\tt\t%s\n", c, bench::column_label(c).c_str());
    }
    for (int r = 1; r <= rows; ++r) {
      sheet.rowLabel(static_cast<int16_t>(r), {bench::row_label(r)});
      if (cells) std::fprintf(cells, "%d\t0\tt\t%s\n", r, bench::row_label(r).c_str());
      for (int c = 1; c <= cols; ++c) {
        const auto r16 = static_cast<int16_t>(r), c16 = static_cast<int16_t>(c);
        if (bench::is_text(shape, r, c)) {
          sheet.text(r16, c16, bench::text_at(shape, r, c));
          if (cells)
            std::fprintf(cells, "%d\t%d\tt\t%s\n", r, c, bench::text_at(shape, r, c).c_str());
        } else {
          sheet.number(r16, c16, bench::number_at(r, c));
          if (cells) std::fprintf(cells, "%d\t%d\tn\t%.17g\n", r, c, bench::number_at(r, c));
        }
      }
    }
    sheet.build().save(argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_make_sheet: %s\n", e.what());
    return 1;
  }
  if (cells && std::fclose(cells) != 0) {
    std::perror(argv[5]);
    return 1;
  }
  return 0;
}
