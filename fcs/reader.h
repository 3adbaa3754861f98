// The spreadsheet reader's internal routines, shared by the stream entries.
#pragma once

#include <cstdint>

#include "fcs/layout.h"
#include "filter/fcs_proc.h"

namespace fcs {

// Result of locating a cell.
enum CellKind : int16_t {
  CellNone = -1,  // nothing to show
  CellValue = 0,  // a value record in a cell block
  CellText = 1,   // an entry of the text pool
  CellLabel = 2,  // a column or row label
};

constexpr uint32_t kNoBlock = 0xFFFFFFFFu;   // table entry of rows without a block
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;  // textRecPos/textPoolPos without a directory
constexpr uint32_t kNoPage = 0xFFFFFFFFu;    // loadedPage when no page counts as loaded

// Fetch two bytes and compare each at once with a section's framing: the
// type, then the mark. The mark is not fetched when the type differs.
inline bool framing_ok(io::XbReader &r, uint8_t type) {
  if (io::xbgetc(r) != type) return false;
  return io::xbgetc(r) == layout::kSectionMark;
}

// Walk the body once from column record 0: widths, section offsets, the
// position table (handed to the host page by page) and the cursors.
// 0 when complete, -1 at the first framing byte or column number out of place.
int32_t FinishInit(FcsProc *p);

// Entry `entry` of the position table, from the page in hand or the host.
// 0 with the entry stored, -1 when the host could not give the page back.
int32_t GetTablePos(int32_t entry, uint32_t *dest, FcsProc *p);

// Locate the cell at (curRow, curCol): its kind, with cellPos set.
int16_t fcs_goto_cell(FcsProc *p);

// Decode the located cell at the reader's position and hand it to the host.
int32_t process_cell(FcsProc *p);

// Display class, flags and parameter of a number from cellFormat.
int32_t format_num(VwDataCellRecord *rec, const FcsProc *p);

}  // namespace fcs
