// A sheet's cells as the filter hands them to the reference host, read
// from bytes in memory: for comparing what a damaged file and its rescue
// show with what the intact sheet shows, cell by cell.
#pragma once

#include <fcshost/host.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fcstest {

// Each cell that is not empty, by (row, column), as one string that holds
// everything the host received for it: for a data cell its kind, display
// class, flags, parameter and the value's eight bytes; for a text its
// label mark and characters.
struct SheetCells {
  bool accepted = false;   // VwStreamOpen took the file
  fcshost::Damage damage;  // the first damage the host saw
  bool stopped = false;    // reading stopped at the cell limit
  int32_t lastCol = -1;    // from the column announcements
  std::map<std::pair<int32_t, int32_t>, std::string> cells;
};

// Reads the sheet through `filter`; stops after `maxCells` cells.
SheetCells read_cells(const std::shared_ptr<fcshost::Filter>& filter,
                      const std::vector<uint8_t>& bytes, uint64_t maxCells = 20'000'000);

}  // namespace fcstest
