// The sheets the benchmark command measures, cell by cell, so that the
// fixture builder (make_sheet), the .xls written for the peers and the
// libxlsxwriter floor all hold the same cells.
//
//   values  every body cell a number
//   texts   three body cells in four a text, the rest numbers
//   wide    like values; meant for 767 columns x 40 rows
//   shared  like values; meant for 16 rows, so that 64 columns share one
//           page of the block-position table
//   long    every body cell a text of 200 characters (words of plain
//           ASCII), for the cost of a character
//
// Row 0 holds a column label per column, column 0 a row label per row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace bench {

enum class Shape { Values, Texts, Wide, Shared, Long };

inline bool shape_named(std::string_view name, Shape& shape) {
  if (name == "values")
    shape = Shape::Values;
  else if (name == "texts")
    shape = Shape::Texts;
  else if (name == "wide")
    shape = Shape::Wide;
  else if (name == "shared")
    shape = Shape::Shared;
  else if (name == "long")
    shape = Shape::Long;
  else
    return false;
  return true;
}

// A body cell: a number, or (texts) a text.
inline bool is_text(Shape shape, int row, int col) {
  return shape == Shape::Long || (shape == Shape::Texts && (row * 7 + col) % 4 != 0);
}

// Numbers of a few digits, some with a fraction: 0.25 steps up to 2499.75.
inline double number_at(int row, int col) {
  return static_cast<double>((row * 37 + col * 11) % 10000) / 4.0;
}

inline std::string text_at(Shape shape, int row, int col) {
  std::string text = "item " + std::to_string(row) + "-" + std::to_string(col);
  if (shape != Shape::Long) return text;
  static constexpr const char* kWords[] = {"paid",  "on", "the",  "first",     "of",  "each",
                                           "month", "by", "bank", "transfer,", "see", "letter"};
  for (int i = row + col; text.size() < 200; ++i) text += std::string(" ") + kWords[i % 12];
  text.resize(200);
  return text;
}

inline std::string column_label(int col) { return "Col " + std::to_string(col); }
inline std::string row_label(int row) { return "Row " + std::to_string(row); }

}  // namespace bench
