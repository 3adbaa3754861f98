// The spreadsheet reader's internal routines, shared by the stream entries.
#pragma once

#include <cstdint>

#include "fcs/layout.h"
#include "filter/fcs_proc.h"
#include "filter/so_call.h"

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

// cellFormat bit: a date/time byte replaced the format.
constexpr uint8_t kReplacedFormat = 0x01;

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

// Page numbers travel as 16 bits, so entries from 64 * 65536 on cannot be
// looked up.
constexpr int64_t kMaxTableEntries = int64_t{kTablePageEntries} * 65536;

// Make page `page` of the position table the one in hand, through the
// host's SO_LOAD_TABLE_PAGE. 0, or -1 when the host could not give it back.
inline int32_t load_table_page(uint32_t page, FcsProc *p) {
  p->loadedPage = page;
  if (so_load_failed(so_call(p, SO_LOAD_TABLE_PAGE, page, so_arg(p->tablePage)))) {
    p->loadedPage = kNoPage;  // forget the page: the next lookup asks again
    return -1;
  }
  return 0;
}

// Entry `entry` of the position table, from the page in hand or the host.
// 0 with the entry stored, -1 when the host could not give the page back.
inline int32_t GetTablePos(int32_t entry, uint32_t *dest, FcsProc *p) {
  if (entry < 0 || entry >= kMaxTableEntries) return -1;
  const uint32_t page = static_cast<uint32_t>(entry) / kTablePageEntries;
  if (page != p->loadedPage && load_table_page(page, p) != 0) return -1;
  *dest = p->tablePage[static_cast<uint32_t>(entry) % kTablePageEntries];
  return 0;
}

// Locate the cell at (curRow, curCol): its kind, with cellPos set.
int16_t fcs_goto_cell(FcsProc *p);

// Decode the located cell at the reader's position and hand it to the host.
int32_t process_cell(FcsProc *p);

// Display class, flags and parameter of a number from cellFormat.
int32_t format_num(VwDataCellRecord *rec, const FcsProc *p);

}  // namespace fcs
