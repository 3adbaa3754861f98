// A sheet with a bit of everything, for the reads that must agree however
// they are cut up: 71 columns and 41 rows (a position table of four pages),
// 14-byte records with every display class, dates and times, values that
// are not finite, extension items, short, long and marked texts, labels of
// several parts, and empty cells.
#pragma once

#include <fcsfixture/fixture.h>

namespace readertest {

inline constexpr int kRichLastCol = 70;
inline constexpr int kRichLastRow = 40;

fcsfixture::File rich_sheet();

}  // namespace readertest
