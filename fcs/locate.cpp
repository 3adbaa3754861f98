// Cell location: where the data of the cell at (curRow, curCol) lies and
// what kind it is. Row 0 holds the column labels, column 0 the row labels.
//
// Three cursors make a row-major pass cheap: the column-label cursor (not
// saved), the row-label cursor and the text cursor (both in FcsSave). A
// label cursor with index i >= 1 holds the offset of label i's text; index 0
// is no position. Every path that reads starts with an absolute seek, so
// the lookup does not depend on where the reader was left.
#include "fcs/body_cell.h"
#include "fcs/layout.h"
#include "fcs/reader.h"

namespace fcs {
namespace {

using namespace io;

int16_t none(FcsProc *p) { return cell_none(p); }

// A kind of label record: column records or row records.
struct LabelRecords {
  uint32_t recPos;   // offset of record 0
  uint32_t recSize;  // 10 or 6
  uint32_t textPos;  // offset of the label texts
  int16_t count;     // index of the last record
};

// The label of record `index` (>= 1), following the cursor when it expects
// this record, else scanning the records from 0. The cursor ends behind
// record `index` either way, also when the label is absent (length 0).
int16_t find_label(FcsProc *p, const LabelRecords &recs, int16_t index, int16_t &cursorIndex,
                   uint32_t &cursorPos) {
  XbReader &r = p->reader;
  // The header's extent can reach beyond the records: no record, no label.
  if (index > recs.count) return none(p);

  uint32_t labelPos;
  int16_t length;
  if (cursorIndex == index) {
    (void)xbseek(r,
                 static_cast<int32_t>(recs.recPos + recs.recSize * index + layout::kLabelLengthAt),
                 kSeekSet);
    r.readSize = kReadLength;
    length = get_int(r);
    labelPos = cursorPos;
  } else {
    (void)xbseek(r, static_cast<int32_t>(recs.recPos), kSeekSet);
    r.readSize = kReadScan;
    labelPos = recs.textPos;
    for (int32_t i = 0; i < index; ++i) {
      xbskip_n(r, layout::kLabelLengthAt);
      labelPos += static_cast<uint32_t>(int32_t{get_int(r)});
      xbskip_n(r, recs.recSize - layout::kLabelLengthAt - 2);
    }
    xbskip_n(r, layout::kLabelLengthAt);
    length = get_int(r);
  }
  cursorIndex = static_cast<int16_t>(index + 1);
  cursorPos = labelPos + static_cast<uint32_t>(int32_t{length});
  if (length == 0) return none(p);
  p->cellPos = labelPos;
  return CellLabel;
}

// (row, col) lies after (r, c) in row-major order.
bool after(int16_t row, int16_t col, int16_t r, int16_t c) {
  return row > r || (row == r && col > c);
}

}  // namespace

int16_t cell_none(FcsProc *p) {
  p->cellPos = 0;
  return CellNone;
}

// Walk the text directory from the text cursor (or from record 0 when the
// target lies before it) to the record of (r, c). The records lie in
// row-major order; the entries of the pool follow one another in that order.
int16_t find_text(FcsProc *p, int16_t r, int16_t c) {
  FcsSave &cur = p->save;
  XbReader &rd = p->reader;
  if (p->textCount < 1) return none(p);
  if (after(cur.textRow, cur.textCol, r, c)) {
    cur.textIndex = 0;
    cur.textPos = p->textPoolPos;
    cur.textRow = p->firstTextRow;
    cur.textCol = p->firstTextCol;
  }
  (void)xbseek(rd,
               static_cast<int32_t>(p->textRecPos +
                                    layout::kTextRecSize * static_cast<uint32_t>(cur.textIndex)),
               kSeekSet);
  rd.readSize = kReadScan;
  int32_t pending = 0;  // entry length of the record read before
  while (cur.textIndex < p->textCount) {
    int16_t col = get_int(rd);
    int16_t row = get_int(rd);
    if (after(row, col, r, c)) {
      if (cur.textIndex > 0) --cur.textIndex;
      return none(p);
    }
    cur.textRow = row;
    cur.textCol = col;
    cur.textPos += static_cast<uint32_t>(pending);
    int16_t length = get_int(rd);
    if (row == r && col == c) {
      if (length < 1) return none(p);
      p->cellPos = cur.textPos;
      return CellText;
    }
    ++cur.textIndex;
    pending = length;
    xbskip_n(rd, layout::kTextRecSize - 6);
  }
  return none(p);
}

// The record's flag byte announces an extension item: a value whose high 16
// bits are 0x7FF1..0x7FFF (a NaN, sign clear) marks a cell whose content
// lies in the text directory.
int16_t find_extended_cell(FcsProc *p, int16_t r, int16_t c, uint32_t record) {
  XbReader &rd = p->reader;
  (void)xbseek(rd, p->recordSize - 3, kSeekRelative);
  int high = xbgetc(rd) & 0xFF;
  if (high > 0xF0 && xbgetc(rd) == 0x7F) return find_text(p, r, c);
  p->cellPos = record;
  return CellValue;
}

int16_t fcs_goto_cell(FcsProc *p) {
  int16_t r = p->save.curRow;
  int16_t c = p->save.curCol;
  if (r == 0 && c == 0) {
    // The corner: the column-label cursor moves onto label 1, behind the
    // label of column record 0.
    p->colLabelIndex = 1;
    p->colLabelPos = p->colTextPos + static_cast<uint32_t>(int32_t{p->colLabelLength0});
    return none(p);
  }
  if (r == 0) {
    LabelRecords cols{p->colRecPos, layout::kColRecSize, p->colTextPos, p->colCount};
    return find_label(p, cols, c, p->colLabelIndex, p->colLabelPos);
  }
  if (c == 0) {
    LabelRecords rows{p->rowRecPos, layout::kRowRecSize, p->rowTextPos, p->rowCount};
    return find_label(p, rows, r, p->save.rowLabelIndex, p->save.rowLabelPos);
  }
  return find_body_cell(p, r, c);
}

}  // namespace fcs
