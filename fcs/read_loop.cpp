// The read loop: hands the sheet to the host cell by cell in row-major
// order, within the host's column range, each cell followed by a break,
// until the host answers stop. Past the last row it reports the end.
#include <fcsfilter.h>

#include <cstring>

#include "fcs/body_cell.h"
#include "fcs/reader.h"
#include "filter/so_call.h"

namespace {

using namespace fcs;

// Past the end: behind the last row. A sheet whose last row is 32767, the
// largest row number, ends with the position parked on that row at column
// -1, a column the loop never produces.
bool past_end(const FcsProc *p) { return p->save.curRow > p->lastRow || p->save.curCol < 0; }

void advance(FcsProc *p) {
  FcsSave &pos = p->save;
  if (pos.curCol < p->lastCol) {
    ++pos.curCol;
  } else if (pos.curRow == INT16_MAX) {
    pos.curCol = -1;
  } else {
    pos.curCol = 0;
    ++pos.curRow;
  }
}

// The cell located as `kind`: read from its data.
[[gnu::noinline]] void hand_over_located(FcsProc *p, int16_t kind, const VwDataCellRecord &empty) {
  if (kind == CellNone) {
    so_call(p, SO_DATA_CELL, so_arg(&empty));
    return;
  }
  (void)io::xbseek(p->reader, static_cast<int32_t>(p->cellPos), io::kSeekSet);
  p->reader.readSize = io::kReadScan;
  process_cell(p);
}

void hand_over_cell(FcsProc *p, const VwDataCellRecord &empty) {
  // Without a complete index only empty cells are handed over: nothing is
  // read from fields the build did not set.
  if (p->indexState != IndexState::Built) {
    p->cellKind = CellNone;
    so_call(p, SO_DATA_CELL, so_arg(&empty));
    return;
  }
  const int16_t r = p->save.curRow, c = p->save.curCol;
  if (r >= 1 && c >= 1) {
    // The common case: the lookup leaves a plain value's reader at its
    // record, where the seek below would put it.
    bool rewound = false;
    const int16_t kind = find_body_cell(p, r, c, true, &rewound);
    p->cellKind = kind;
    if (rewound) [[likely]] {
      p->reader.readSize = io::kReadScan;
      p->reader.atEnd = false;
      p->text[0] = '\0';
      hand_over_value(p);
      return;
    }
    hand_over_located(p, kind, empty);
    return;
  }
  hand_over_located(p, p->cellKind = fcs_goto_cell(p), empty);
}

}  // namespace

extern "C" int32_t VwStreamRead(VwCharFile *file, FcsProc *p) {
  if (!has_host_file(file)) return -1;
  if (p->streamState != StreamState::Open) {
    while (!so_stop(so_call(p, SO_BREAK, BreakEnd, 0))) {
    }
    return 0;
  }

  VwDataCellRecord empty;
  std::memset(&empty, 0, sizeof empty);
  empty.size = sizeof empty;
  empty.kind = VW_CELL_EMPTY;
  p->reader.file = file;

  // A host that leaves the range record unwritten receives the whole sheet.
  VwRangeRecord range = VW_RANGE(0, p->lastCol);
  so_call(p, SO_QUERY, FCS_QUERY_RANGE, so_arg(&range));
  int16_t first = VW_RANGE_FIRST(range);
  int16_t last = VW_RANGE_LAST(range);
  if (last < first) {
    so_call(p, SO_BREAK, BreakEnd, 0);
    return 0;
  }

  intptr_t code = BreakCell;
  for (;;) {
    bool report = false;
    if (past_end(p)) {
      code = BreakEnd;
      report = true;
    } else {
      int16_t col = p->save.curCol;
      if (first <= col && col <= last) {
        hand_over_cell(p, empty);
        report = true;
        advance(p);
      } else if (col < first && first <= p->lastCol) {
        // Columns before the range are passed by without a host call:
        // go straight to the first one asked for.
        p->save.curCol = first;
      } else {
        // Nothing more of this row lies in the range.
        p->save.curCol = p->lastCol;
        advance(p);
      }
    }
    if (report && so_stop(so_call(p, SO_BREAK, code, 0))) return 0;
  }
}
